#include "RowPresentation.h"

#include "Windows1252.h"

#include <algorithm>

#include <fmt/format.h>

namespace {

// printf's "%.2d": at least two digits, the sign in front of them.
std::string TwoDigits(std::int64_t value)
{
    return value < 0 ? fmt::format("-{:02}", -value) : fmt::format("{:02}", value);
}

bool IsBlankOrControl(std::uint8_t byte) { return byte <= 32; }

} // namespace

std::string SourceName(std::uint8_t sourceCode)
{
    switch (sourceCode) {
    case 128:
        return "L1/AV2";
    case 129:
        return "L2";
    case 130:
        return "L3";
    case 131:
        return "DV";
    default:
        return TwoDigits(sourceCode);
    }
}

std::string DecodeTitle(const TRecordingDesc& descriptor)
{
    const auto& title = descriptor.Title;
    auto end = std::find(title.begin(), title.end(), std::uint8_t {0});
    auto begin = std::find_if_not(title.begin(), end, IsBlankOrControl);
    while (end != begin && IsBlankOrControl(*(end - 1)))
        --end;
    return DecodeWindows1252(std::span(begin, end));
}

RowTexts FormatRow(std::int32_t number, const TRecordingDesc& descriptor)
{
    RowTexts row;
    row[ColIndex] = TwoDigits(number);
    row[ColDate] = fmt::format("{}/{:02}/{:02}", descriptor.Year.Value(), descriptor.Month, descriptor.Day);
    row[ColTime] = fmt::format("{:02}:{:02}:{:02}", descriptor.Hour, descriptor.Minute, descriptor.Second);
    row[ColSource] = SourceName(descriptor.SourceCode);
    row[ColName] = "?";
    row[ColTitle] = DecodeTitle(descriptor);
    row[ColGenre] = TwoDigits(descriptor.GenreCode);
    // Only 0 and 1 have a meaning; anything else would be a guess.
    row[ColLocked] = descriptor.LockFlag == 0 ? "O" : descriptor.LockFlag == 1 ? "x" : "?";
    row[ColMode] = "?";
    row[ColSize] = "?";
    row[ColLength] = "?";
    return row;
}
