/*
 * Opens disk images and reads raw ones with pread. OpenImageSource always opens path as a plain
 * file first and then chooses by content and by name: an EWF signature in the first bytes hands
 * the path to EwfImageSource, a split set of more than one piece goes to SplitImageSource, and
 * anything else is served by the plain file itself. FileImageSource owns one descriptor, closes it
 * on destruction, and takes its size once, when it is opened.
 */
#include "ImageSource.h"

#include "EwfImageSource.h"
#include "SplitImageSource.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A regular file's length; a disk device's length is where its end lies.
// Anything else (a FIFO, a terminal, a directory) counts as empty.
std::uint64_t SourceSize(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return 0;
    if (S_ISREG(status.st_mode))
        return status.st_size < 0 ? 0 : static_cast<std::uint64_t>(status.st_size);
    if (S_ISBLK(status.st_mode)) {
        // Block devices give no length through stat, so the end is found by seeking; pread ignores
        // the file offset, so moving it does not affect reads.
        const off_t end = ::lseek(fd, 0, SEEK_END);
        return end < 0 ? 0 : static_cast<std::uint64_t>(end);
    }
    return 0;
}

} // namespace

// Assumes Error holds an errno value; sources with their own reasons override this.
std::string ImageSource::ErrorText(const SourceRead& read) const { return std::strerror(read.Error); }

std::unique_ptr<FileImageSource> FileImageSource::Open(const std::string& path, std::string* whyNot)
{
    // O_NONBLOCK keeps a FIFO from hanging the open, O_NOCTTY keeps a
    // terminal device from becoming ours.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (whyNot != nullptr)
            *whyNot = std::strerror(errno);
        return nullptr;
    }
    // The size is taken once here; if the file later grows or shrinks, Size does not follow.
    return std::unique_ptr<FileImageSource>(new FileImageSource(fd, SourceSize(fd)));
}

std::unique_ptr<FileImageSource> FileImageSource::FromDescriptor(int fd, std::string* whyNot)
{
    const auto refuse = [whyNot](std::string reason) -> std::unique_ptr<FileImageSource> {
        if (whyNot != nullptr)
            *whyNot = std::move(reason);
        return nullptr;
    };
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return refuse(std::strerror(errno));
    // Both O_WRONLY and O_RDWR are refused.
    if ((flags & O_ACCMODE) != O_RDONLY)
        return refuse("the descriptor is open for writing");
    // An O_PATH descriptor names the file without the right to read it.
    if ((flags & O_PATH) != 0)
        return refuse(std::strerror(EBADF));
    // The source owns and closes this copy, while the caller keeps and closes the original.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return refuse(std::strerror(errno));
    return std::unique_ptr<FileImageSource>(new FileImageSource(own, SourceSize(own)));
}

FileImageSource::~FileImageSource() { ::close(Fd_); }

std::string FileImageSource::Head(std::size_t length)
{
    std::string head(length, '\0');
    const SourceRead read = ReadAt(0, std::as_writable_bytes(std::span(head)));
    // A failed read gives an empty string, and a short file gives only the bytes it has.
    head.resize(read.Failed() ? 0 : read.Bytes);
    return head;
}

std::unique_ptr<ImageSource> OpenImageSource(const std::string& path, std::string* whyNot)
{
    std::unique_ptr<FileImageSource> file = FileImageSource::Open(path, whyNot);
    if (!file)
        return nullptr;
    // The plain file is dropped here and the path is opened again through the EWF source.
    if (IsEwfSignature(file->Head(EwfSignatureLength)))
        return EwfImageSource::Open(path, whyNot);
    SplitSet set = FindSplitSet(path);
    // A set with any piece missing is refused as a whole rather than read in part.
    if (!set.Missing.empty()) {
        if (whyNot != nullptr)
            *whyNot = "piece " + set.Missing + " of the split image is missing";
        return nullptr;
    }
    if (set.Pieces.size() > 1)
        return SplitImageSource::Open(set.Pieces, whyNot);
    return file;
}

SourceRead FileImageSource::ReadAt(std::uint64_t offset, std::span<std::byte> destination)
{
    SourceRead result;
    // pread may return fewer bytes than asked, so the loop continues and retries after EINTR; a
    // return of 0 ends at the end of the file with Error still 0, and a failure keeps the count of
    // bytes already read.
    while (result.Bytes < destination.size()) {
        const ssize_t got = ::pread(Fd_, destination.data() + result.Bytes, destination.size() - result.Bytes,
                                    static_cast<off_t>(offset + result.Bytes));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            result.Error = errno;
            return result;
        }
        if (got == 0)
            break;
        result.Bytes += static_cast<std::size_t>(got);
    }
    return result;
}
