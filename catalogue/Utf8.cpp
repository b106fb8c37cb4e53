/*
 * Encodes code points as UTF-8, and checks and counts UTF-8 text. CharacterLength validates one
 * character from its lead byte's length and the allowed range of the second byte. IsValidUtf8 and
 * FirstUtf8Character are built on it.
 */
#include "Utf8.h"

#include <algorithm>

namespace {

// Length of the well-formed character at the start of text, 0 if there is none.
std::size_t CharacterLength(std::string_view text)
{
    if (text.empty())
        return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // Narrowed below for four lead bytes, so overlong forms, surrogates and values above U+10FFFF
    // fail.
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead < 0x80)
        return 1;
    // C0 and C1 could only start overlong two-byte forms. They, stray continuation bytes and F5 to
    // FF all fall through to return 0.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F; // nothing above U+10FFFF
    } else
        return 0;
    // A character cut short by the end of text also counts as malformed.
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    // The third and fourth bytes take the full continuation range.
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
}

} // namespace

void AppendUtf8(std::string& text, char32_t codePoint)
{
    const auto add = [&](unsigned value) { text.push_back(static_cast<char>(value)); };
    // Chooses the length from the value's range alone. For U+00E9: 0xC0|3 = C3 and 0x80|0x29 = A9.
    if (codePoint < 0x80) {
        add(codePoint);
    } else if (codePoint < 0x800) {
        add(0xC0 | (codePoint >> 6));
        add(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        add(0xE0 | (codePoint >> 12));
        add(0x80 | ((codePoint >> 6) & 0x3F));
        add(0x80 | (codePoint & 0x3F));
    } else {
        add(0xF0 | (codePoint >> 18));
        add(0x80 | ((codePoint >> 12) & 0x3F));
        add(0x80 | ((codePoint >> 6) & 0x3F));
        add(0x80 | (codePoint & 0x3F));
    }
}

bool IsValidUtf8(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t length = CharacterLength(text);
        if (length == 0)
            return false;
        text.remove_prefix(length);
    }
    return true;
}

std::string_view FirstUtf8Character(std::string_view text)
{
    return text.substr(0, CharacterLength(text));
}

std::size_t Utf8Length(std::string_view text)
{
    // Counts every byte that is not a continuation byte (10xxxxxx). "é" is two bytes and counts as
    // 1.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}
