#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

// The same raw image in the other forms users bring it in, made with the
// tools people make them with.

// Cuts raw into NAME.001, NAME.002, ... of pieceBytes each beside prefix
// ("NAME."); returns the first piece's path.
std::string MakeSplitImage(const std::string& raw, const std::string& prefix, std::uint64_t pieceBytes);

// An EWF set at target.E01, ... : one compressed segment when segmentBytes
// is 0, otherwise uncompressed segments of about segmentBytes each. Returns
// the first segment's path.
std::string MakeEwfImage(const std::string& raw, const std::string& target, std::uint64_t segmentBytes);

// Flips one byte of the first copy of text in the segment files of an EWF
// set, so that the chunk holding it fails its checksum. False when no
// segment holds text as it is.
bool CorruptEwfImage(const std::string& firstSegment, const std::string& text);

// A read-only loop device over a file, detached when it goes.
class LoopDevice {
public:
    // Empty when this machine cannot make one; whyNot then says why.
    static std::optional<LoopDevice> Attach(const std::string& file, std::string* whyNot);
    LoopDevice(LoopDevice&& other) noexcept : Path_(std::move(other.Path_)) { other.Path_.clear(); }
    LoopDevice& operator=(LoopDevice&& other) noexcept
    {
        std::swap(Path_, other.Path_);
        return *this;
    }
    ~LoopDevice();
    const std::string& Path() const { return Path_; }

private:
    explicit LoopDevice(std::string path) : Path_(std::move(path)) {}
    std::string Path_;
};
