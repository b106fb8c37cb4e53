#include "RecordingWriter.h"

#include "OutputFolder.h"
#include "PackRecogniser.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

namespace {

constexpr std::size_t PieceBytes = 1 << 20;

struct HashState {
    HashState() { XXH3_64bits_reset(State); }
    ~HashState() { XXH3_freeState(State); }
    HashState(const HashState&) = delete;
    HashState& operator=(const HashState&) = delete;
    XXH3_state_t* State = XXH3_createState();
};

class PackCopier {
public:
    PackCopier(ImageSource& source, const CopyTarget& target, std::span<std::byte> buffer)
        : Source_(source), Target_(target), Buffer_(buffer)
    {
    }
    PackCopier(const PackCopier&) = delete;
    PackCopier& operator=(const PackCopier&) = delete;
    ~PackCopier()
    {
        if (Fd_ >= 0)
            ::close(Fd_);
    }

    bool Chunk(const ChunkRecord& chunk)
    {
        for (std::uint64_t done = 0; done < chunk.Sectors * PackBytes;) {
            if (Cancelled())
                return false;
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(Buffer_.size(), chunk.Sectors * PackBytes - done));
            const std::span<std::byte> piece = Buffer_.first(want);
            const std::uint64_t offset = chunk.Offset + done;
            const SourceRead read = Source_.ReadAt(offset, piece);
            if (!read.Failed() && read.Bytes == want) {
                if (!Packs(piece))
                    return false;
            } else {
                for (std::size_t at = 0; at < want; at += PackBytes) {
                    const std::span<std::byte> sector = piece.subspan(at, PackBytes);
                    const SourceRead again = Source_.ReadAt(offset + at, sector);
                    if (again.Failed() || again.Bytes != PackBytes)
                        Lost(offset + at);
                    else if (!Packs(sector))
                        return false;
                }
            }
            done += want;
            if (done < chunk.Sectors * PackBytes && Cancelled())
                return false;
            if (Target_.Progress)
                Target_.Progress(Result.Bytes);
        }
        return true;
    }

    // Closes the last part.
    bool Finish()
    {
        if (Fd_ < 0 && Result.Parts.empty() && !Open())
            return false; // a recording whose packs all failed still gets its (empty) file
        return Close();
    }

    CopyResult Result;

private:
    // Every piece goes out as soon as it is read, so what was read before
    // the cancel is already in the part file.
    bool Cancelled()
    {
        if (Target_.Cancel == nullptr || !Target_.Cancel->load(std::memory_order_relaxed))
            return false;
        Result.Cancelled = true;
        return true;
    }

    // Writes the packs among bytes straight from where they were read: the
    // full packs that follow one another are one stretch, and only a pack
    // that ends short, a sector that is no pack, or the end of a part
    // breaks it.
    bool Packs(std::span<const std::byte> bytes)
    {
        std::size_t from = 0;
        std::size_t to = 0;
        for (std::size_t at = 0; at < bytes.size(); at += PackBytes) {
            const PackInfo pack = RecognisePack(bytes.subspan(at, PackBytes));
            if (!pack.IsPack) {
                ++Result.ChangedSectors;
                continue;
            }
            if (Target_.LargestFile != 0 && PartBytes_ + (to - from) + pack.Length > Target_.LargestFile &&
                PartBytes_ + (to - from) != 0) {
                if (!Write(bytes.subspan(from, to - from)) || !Close())
                    return false;
                from = to = at;
            }
            if (to != at) {
                if (!Write(bytes.subspan(from, to - from)))
                    return false;
                from = at;
            }
            to = at + pack.Length;
        }
        return Write(bytes.subspan(from, to - from));
    }

    void Lost(std::uint64_t offset)
    {
        std::vector<UnreadableRange>& lost = Result.Unreadable;
        if (!lost.empty() && lost.back().Offset + lost.back().Bytes == offset)
            lost.back().Bytes += PackBytes;
        else
            lost.push_back({offset, PackBytes});
    }

    bool Open()
    {
        WrittenPart part;
        std::string error;
        Fd_ = Target_.OpenPart(Result.Parts.size() + 1, part.File, error);
        if (Fd_ < 0) {
            Result.WriteErrno = errno;
            Result.Error = "Cannot create " + Target_.Folder + "/" + part.File + ": " + error;
            return false;
        }
        Result.Parts.push_back(std::move(part));
        PartBytes_ = 0;
        XXH3_64bits_reset(Hash_.State);
        return true;
    }

    bool Write(std::span<const std::byte> bytes)
    {
        if (bytes.empty())
            return true;
        if (Fd_ < 0 && !Open())
            return false;
        XXH3_64bits_update(Hash_.State, bytes.data(), bytes.size());
        std::size_t written = 0;
        const std::string error = WriteAll(Fd_, bytes, written);
        const int number = errno;
        Result.Bytes += written;
        PartBytes_ += written;
        Result.Parts.back().Bytes = PartBytes_;
        if (error.empty())
            return true;
        Result.Error = "Cannot write " + Target_.Folder + "/" + Result.Parts.back().File + ": " + error;
        Result.WriteErrno = number;
        return false;
    }

    bool Close()
    {
        if (Fd_ < 0)
            return true;
        Result.Parts.back().Checksum = XXH3_64bits_digest(Hash_.State);
        const int fd = Fd_;
        Fd_ = -1;
        PartBytes_ = 0;
        if (::close(fd) == 0)
            return true;
        Result.WriteErrno = errno;
        Result.Error = "Cannot write " + Target_.Folder + "/" + Result.Parts.back().File + ": " + std::strerror(Result.WriteErrno);
        return false;
    }

    ImageSource& Source_;
    const CopyTarget& Target_;
    std::span<std::byte> Buffer_;
    int Fd_ = -1;
    std::uint64_t PartBytes_ = 0;
    HashState Hash_;
};

} // namespace

CopyTarget IntoDescriptor(int fd)
{
    CopyTarget target;
    target.OpenPart = [fd](std::size_t, std::string& name, std::string& error) {
        name = "descriptor " + std::to_string(fd);
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            error = std::strerror(errno);
        return copy;
    };
    return target;
}

std::uint64_t PackBytesOf(std::span<const ChunkRecord> chunks, std::span<const std::size_t> order)
{
    std::uint64_t bytes = 0;
    for (const std::size_t chunk : order)
        bytes += chunks[chunk].Bytes;
    return bytes;
}

RecordingWriter::RecordingWriter(ImageSource& source)
    : Source_(source), Buffer_(std::make_unique_for_overwrite<std::byte[]>(PieceBytes))
{
}

RecordingWriter::~RecordingWriter() = default;

CopyResult RecordingWriter::Copy(std::span<const ChunkRecord> chunks, std::span<const std::size_t> order,
                                 const CopyTarget& target)
{
    PackCopier copier(Source_, target, {Buffer_.get(), PieceBytes});
    bool going = true;
    for (const std::size_t chunk : order)
        if (going)
            going = copier.Chunk(chunks[chunk]);
    // After a failure or a cancel the part is left as it is, for the caller
    // to mark as partial.
    if (going)
        copier.Finish();
    return std::move(copier.Result);
}

CopyResult CopyPacks(ImageSource& source, std::span<const ChunkRecord> chunks, std::span<const std::size_t> order,
                     const CopyTarget& target)
{
    return RecordingWriter(source).Copy(chunks, order, target);
}
