/*
 * Finds the numbered pieces of a split image and reads them as one image. FindSplitSet parses the
 * first name's trailing number and confirms that piece 2 exists. It then scans the folder for the
 * highest matching number and lists pieces 2 up to it, stopping at the first gap. Open opens every
 * piece in order and records each one's start as the running sum of the earlier sizes. ReadAt
 * binary-searches those starts and keeps reading across pieces until the buffer is full, a read
 * fails, or a piece comes up short.
 */
#include "SplitImageSource.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace {

// With this minimum, names such as "disk.01" are never treated as sets.
constexpr std::size_t MinDigits = 3;

// The number a name ends in after its last dot, when it is all digits.
struct Numbered {
    std::string Stem; // up to and including the dot
    std::size_t Digits = 0;
    unsigned long Number = 0;
};

std::optional<Numbered> SplitName(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    // "disk.img" passes this length check but fails the digit check below; "disk.001" gives stem
    // "disk.", 3 digits and number 1.
    if (dot == std::string::npos || name.size() - dot - 1 < MinDigits)
        return std::nullopt;
    const std::string_view digits(name.data() + dot + 1, name.size() - dot - 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    Numbered numbered {name.substr(0, dot + 1), digits.size(), 0};
    // A run of digits too large for unsigned long fails here, so the name is not taken as a set.
    if (std::from_chars(digits.data(), digits.data() + digits.size(), numbered.Number).ec != std::errc())
        return std::nullopt;
    return numbered;
}

std::string PieceName(const Numbered& first, unsigned long number)
{
    // Pads to the width of the first piece: number 2 gives "disk.002". A longer number keeps its
    // digits, so 1000 gives "disk.1000".
    std::string digits = std::to_string(number);
    if (digits.size() < first.Digits)
        digits.insert(0, first.Digits - digits.size(), '0');
    return first.Stem + digits;
}

bool IsFile(const fs::path& path)
{
    std::error_code error;
    // With the error_code overloads, a missing or unreadable path yields false instead of
    // throwing. Block devices count as pieces.
    return fs::is_regular_file(path, error) || fs::is_block_file(path, error);
}

} // namespace

SplitSet FindSplitSet(const std::string& path)
{
    SplitSet set {{path}, {}};
    const std::optional<Numbered> first = SplitName(path);
    if (!first || first->Number != 1 || !IsFile(PieceName(*first, 2)))
        return set;

    // The highest number beside the first piece says how many there must be,
    // so a gap in the middle is noticed rather than taken for the end.
    const fs::path folder = fs::path(path).parent_path().empty() ? fs::path(".") : fs::path(path).parent_path();
    // The first piece's stem includes its folder, while directory entries are bare names, so only
    // its filename part is compared.
    const std::string stem = fs::path(first->Stem).filename().string();
    unsigned long highest = 2;
    std::error_code error;
    // If the folder cannot be read, the iterator is empty and highest stays 2.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, stem.size(), stem) != 0)
            continue;
        const std::optional<Numbered> piece = SplitName(name);
        // Requiring the same digit count keeps "disk.0007" from counting toward the set of
        // "disk.001".
        if (piece && piece->Digits == first->Digits && piece->Stem == stem)
            highest = std::max(highest, piece->Number);
    }
    // Given disk.001, disk.002 and disk.004, highest is 4. disk.003 becomes Missing, and Pieces
    // keeps only 001 and 002.
    for (unsigned long number = 2; number <= highest; ++number) {
        const std::string piece = PieceName(*first, number);
        if (!IsFile(piece)) {
            set.Missing = piece;
            return set;
        }
        set.Pieces.push_back(piece);
    }
    return set;
}

// If any piece fails to open, the pieces opened so far are released with the local vector and null
// is returned.
std::unique_ptr<SplitImageSource> SplitImageSource::Open(const std::vector<std::string>& pieces, std::string* whyNot)
{
    std::vector<Piece> opened;
    std::uint64_t size = 0;
    for (const std::string& path : pieces) {
        std::string reason;
        std::unique_ptr<FileImageSource> source = FileImageSource::Open(path, &reason);
        if (!source) {
            if (whyNot != nullptr)
                *whyNot = path + ": " + reason;
            return nullptr;
        }
        // Pieces of 4 GiB and 2 GiB start at 0 and 4294967296.
        const std::uint64_t start = size;
        // A GCC/Clang builtin that reports whether the sum wrapped; a total beyond 64 bits refuses
        // the whole set.
        if (__builtin_add_overflow(size, source->Size(), &size)) {
            if (whyNot != nullptr)
                *whyNot = "the pieces of the split image are too large together";
            return nullptr;
        }
        opened.push_back({std::move(source), start});
    }
    return std::unique_ptr<SplitImageSource>(new SplitImageSource(std::move(opened), size));
}

SourceRead SplitImageSource::ReadAt(std::uint64_t offset, std::span<std::byte> destination)
{
    SourceRead result;
    // The last piece that starts at or before offset holds it.
    auto piece = std::upper_bound(Pieces_.begin(), Pieces_.end(), offset,
                                  [](std::uint64_t at, const Piece& p) { return at < p.Start; });
    // The first piece always starts at 0, so begin is only reached when there are no pieces; the
    // read then returns zero bytes.
    if (piece == Pieces_.begin())
        return result;
    --piece;
    // A read that starts 6 bytes before the end of a 4 GiB piece with a 16-byte buffer takes 6
    // bytes from it and 10 from the next piece, starting at that piece's offset 0. Empty pieces,
    // and offsets past the end, are skipped by the check below.
    while (result.Bytes < destination.size() && piece != Pieces_.end()) {
        const std::uint64_t at = offset + result.Bytes;
        const std::uint64_t pieceEnd = piece->Start + piece->Source->Size();
        if (at >= pieceEnd) {
            ++piece;
            continue;
        }
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(destination.size() - result.Bytes, pieceEnd - at));
        const SourceRead read = piece->Source->ReadAt(at - piece->Start, destination.subspan(result.Bytes, wanted));
        result.Bytes += read.Bytes;
        // Bytes delivered before the failure stay counted in the result.
        if (read.Failed()) {
            result.Error = read.Error;
            return result;
        }
        // A piece shorter now than when it was opened ends the image there.
        if (read.Bytes < wanted)
            return result;
        ++piece;
    }
    return result;
}
