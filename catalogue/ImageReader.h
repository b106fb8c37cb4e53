#pragma once

#include "ImageFaultGuard.h"
#include "ImageSource.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

// Random access to a disk image that may be hundreds of gigabytes long, one
// window of WindowSize bytes at a time; only the few sectors the catalogue
// needs are ever touched.
//
// A raw image file or disk device is mapped into memory window by window.
// Images that cannot be mapped (split and EWF images, and files on file
// systems that refuse mapping) are read into a window buffer instead, with
// the same window arithmetic, piece by piece as the catalogue asks for them.
//
// A read from a mapping can fault when the file shrinks after it was mapped
// or when the medium fails. From MapImage on the reader guards against that:
// bytes are taken only through Read, which turns such a fault into
// ScanError(ImageRead) wherever it is called from.
class ImageReader {
public:
    static constexpr std::uint64_t WindowSize = 33554432;
    // Every address PointerAt returns has at least this many window bytes
    // behind it, unless the image ends sooner.
    static constexpr std::uint64_t ReadMargin = 8;
    // Window alignment, and the piece size of reads into a window buffer,
    // for images that are not mapped.
    static constexpr std::uint64_t BufferGranularity = 4096;

    struct Window {
        std::uint64_t Origin; // the request that caused this window
        std::uint64_t Lead;   // Origin - Start, below the granularity
        std::uint64_t Start;  // image offset of the window's first byte
        std::uint64_t End;    // last image offset this window serves
        std::uint64_t Length; // bytes in the window; shorter than WindowSize only at the image's end
    };

    enum class Access { Mapped, Buffered };

    // Opens an image of any kind read-only; never blocks, never creates.
    // Empty when it cannot be opened; whyNot, when given, then says why.
    [[nodiscard]] static std::optional<ImageReader> Open(const std::string& path, std::string* whyNot = nullptr);
    explicit ImageReader(std::unique_ptr<ImageSource> source);

    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;
    ImageReader(ImageReader&&) noexcept = default;
    ImageReader& operator=(ImageReader&&) noexcept = default;
    ~ImageReader() = default;

    // Length in bytes as the image was when opened; 0 for anything that is
    // neither a file nor a disk, so such a thing is rejected as too small.
    std::uint64_t Size() const { return Source_->Size(); }
    // The image this reader reads, for others to read too, as long as they
    // need it, whatever becomes of this reader.
    const std::shared_ptr<ImageSource>& Source() const { return Source_; }

    // Prepares windows over the image as it is now. Until then nothing is read.
    void MapImage();

    // The bytes from offset to the end of the window that serves it, moving
    // the window first when the current one does not; at least ReadMargin
    // of them unless the image ends sooner. Throws ScanError(ReadBeyondEnd)
    // for an offset at or past the image's end, ScanError(ImageRead) when
    // the system refuses the bytes.
    [[nodiscard]] std::span<const std::byte> PointerAt(std::uint64_t offset);

    // Copies destination.size() bytes from offset, all within the image.
    // Served from the current window whenever it holds all of them.
    void Read(std::uint64_t offset, std::span<std::byte> destination);

    Access HowRead() const { return Access_; }
    std::uint64_t Granularity() const { return Granularity_; }
    const std::optional<Window>& CurrentWindow() const { return Window_; }
    // How many windows this reader has set up.
    std::uint64_t ViewsMapped() const { return ViewsMapped_; }
    // How many bytes it has read into window buffers.
    std::uint64_t BytesBuffered() const { return BytesBuffered_; }

    // The call that maps a view, replaceable so that tests can refuse it.
    using MapFunction = void* (*)(std::size_t length, int fd, std::uint64_t offset);
    static MapFunction SetMapFunction(MapFunction map);

private:
    // A mapped view of the file, unmapped with its owner.
    class MappedView {
    public:
        MappedView() = default;
        MappedView(const std::byte* address, std::uint64_t length) : Address_(address), Length_(length) {}
        MappedView(MappedView&& other) noexcept
            : Address_(std::exchange(other.Address_, nullptr)), Length_(std::exchange(other.Length_, 0))
        {
        }
        MappedView& operator=(MappedView&& other) noexcept;
        ~MappedView();
        const std::byte* Address() const { return Address_; }

    private:
        const std::byte* Address_ = nullptr;
        std::uint64_t Length_ = 0;
    };

    // A window's bytes read into memory, granule by granule as asked for.
    struct WindowBuffer {
        std::unique_ptr<std::byte[]> Bytes;
        std::unique_ptr<bool[]> Filled; // one flag per granule
    };

    void MapWindowAt(std::uint64_t offset);
    const std::byte* WindowBytes() const;
    // Makes [offset, offset + length) of the current window readable.
    void Fill(std::uint64_t offset, std::uint64_t length);
    // The bytes at offset, length of them within one window.
    const std::byte* BytesAt(std::uint64_t offset, std::uint64_t length);

    std::shared_ptr<ImageSource> Source_;
    Access Access_ = Access::Mapped;
    bool Mapped_ = false;
    std::uint64_t MappedSize_ = 0;
    std::uint64_t Granularity_ = 0;
    std::unique_ptr<ImageFaultGuard> FaultGuard_;
    // The current window and what holds its bytes come and go together.
    std::optional<Window> Window_;
    MappedView View_;
    WindowBuffer Buffer_;
    std::uint64_t ViewsMapped_ = 0;
    std::uint64_t BytesBuffered_ = 0;
};
