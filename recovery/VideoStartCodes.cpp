#include "VideoStartCodes.h"

#include <algorithm>
#include <cstring>

namespace video {
namespace {

bool IsSlice(std::uint8_t code) { return code >= 0x01 && code <= LastSliceCode; }

// Ends a picture: its bottom row, or the lower field's.
bool LastRow(std::uint8_t code, unsigned rows)
{
    return IsSlice(code) && (rows == 0 || code == rows || code == (rows + 1) / 2);
}

} // namespace

StartCodes FindStartCodes(std::span<const std::byte> bytes)
{
    StartCodes codes;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    if (size < 4)
        return codes;
    // The 01 of a start code lies in [2, size - 2]; memchr and memrchr skip
    // the long stretches of coded data between them.
    for (std::size_t at = 2; at + 1 < size;) {
        const void* hit = std::memchr(data + at, 1, size - 1 - at);
        if (hit == nullptr)
            break;
        const std::size_t one = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - data);
        if (data[one - 1] == 0 && data[one - 2] == 0) {
            codes.HasFirst = true;
            codes.First = data[one + 1];
            break;
        }
        at = one + 1;
    }
    if (!codes.HasFirst)
        return codes;
    for (std::size_t end = size - 1; end > 2;) {
        const void* hit = ::memrchr(data + 2, 1, end - 2);
        if (hit == nullptr)
            break;
        const std::size_t one = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - data);
        if (data[one - 1] == 0 && data[one - 2] == 0) {
            codes.HasLast = true;
            codes.Last = data[one + 1];
            break;
        }
        end = one;
    }
    return codes;
}

StartCodes FindStartCodesAfter(std::span<const std::byte> previous, std::span<const std::byte> bytes)
{
    StartCodes codes = FindStartCodes(bytes);
    if (previous.size() > 3)
        previous = previous.last(3);
    std::byte joint[6] {};
    const std::size_t head = std::min<std::size_t>(bytes.size(), 3);
    std::memcpy(joint, previous.data(), previous.size());
    std::memcpy(joint + previous.size(), bytes.data(), head);
    const std::size_t size = previous.size() + head;
    // Only codes whose code byte lies in bytes, found nowhere else.
    for (std::size_t at = 0; at + 3 < size; ++at) {
        if (at + 3 < previous.size())
            continue;
        if (joint[at] == std::byte {0} && joint[at + 1] == std::byte {0} && joint[at + 2] == std::byte {1}) {
            if (at >= previous.size())
                break; // wholly in bytes: already found
            if (!codes.HasLast) {
                codes.HasLast = true;
                codes.Last = static_cast<std::uint8_t>(joint[at + 3]);
            }
            codes.HasFirst = true;
            codes.First = static_cast<std::uint8_t>(joint[at + 3]);
            break;
        }
    }
    return codes;
}

bool CodesContinue(std::uint8_t last, std::uint8_t first, unsigned rows)
{
    if (IsSlice(first)) {
        if (IsSlice(last))
            return first == last || first == last + 1;
        // A picture's first slice follows its header and extensions.
        return first == 1 && (last == PictureCode || last == ExtensionCode || last == UserDataCode);
    }
    if (first == PictureCode || first == SequenceCode || first == GroupCode)
        return !IsSlice(last) || LastRow(last, rows);
    return true;
}

} // namespace video
