#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

// What a read from an image gave: Bytes read, and the system's error number
// when it failed. A short read without an error means the image ended there.
struct SourceRead {
    std::size_t Bytes = 0;
    int Error = 0;

    bool Failed() const { return Error != 0; }
};

// Random access to the bytes of a disk image of any kind: a raw file, a disk
// device, a split or an EWF image, behind the same few calls. A failing
// medium answers with an error value, never with a fault, so whole-disk
// readers can go on past a bad stretch.
class ImageSource {
public:
    virtual ~ImageSource() = default;

    // Length in bytes as it was when the image was opened.
    virtual std::uint64_t Size() const = 0;

    // Reads up to destination.size() bytes at offset. Several threads may
    // read at once: whole-disk readers copy two pieces side by side.
    virtual SourceRead ReadAt(std::uint64_t offset, std::span<std::byte> destination) = 0;

    // Why a read failed, in the words of whoever failed it.
    virtual std::string ErrorText(const SourceRead& read) const;

    // A descriptor whose bytes are the image's, so that it can be mapped
    // into memory; -1 when the image has to be read piece by piece.
    virtual int MappableDescriptor() const { return -1; }
};

// Opens an image of whichever kind path names: an EWF image (known by its
// signature, whatever its name), the first piece of a split raw image
// (NAME.001 with NAME.002 beside it), or a raw image file or disk device.
// Empty when it cannot be opened; whyNot, when given, then says why.
[[nodiscard]] std::unique_ptr<ImageSource> OpenImageSource(const std::string& path, std::string* whyNot = nullptr);

// An image source someone else keeps open, read through without owning it,
// so that a reader can share the image its caller goes on using.
class BorrowedImageSource final : public ImageSource {
public:
    explicit BorrowedImageSource(ImageSource& source) : Source_(source) {}

    std::uint64_t Size() const override { return Source_.Size(); }
    SourceRead ReadAt(std::uint64_t offset, std::span<std::byte> destination) override
    {
        return Source_.ReadAt(offset, destination);
    }
    std::string ErrorText(const SourceRead& read) const override { return Source_.ErrorText(read); }
    int MappableDescriptor() const override { return Source_.MappableDescriptor(); }

private:
    ImageSource& Source_;
};

// An image source kept by several owners, each reading through its own
// handle: a disk opened on the user's behalf outlives the listing that first
// read it, and a recovery may go on reading an image after another one was
// opened for listing.
class SharedImageSource final : public ImageSource {
public:
    explicit SharedImageSource(std::shared_ptr<ImageSource> source) : Source_(std::move(source)) {}

    std::uint64_t Size() const override { return Source_->Size(); }
    SourceRead ReadAt(std::uint64_t offset, std::span<std::byte> destination) override
    {
        return Source_->ReadAt(offset, destination);
    }
    std::string ErrorText(const SourceRead& read) const override { return Source_->ErrorText(read); }
    int MappableDescriptor() const override { return Source_->MappableDescriptor(); }

private:
    std::shared_ptr<ImageSource> Source_;
};

// A raw image file or disk device, read with pread: read-only, never
// blocking, never created. A disk device's size is where its end lies.
class FileImageSource final : public ImageSource {
public:
    // Empty when path cannot be opened for reading; whyNot then says why.
    [[nodiscard]] static std::unique_ptr<FileImageSource> Open(const std::string& path, std::string* whyNot = nullptr);

    // Reads through a duplicate of a descriptor someone else opened, such as
    // a disk that a service with the right to opened on the user's behalf.
    // Refused, empty, when the descriptor could write (or cannot read):
    // nothing that could write the image is ever kept. whyNot then says why.
    [[nodiscard]] static std::unique_ptr<FileImageSource> FromDescriptor(int fd, std::string* whyNot = nullptr);

    FileImageSource(const FileImageSource&) = delete;
    FileImageSource& operator=(const FileImageSource&) = delete;
    ~FileImageSource() override;

    std::uint64_t Size() const override { return Size_; }
    SourceRead ReadAt(std::uint64_t offset, std::span<std::byte> destination) override;
    int MappableDescriptor() const override { return Fd_; }

    // The first bytes of the file, fewer when it is shorter.
    std::string Head(std::size_t length);

private:
    FileImageSource(int fd, std::uint64_t size) : Fd_(fd), Size_(size) {}

    int Fd_;
    std::uint64_t Size_;
};
