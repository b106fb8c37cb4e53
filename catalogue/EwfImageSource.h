#pragma once

#include "ImageSource.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// Forensic copies in the Expert Witness format: the media's bytes in
// checksummed, often compressed chunks, in one or more segment files
// (.E01, .E02, ...). Known by the signature at the start of the first.
inline constexpr std::size_t EwfSignatureLength = 8;
bool IsEwfSignature(std::string_view head);

class EwfImageSource final : public ImageSource {
public:
    // Opens the set that path's segment belongs to, read-only.
    [[nodiscard]] static std::unique_ptr<EwfImageSource> Open(const std::string& path, std::string* whyNot = nullptr);

    EwfImageSource(const EwfImageSource&) = delete;
    EwfImageSource& operator=(const EwfImageSource&) = delete;
    ~EwfImageSource() override;

    // The size of the media that was copied.
    std::uint64_t Size() const override { return Size_; }
    // A chunk whose checksum does not match, or a segment file that is
    // missing, fails the read with EIO; ErrorText then gives the library's
    // reason.
    SourceRead ReadAt(std::uint64_t offset, std::span<std::byte> destination) override;
    std::string ErrorText(const SourceRead& read) const override;

private:
    struct Handle;
    explicit EwfImageSource(std::unique_ptr<Handle> handle, std::uint64_t size);

    std::unique_ptr<Handle> Handle_;
    std::uint64_t Size_;
    // The library's handle keeps its place between reads, so reads take
    // turns.
    mutable std::mutex Lock_;
    std::string LastError_;
};
