// Any 128 bytes a disk may hold as a descriptor (and, after them, four
// bytes of running number) must give twelve valid UTF-8 texts, with the
// fixed columns exactly what they always are.

#include "RowPresentation.h"
#include "Utf8.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Prints which check failed before aborting, so the crash output names the broken column.
void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "FormatRow broke: %s\n", what);
        std::abort();
    }
}

// printf is the reference for every number the row shows.
template <typename... Values>
std::string Printf(const char* format, Values... values)
{
    // snprintf never writes past these 64 bytes; longer output would be cut short rather than
    // overrun the buffer.
    char text[64];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// Counts every byte from 0 up to and including space (32) as blank, the same bound the title trim
// below uses.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Short inputs are zero-padded to a descriptor plus four number bytes, and longer inputs are
    // cut to that size.
    std::uint8_t bytes[DescriptorSize + 4] = {};
    std::memcpy(bytes, data, std::min(size, sizeof bytes));
    // Without all four trailing bytes the running number stays 1; when present, they are read in
    // host byte order.
    std::int32_t number = 1;
    if (size >= sizeof bytes)
        std::memcpy(&number, bytes + DescriptorSize, sizeof number);
    const TRecordingDesc descriptor =
        TRecordingDesc::FromBytes(std::span<const std::byte, DescriptorSize>(reinterpret_cast<const std::byte*>(bytes),
                                                                             DescriptorSize));

    const RowTexts row = FormatRow(number, descriptor);
    for (const std::string& text : row)
        Require(IsValidUtf8(text), "a text is not valid UTF-8");

    Require(row[ColTick].empty(), "tick column has text");
    for (const int column : {ColName, ColMode, ColSize, ColLength})
        Require(row[column] == "?", "a placeholder column changed");
    // The %.2d format pads to at least two digits, so 7 gives "07" and -3 gives "-03".
    Require(row[ColIndex] == Printf("%.2d", number), "index");
    Require(row[ColDate] == Printf("%u/%.2u/%.2u", unsigned {descriptor.Year.Value()}, unsigned {descriptor.Month},
                                    unsigned {descriptor.Day}),
            "date");
    Require(row[ColTime] == Printf("%.2u:%.2u:%.2u", unsigned {descriptor.Hour}, unsigned {descriptor.Minute},
                                    unsigned {descriptor.Second}), "time");
    Require(row[ColGenre] == Printf("%.2u", unsigned {descriptor.GenreCode}), "genre");
    const char* const names[] = {"L1/AV2", "L2", "L3", "DV"};
    const unsigned source = descriptor.SourceCode;
    // Source codes 128 to 131 pick a fixed name by their distance from 128, so 130 gives "L3". Any
    // other code shows as two or more digits, so 5 gives "05".
    Require(row[ColSource] == (source >= 128 && source <= 131 ? names[source - 128] : Printf("%.2u", source)),
            "source");
    const unsigned lock = descriptor.LockFlag;
    // A lock flag of 0 shows "O" and 1 shows "x". Every other value, such as 2 or 255, shows "?".
    Require(row[ColLocked] == (lock == 0 ? "O" : lock == 1 ? "x" : "?"), "locked");

    // The title: one character per kept byte, nothing blank at either end.
    const std::uint8_t* title = bytes + 24;
    // The title occupies the 64 bytes from offset 24. It ends at the first zero byte, or after all
    // 64 bytes if there is none.
    std::size_t end = 0;
    while (end < 64 && title[end] != 0)
        ++end;
    std::size_t begin = 0;
    // Leading blanks are dropped first, then trailing ones. An all-blank title leaves begin equal
    // to end, so the expected length is 0.
    while (begin < end && title[begin] <= 32)
        ++begin;
    while (end > begin && title[end - 1] <= 32)
        --end;
    const std::string& text = row[ColTitle];
    // Utf8Length counts characters rather than bytes, so a kept byte above 127 that widens to
    // several UTF-8 bytes still counts once.
    Require(Utf8Length(text) == end - begin, "title length");
    Require(text.empty() || (!IsBlankOrControl(text.front()) && !IsBlankOrControl(text.back())), "title not trimmed");
    return 0;
}
