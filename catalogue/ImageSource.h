#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

// What a read from an image gave: Bytes read, and the system's error number
// when it failed. A short read without an error means the image ended there.
struct SourceRead {
    std::size_t Bytes = 0;
    int Error = 0;

    bool Failed() const { return Error != 0; }
};

// Random access to the bytes of a disk image of any kind: a raw file today,
// a disk device or a split image behind the same two calls later. A failing
// medium answers with an error value, never with a fault, so whole-disk
// readers can go on past a bad stretch.
class ImageSource {
public:
    virtual ~ImageSource() = default;

    // Length in bytes as it was when the image was opened.
    virtual std::uint64_t Size() const = 0;

    // Reads up to destination.size() bytes at offset. Several threads may
    // read at once.
    virtual SourceRead ReadAt(std::uint64_t offset, std::span<std::byte> destination) = 0;
};

// A raw image file (or disk device) read with pread. Opened exactly like
// ImageReader opens images: read-only, never blocking, never created.
class FileImageSource final : public ImageSource {
public:
    // Empty when path cannot be opened for reading.
    [[nodiscard]] static std::unique_ptr<FileImageSource> Open(const std::string& path);

    FileImageSource(const FileImageSource&) = delete;
    FileImageSource& operator=(const FileImageSource&) = delete;
    ~FileImageSource() override;

    std::uint64_t Size() const override { return Size_; }
    SourceRead ReadAt(std::uint64_t offset, std::span<std::byte> destination) override;

private:
    FileImageSource(int fd, std::uint64_t size) : Fd_(fd), Size_(size) {}

    int Fd_;
    std::uint64_t Size_;
};
