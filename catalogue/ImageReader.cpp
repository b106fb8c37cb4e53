#include "ImageReader.h"

#include "ImageFaultGuard.h"
#include "ScanError.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Anything but a regular file (a FIFO, a terminal, a directory) has no size
// we could map, so it counts as empty.
std::uint64_t RegularFileSize(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0)
        return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

std::uint64_t PageSize()
{
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::uint64_t>(size) : 4096;
}

} // namespace

std::optional<ImageReader> ImageReader::Open(const std::string& path)
{
    // O_NONBLOCK keeps a FIFO from hanging the open; O_NOCTTY keeps a
    // terminal device from becoming ours.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    return ImageReader(fd, RegularFileSize(fd));
}

ImageReader::FileDescriptor& ImageReader::FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        if (Fd_ >= 0)
            ::close(Fd_);
        Fd_ = std::exchange(other.Fd_, -1);
    }
    return *this;
}

ImageReader::FileDescriptor::~FileDescriptor()
{
    if (Fd_ >= 0)
        ::close(Fd_);
}

ImageReader::MappedView& ImageReader::MappedView::operator=(MappedView&& other) noexcept
{
    if (this != &other) {
        if (Address_ != nullptr)
            ::munmap(const_cast<std::byte*>(Address_), Length_);
        Address_ = std::exchange(other.Address_, nullptr);
        Length_ = std::exchange(other.Length_, 0);
    }
    return *this;
}

ImageReader::MappedView::~MappedView()
{
    if (Address_ != nullptr)
        ::munmap(const_cast<std::byte*>(Address_), Length_);
}

ImageReader::ImageReader(int fd, std::uint64_t size) : File_(fd), Size_(size) {}

void ImageReader::MapImage()
{
    View_ = MappedView();
    Window_.reset();
    // The windows cover the file as it is now, which may differ from the size
    // reported at open if someone is still writing it.
    MappedSize_ = RegularFileSize(File_.Get());
    Granularity_ = PageSize();
    Mapped_ = true;
}

void ImageReader::MapWindowAt(std::uint64_t offset)
{
    Window window {};
    window.Origin = offset;
    window.Lead = offset % Granularity_;
    window.Start = offset - window.Lead;
    // Only the last window of an image is shorter: a view must not reach past
    // the file, or touching its tail would fault.
    window.Length = std::min(WindowSize, MappedSize_ - window.Start);
    window.End = window.Start + window.Length - std::min(window.Length, ReadMargin);

    void* view =
        ::mmap(nullptr, window.Length, PROT_READ, MAP_SHARED, File_.Get(), static_cast<off_t>(window.Start));
    if (view == MAP_FAILED)
        throw ScanError(ScanFault::ImageRead, offset);
    ++ViewsMapped_;
    View_ = MappedView(static_cast<const std::byte*>(view), window.Length);
    Window_ = window;
}

const std::byte* ImageReader::PointerAt(std::uint64_t offset)
{
    if (!Mapped_)
        throw std::logic_error("PointerAt before MapImage");
    if (Window_ && Window_->Start <= offset && offset <= Window_->End)
        return View_.Address() + (offset - Window_->Start);
    if (offset >= MappedSize_)
        throw ScanError(ScanFault::ReadBeyondEnd, offset);
    MapWindowAt(offset);
    return View_.Address() + Window_->Lead;
}

std::span<const std::byte> ImageReader::BytesAt(std::uint64_t offset, std::uint64_t length)
{
    if (!Mapped_)
        throw std::logic_error("BytesAt before MapImage");
    if (length == 0 || length > WindowSize - Granularity_)
        throw std::logic_error("BytesAt length outside one window");
    std::uint64_t end = 0;
    if (__builtin_add_overflow(offset, length, &end) || end > MappedSize_)
        throw ScanError(ScanFault::ReadBeyondEnd, offset);

    const std::byte* address = PointerAt(offset);
    // PointerAt promises only ReadMargin bytes; a longer piece that runs past
    // the view gets a window of its own.
    if (end > Window_->Start + Window_->Length) {
        MapWindowAt(offset);
        address = View_.Address() + Window_->Lead;
    }
    return {address, static_cast<std::size_t>(length)};
}

void ImageReader::Read(std::uint64_t offset, std::span<std::byte> destination)
{
    const std::span<const std::byte> source = BytesAt(offset, destination.size());
    if (!GuardedCopy(destination.data(), source.data(), source.size()))
        throw ScanError(ScanFault::ImageRead, offset);
}
