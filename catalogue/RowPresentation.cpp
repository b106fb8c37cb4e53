#include "RowPresentation.h"

#include "AnsiCodePage.h"

#include <algorithm>
#include <charconv>

namespace {

// Rows are made by the hundred thousand, so numbers are written by hand
// rather than through a general formatter.
void AppendDecimal(std::string& text, std::uint64_t value)
{
    char digits[20];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    text.append(digits, end);
}

// printf's "%.2d": at least two digits, the sign in front of them.
void AppendTwoDigits(std::string& text, std::int64_t value)
{
    const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    if (value < 0)
        text += '-';
    if (magnitude < 10)
        text += '0';
    AppendDecimal(text, magnitude);
}

std::string TwoDigits(std::int64_t value)
{
    std::string text;
    AppendTwoDigits(text, value);
    return text;
}

bool IsBlankOrControl(std::uint8_t byte) { return byte <= 32; }

const AnsiDecoder* TitleDecoder = nullptr;

const AnsiDecoder& CurrentTitleDecoder()
{
    if (TitleDecoder == nullptr)
        TitleDecoder = &AnsiDecoder::For(ReadLocaleAnsiCodePage());
    return *TitleDecoder;
}

} // namespace

void SetTitleCodePage(int codePage) { TitleDecoder = &AnsiDecoder::For(codePage); }

int TitleCodePage() { return CurrentTitleDecoder().CodePage(); }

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
    return CurrentTitleDecoder().Decode(std::span(begin, end));
}

RowTexts FormatRow(std::int32_t number, const TRecordingDesc& descriptor)
{
    RowTexts row;
    row[ColIndex] = TwoDigits(number);
    std::string& date = row[ColDate];
    AppendDecimal(date, descriptor.Year.Value());
    date += '/';
    AppendTwoDigits(date, descriptor.Month);
    date += '/';
    AppendTwoDigits(date, descriptor.Day);
    std::string& time = row[ColTime];
    AppendTwoDigits(time, descriptor.Hour);
    time += ':';
    AppendTwoDigits(time, descriptor.Minute);
    time += ':';
    AppendTwoDigits(time, descriptor.Second);
    row[ColSource] = SourceName(descriptor.SourceCode);
    // One character each, appended to the empty texts: GCC 12 misreads a
    // string assignment from a short literal here and warns of an overlap.
    row[ColName] += '?';
    row[ColTitle] = DecodeTitle(descriptor);
    row[ColGenre] = TwoDigits(descriptor.GenreCode);
    // Only 0 and 1 have a meaning; anything else would be a guess.
    row[ColLocked] += descriptor.LockFlag == 0 ? 'O' : descriptor.LockFlag == 1 ? 'x' : '?';
    row[ColMode] += '?';
    row[ColSize] += '?';
    row[ColLength] += '?';
    return row;
}
