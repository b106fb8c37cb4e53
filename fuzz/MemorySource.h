#pragma once

#include "ImageSource.h"
#include "PackRecogniser.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

// A fuzzer's input as a disk image; when failing, the fourth sector cannot
// be read, as a disk with one bad stretch.
class MemorySource final : public ImageSource {
public:
    MemorySource(const std::uint8_t* data, std::size_t size, bool failing)
        : Data_(data), Size_(size), Failing_(failing)
    {
    }
    std::uint64_t Size() const override { return Size_; }
    SourceRead ReadAt(std::uint64_t offset, std::span<std::byte> destination) override
    {
        constexpr std::uint64_t BadStart = 3 * PackBytes;
        if (Failing_ && offset < BadStart + PackBytes && BadStart < offset + destination.size())
            return {0, EIO};
        if (offset >= Size_)
            return {};
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(destination.size(), Size_ - offset));
        std::memcpy(destination.data(), Data_ + offset, count);
        return {count, 0};
    }

private:
    const std::uint8_t* Data_;
    std::size_t Size_;
    bool Failing_;
};
