/*
 * Presents an EWF image, possibly split across segment files, through the ImageSource interface
 * using libewf. Open finds the segments from one path, opens a library handle and records the
 * media size. ReadAt serialises reads under Lock_, loops until all wanted bytes arrive, and
 * reports EIO when a chunk fails its checksum during the read. For such errors, ErrorText returns
 * the library's message kept in LastError_. Handle owns the library handle and closes it before
 * freeing it.
 */
#include "EwfImageSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <libewf.h>

namespace {

// The library's own words, with its call stack of messages on one line.
std::string Describe(libewf_error_t*& error, const std::string& fallback)
{
    // A null error gives the caller's fallback text.
    if (error == nullptr)
        return fallback;
    char text[1024] = {};
    // Longer messages are cut to fit the 1024-byte buffer.
    libewf_error_sprint(error, text, sizeof text);
    libewf_error_free(&error);
    std::string message(text);
    std::replace(message.begin(), message.end(), '\n', ' ');
    // Drops the trailing spaces left where newlines were replaced.
    while (!message.empty() && message.back() == ' ')
        message.pop_back();
    return message.empty() ? fallback : message;
}

} // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVARO_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(KELVARO_LEAK_CHECKED)
// Leaks the leak checker of a sanitizer build must not pin on us: the EWF
// library keeps a chunk buffer when a read fails, and the C library keeps the
// locale search path (LOCPATH) it was given for the rest of the process.
extern "C" const char* __lsan_default_suppressions()
{
    // One suppression pattern per line.
    return "leak:libewf_chunk_data_initialize\n"
           "leak:argz_add_sep\n";
}
#endif

bool IsEwfSignature(std::string_view head)
{
    // Compares the first eight bytes of head; a shorter head never matches.
    static constexpr char Signature[EwfSignatureLength] = {'E', 'V', 'F', '\x09', '\x0D', '\x0A', '\xFF', '\x00'};
    return head.size() >= EwfSignatureLength && std::equal(Signature, Signature + EwfSignatureLength, head.begin());
}

struct EwfImageSource::Handle {
    libewf_handle_t* Library = nullptr;
    bool Opened = false;

    // Closes only after a successful open and frees only what initialise allocated. This
    // destructor runs on every early return in Open.
    ~Handle()
    {
        if (Opened)
            libewf_handle_close(Library, nullptr);
        if (Library != nullptr)
            libewf_handle_free(&Library, nullptr);
    }
};

EwfImageSource::EwfImageSource(std::unique_ptr<Handle> handle, std::uint64_t size)
    : Handle_(std::move(handle)), Size_(size)
{
}

EwfImageSource::~EwfImageSource() = default;

std::unique_ptr<EwfImageSource> EwfImageSource::Open(const std::string& path, std::string* whyNot)
{
    const auto fail = [whyNot](const std::string& reason) {
        if (whyNot != nullptr)
            *whyNot = reason;
        return nullptr;
    };
    libewf_error_t* error = nullptr;
    char** segments = nullptr;
    int segmentCount = 0;
    if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &segments, &segmentCount, &error) != 1)
        return fail(Describe(error, "cannot find the segment files of " + path));

    auto handle = std::make_unique<Handle>();
    // The open runs only if initialise succeeded.
    const bool opened = libewf_handle_initialize(&handle->Library, &error) == 1
                        && libewf_handle_open(handle->Library, segments, segmentCount, LIBEWF_OPEN_READ, &error) == 1;
    // The segment list is freed whether or not the open succeeded.
    libewf_glob_free(segments, segmentCount, nullptr);
    if (!opened)
        return fail(Describe(error, "cannot open the EWF image " + path));
    handle->Opened = true;

    size64_t mediaSize = 0;
    if (libewf_handle_get_media_size(handle->Library, &mediaSize, &error) != 1)
        return fail(Describe(error, "cannot read the media size of " + path));
    // A chunk that fails its checksum must reach us as an error, not as
    // plausible bytes.
    libewf_handle_set_read_zero_chunk_on_error(handle->Library, 0, nullptr);
    return std::unique_ptr<EwfImageSource>(new EwfImageSource(std::move(handle), mediaSize));
}

SourceRead EwfImageSource::ReadAt(std::uint64_t offset, std::span<std::byte> destination)
{
    SourceRead result;
    // An offset at or past the end gives zero bytes and no error.
    if (offset >= Size_)
        return result;
    // Clamped to the media size: with Size_ 1000, offset 900 and 512 bytes asked, 100 bytes are
    // read.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(destination.size(), Size_ - offset));
    const std::scoped_lock lock(Lock_);
    libewf_error_t* error = nullptr;
    uint32_t checksumErrorsBefore = 0;
    // Counts checksum errors before and after the read; any rise marks this read EIO even though
    // its bytes arrived.
    libewf_handle_get_number_of_checksum_errors(Handle_->Library, &checksumErrorsBefore, nullptr);
    while (result.Bytes < wanted) {
        const ssize_t got = libewf_handle_read_random(Handle_->Library, destination.data() + result.Bytes,
                                                      wanted - result.Bytes,
                                                      static_cast<off64_t>(offset + result.Bytes), &error);
        // A result of zero is treated as an error too. Bytes already read stay counted in
        // result.Bytes.
        if (got <= 0) {
            result.Error = EIO;
            LastError_ = Describe(error, "the EWF image ends early");
            return result;
        }
        result.Bytes += static_cast<std::size_t>(got);
    }
    uint32_t checksumErrors = 0;
    libewf_handle_get_number_of_checksum_errors(Handle_->Library, &checksumErrors, nullptr);
    if (checksumErrors != checksumErrorsBefore) {
        result.Error = EIO;
        LastError_ = "a chunk of the EWF image fails its checksum";
    }
    return result;
}

std::string EwfImageSource::ErrorText(const SourceRead& read) const
{
    const std::scoped_lock lock(Lock_);
    // LastError_ is used only for EIO; every other error is worded by the base class.
    return read.Error == EIO && !LastError_.empty() ? LastError_ : ImageSource::ErrorText(read);
}
