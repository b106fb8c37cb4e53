#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// Read-only random access to a raw disk image that may be hundreds of
// gigabytes long. The image is mapped one window of WindowSize bytes at a
// time; only the few sectors the catalogue needs are ever touched.
//
// A read from a mapping can fault when the file shrinks after it was mapped
// or when the medium fails, so the catalogue takes its bytes only through
// Read, the one place that copies out of the mapping.
class ImageReader {
public:
    static constexpr std::uint64_t WindowSize = 33554432;
    // Every address PointerAt returns has at least this many view bytes behind it.
    static constexpr std::uint64_t ReadMargin = 8;

    struct Window {
        std::uint64_t Origin; // the request that caused this view
        std::uint64_t Lead;   // Origin - Start, below the granularity
        std::uint64_t Start;  // image offset of the view's first byte
        std::uint64_t End;    // last image offset this window serves
        std::uint64_t Length; // bytes in the view; shorter than WindowSize only at the image's end
    };

    // Opens read-only; never blocks, never creates. Empty when the file cannot
    // be opened for reading.
    [[nodiscard]] static std::optional<ImageReader> Open(const std::string& path);

    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;
    ImageReader(ImageReader&& other) noexcept;
    ImageReader& operator=(ImageReader&& other) noexcept;
    ~ImageReader();

    // Length in bytes as the file was when opened; 0 for anything that is not
    // a regular file, so such a thing is rejected as too small.
    std::uint64_t Size() const { return Size_; }

    // Prepares window mapping over the file as it is now. Until then, and
    // after it, nothing is mapped.
    void MapImage();

    // The address of the image byte at offset, mapping a new window first when
    // the current one does not serve it. Throws ScanError(ReadBeyondEnd) for an
    // offset at or past the image's end, ScanError(ImageRead) when the system
    // refuses the view.
    [[nodiscard]] const std::byte* PointerAt(std::uint64_t offset);

    // length bytes at offset, all within the image and within one view.
    // Serves from the current window whenever it holds all of them.
    [[nodiscard]] std::span<const std::byte> BytesAt(std::uint64_t offset, std::uint64_t length);

    // Copies destination.size() bytes from offset, with BytesAt's checks.
    // Under an ImageFaultGuard, bytes the system cannot supply throw
    // ScanError(ImageRead).
    void Read(std::uint64_t offset, std::span<std::byte> destination);

    std::uint64_t Granularity() const { return Granularity_; }
    const std::optional<Window>& CurrentWindow() const { return Window_; }
    // How many views this reader has asked the system for.
    std::uint64_t ViewsMapped() const { return ViewsMapped_; }

private:
    ImageReader(int fd, std::uint64_t size);
    void MapWindowAt(std::uint64_t offset);
    void ReleaseView();
    void Release();

    int Fd_ = -1;
    std::uint64_t Size_ = 0;
    bool Mapped_ = false;
    std::uint64_t MappedSize_ = 0;
    std::uint64_t Granularity_ = 0;
    std::optional<Window> Window_;
    const std::byte* View_ = nullptr;
    std::uint64_t ViewsMapped_ = 0;
};
