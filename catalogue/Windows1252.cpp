#include "Windows1252.h"

#include "Utf8.h"

#include <algorithm>
#include <array>

#include <iconv.h>

namespace {

// UTF-8 of one byte's character: at most three bytes for this code page.
struct Encoded {
    std::array<char, 4> Bytes;
    std::uint8_t Length;
};
using DecodeTable = std::array<Encoded, 256>;

// The code page is asked of the system's converter once; every title after
// that is a table lookup, which costs nothing per row and needs no
// converter state.
DecodeTable BuildDecodeTable()
{
    DecodeTable table;
    const iconv_t converter = ::iconv_open("UTF-8", "WINDOWS-1252");
    for (unsigned value = 0; value < table.size(); ++value) {
        std::string text;
        if (converter != reinterpret_cast<iconv_t>(-1)) {
            char in = static_cast<char>(value);
            char out[8];
            char* inPointer = &in;
            char* outPointer = out;
            std::size_t inLeft = 1, outLeft = sizeof out;
            if (::iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft) != static_cast<std::size_t>(-1)
                && inLeft == 0)
                text.assign(out, static_cast<std::size_t>(outPointer - out));
            ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
        }
        // A byte the converter has no character for keeps its value as a
        // code point, so no byte of a title is ever lost.
        if (text.empty() || !IsValidUtf8(text)) {
            text.clear();
            AppendUtf8(text, value);
        }
        Encoded& encoded = table[value];
        encoded.Length = static_cast<std::uint8_t>(std::min(text.size(), encoded.Bytes.size()));
        std::copy_n(text.begin(), encoded.Length, encoded.Bytes.begin());
    }
    if (converter != reinterpret_cast<iconv_t>(-1))
        ::iconv_close(converter);
    return table;
}

} // namespace

std::string DecodeWindows1252(std::span<const std::uint8_t> bytes)
{
    static const DecodeTable table = BuildDecodeTable();
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes)
        text.append(table[byte].Bytes.data(), table[byte].Length);
    return text;
}
