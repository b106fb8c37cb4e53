#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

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
    ImageReader(ImageReader&&) noexcept = default;
    ImageReader& operator=(ImageReader&&) noexcept = default;
    ~ImageReader() = default;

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
    // An open file descriptor, closed with its owner.
    class FileDescriptor {
    public:
        explicit FileDescriptor(int fd = -1) : Fd_(fd) {}
        FileDescriptor(FileDescriptor&& other) noexcept : Fd_(std::exchange(other.Fd_, -1)) {}
        FileDescriptor& operator=(FileDescriptor&& other) noexcept;
        ~FileDescriptor();
        int Get() const { return Fd_; }

    private:
        int Fd_;
    };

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

    ImageReader(int fd, std::uint64_t size);
    void MapWindowAt(std::uint64_t offset);

    FileDescriptor File_;
    std::uint64_t Size_ = 0;
    bool Mapped_ = false;
    std::uint64_t MappedSize_ = 0;
    std::uint64_t Granularity_ = 0;
    // The current window and its view come and go together.
    std::optional<Window> Window_;
    MappedView View_;
    std::uint64_t ViewsMapped_ = 0;
};
