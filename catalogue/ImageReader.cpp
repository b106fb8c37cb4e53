/*
 * Serves image bytes to the catalogue one window at a time, either from a read-only mapping of the
 * source's descriptor or from a buffer that ReadAt fills granule by granule. MapImage must run
 * first: it chooses the access mode, the size the windows cover and the granularity, and it
 * installs the fault guard. PointerAt and BytesAt move the window when an offset falls outside it,
 * and Fill reads in only the buffered granules that a request touches. Read copies out of the
 * window, through GuardedCopy when mapped, so a bus error becomes a ScanError.
 */
#include "ImageReader.h"

#include "ScanError.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::uint64_t PageSize()
{
    const long size = ::sysconf(_SC_PAGESIZE);
    // Mapping offsets must be multiples of the page size; 4096 is used only when sysconf gives no
    // positive answer.
    return size > 0 ? static_cast<std::uint64_t>(size) : 4096;
}

void* MapView(std::size_t length, int fd, std::uint64_t offset)
{
    return ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
}

// Shared by every reader: SetMapFunction swaps it for all of them at once, returns the previous
// function so a caller can put it back, and passing null restores MapView.
ImageReader::MapFunction gMap = MapView;

} // namespace

ImageReader::MapFunction ImageReader::SetMapFunction(MapFunction map)
{
    return std::exchange(gMap, map != nullptr ? map : MapView);
}

std::optional<ImageReader> ImageReader::Open(const std::string& path, std::string* whyNot)
{
    std::unique_ptr<ImageSource> source = OpenImageSource(path, whyNot);
    if (!source)
        return std::nullopt;
    return ImageReader(std::move(source));
}

ImageReader::ImageReader(std::unique_ptr<ImageSource> source) : Source_(std::move(source)) {}

ImageReader::MappedView& ImageReader::MappedView::operator=(MappedView&& other) noexcept
{
    // Without this check a self-move would unmap its own pages and then keep their address.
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

void ImageReader::MapImage()
{
    // Any earlier window and its view are dropped before anything is recomputed, so a second
    // MapImage starts afresh over the file as it is now.
    View_ = MappedView();
    Window_.reset();
    const int fd = Source_->MappableDescriptor();
    Access_ = fd >= 0 ? Access::Mapped : Access::Buffered;
    MappedSize_ = Source_->Size();
    struct stat status {};
    // The windows of a mapped file cover it as it is now, which may differ
    // from its size at open if someone is still writing it.
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        MappedSize_ = static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
    Granularity_ = Access_ == Access::Mapped ? PageSize() : BufferGranularity;
    // Created once per reader and kept across later MapImage calls; it is made for buffered images
    // too.
    if (!FaultGuard_)
        FaultGuard_ = std::make_unique<ImageFaultGuard>();
    Mapped_ = true;
}

void ImageReader::MapWindowAt(std::uint64_t offset)
{
    Window window {};
    window.Origin = offset;
    // With granularity 4096 and offset 10000, Lead is 1808 and Start is 8192; End then lies
    // ReadMargin bytes before the window's end, so every offset up to End has 8 bytes behind it,
    // and a window shorter than 8 bytes serves only Start.
    window.Lead = offset % Granularity_;
    window.Start = offset - window.Lead;
    // Only the last window of an image is shorter: a view must not reach past
    // the file, or touching its tail would fault.
    window.Length = std::min(WindowSize, MappedSize_ - window.Start);
    window.End = window.Start + window.Length - std::min(window.Length, ReadMargin);

    if (Access_ == Access::Mapped) {
        void* view = gMap(window.Length, Source_->MappableDescriptor(), window.Start);
        if (view != MAP_FAILED) {
            ++ViewsMapped_;
            View_ = MappedView(static_cast<const std::byte*>(view), window.Length);
            Window_ = window;
            return;
        }
        // Some file systems (FUSE, network shares) refuse to map; their
        // files are read like any image that cannot be mapped, with the same
        // windows.
        Access_ = Access::Buffered;
        // From here on this reader stays buffered until the next MapImage, and it keeps the page
        // size as its granularity.
        View_ = MappedView();
    }
    if (!Buffer_.Bytes) {
        Buffer_.Bytes.reset(new std::byte[WindowSize]);
        // Sized for the smaller of the two granularities, plus one, so the flags cover a whole
        // window whichever granularity is in force.
        Buffer_.Filled.reset(new bool[WindowSize / std::min(PageSize(), BufferGranularity) + 1]);
    }
    // Only the flags this window uses are cleared: a full window of 4096-byte granules clears 8192
    // of them, and a partial last granule counts as one.
    std::fill_n(Buffer_.Filled.get(), (window.Length + Granularity_ - 1) / Granularity_, false);
    ++ViewsMapped_;
    Window_ = window;
}

const std::byte* ImageReader::WindowBytes() const
{
    return Access_ == Access::Mapped ? View_.Address() : Buffer_.Bytes.get();
}

void ImageReader::Fill(std::uint64_t offset, std::uint64_t length)
{
    if (Access_ == Access::Mapped)
        return;
    const Window& window = *Window_;
    // Granule numbers count from the window's start: with granularity 4096, offset Start + 5000
    // and length 8 give first = last = 1; length must be at least 1.
    const std::uint64_t first = (offset - window.Start) / Granularity_;
    const std::uint64_t last = (offset + length - 1 - window.Start) / Granularity_;
    for (std::uint64_t granule = first; granule <= last; ++granule) {
        if (Buffer_.Filled[granule])
            continue;
        const std::uint64_t start = granule * Granularity_;
        const std::uint64_t size = std::min(Granularity_, window.Length - start);
        const std::span<std::byte> piece(Buffer_.Bytes.get() + start, static_cast<std::size_t>(size));
        const SourceRead read = Source_->ReadAt(window.Start + start, piece);
        // Counted even when the read fails partway.
        BytesBuffered_ += read.Bytes;
        if (read.Failed())
            throw ScanError(ScanFault::ImageRead, offset, Source_->ErrorText(read));
        // The source ended before the size the windows were built on; the granule stays unmarked,
        // so a later request reads it again.
        if (read.Bytes < size)
            throw ScanError(ScanFault::ImageRead, offset, "the image ends before its size says");
        Buffer_.Filled[granule] = true;
    }
}

std::span<const std::byte> ImageReader::PointerAt(std::uint64_t offset)
{
    if (!Mapped_)
        throw std::logic_error("PointerAt before MapImage");
    // The window moves when there is none or when offset lies outside [Start, End]; an offset past
    // End but still inside the window would have fewer than ReadMargin bytes behind it.
    if (!Window_ || offset < Window_->Start || offset > Window_->End) {
        if (offset >= MappedSize_)
            throw ScanError(ScanFault::ReadBeyondEnd, offset);
        MapWindowAt(offset);
    }
    // The span runs to the window's end, but in buffered mode only its first min(behind,
    // ReadMargin) bytes are sure to have been read in.
    const std::uint64_t behind = Window_->Start + Window_->Length - offset;
    Fill(offset, std::min(behind, ReadMargin));
    return {WindowBytes() + (offset - Window_->Start), static_cast<std::size_t>(behind)};
}

const std::byte* ImageReader::BytesAt(std::uint64_t offset, std::uint64_t length)
{
    if (!Mapped_)
        throw std::logic_error("Read before MapImage");
    // A new window begins less than one granule before offset, so this cap ensures a window
    // started at offset holds all length bytes.
    if (length == 0 || length > WindowSize - Granularity_)
        throw std::logic_error("Read length outside one window");
    std::uint64_t end = 0;
    // end is also checked for wrapping around before it is compared with the mapped size.
    if (__builtin_add_overflow(offset, length, &end) || end > MappedSize_)
        throw ScanError(ScanFault::ReadBeyondEnd, offset);

    (void)PointerAt(offset);
    // PointerAt promises only ReadMargin bytes; a longer piece that runs past
    // the window gets a window of its own.
    if (end > Window_->Start + Window_->Length)
        MapWindowAt(offset);
    // For a mapped window this returns at once; the pages are touched only later, inside
    // GuardedCopy.
    Fill(offset, length);
    return WindowBytes() + (offset - Window_->Start);
}

void ImageReader::Read(std::uint64_t offset, std::span<std::byte> destination)
{
    const std::byte* source = BytesAt(offset, destination.size());
    // Buffered bytes sit in ordinary memory that cannot fault, so a plain copy is enough.
    if (Access_ == Access::Buffered) {
        std::memcpy(destination.data(), source, destination.size());
        return;
    }
    // Mapped pages fault with SIGBUS if the file has shrunk or the medium fails; GuardedCopy
    // reports that as false instead.
    if (!GuardedCopy(destination.data(), source, destination.size()))
        throw ScanError(ScanFault::ImageRead, offset, "the image could not be read under its mapping");
}
