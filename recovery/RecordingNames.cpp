/*
 * Makes file names from arbitrary text. SafeFileName copies a name piece by piece: it keeps valid
 * UTF-8 sequences, puts '_' in place of each invalid byte and each refused ASCII character, stops
 * before the byte limit would be passed, and trims trailing dots and spaces. CatalogueStem builds
 * the number, date, time and title stem from a grid row and passes it through SafeFileName.
 */
#include "RecordingNames.h"

#include <cstdint>

namespace {

// The length of the UTF-8 sequence starting at text[at], 0 when it is not
// a valid one.
std::size_t SequenceLength(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    std::uint32_t least = 0;
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        least = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    // The mask keeps the lead's payload bits: 5 for two bytes, 4 for three, 3 for four.
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // Rejects overlong forms, such as C0 80 decoding to 0 below 0x80, as well as values past
    // U+10FFFF and surrogates.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

bool Refused(unsigned char c)
{
    return c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '"' || c == '*' || c == ':' || c == '<' ||
           c == '>' || c == '?' || c == '|';
}

} // namespace

std::string SafeFileName(std::string_view name, std::size_t maxBytes)
{
    std::string safe;
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = SequenceLength(name, at);
        // An invalid byte becomes '_' and is skipped alone, so the next byte gets its own chance.
        std::string_view piece = length == 0 ? std::string_view("_") : name.substr(at, length);
        if (length == 1 && Refused(static_cast<unsigned char>(name[at])))
            piece = "_";
        // Stopping rather than skipping keeps the cut between characters. For example, with 199
        // bytes kept and a limit of 200, a two-byte character ends the name.
        if (safe.size() + piece.size() > maxBytes)
            break;
        safe += piece;
        at += length == 0 ? 1 : length;
    }
    // Windows drops trailing dots and spaces, and a name of dots alone means
    // a folder elsewhere.
    while (!safe.empty() && (safe.back() == '.' || safe.back() == ' '))
        safe.pop_back();
    // A name that was empty, or only dots and spaces, becomes "_".
    if (safe.empty())
        return std::string(1, '_');
    return safe;
}

std::string CatalogueStem(const RowTexts& row)
{
    std::string number = row[ColIndex];
    // The number is padded to three digits, so "7" becomes "007".
    while (number.size() < 3)
        number.insert(number.begin(), '0');
    std::string date = row[ColDate];
    for (char& c : date)
        if (c == '/')
            c = '-';
    // Hours and minutes, with a dot: a colon is refused by many file systems.
    std::string time = row[ColTime].substr(0, 5);
    for (char& c : time)
        if (c == ':')
            c = '.';
    std::string stem = number + " " + date + " " + time;
    if (!row[ColTitle].empty())
        stem += " " + row[ColTitle];
    return SafeFileName(stem);
}
