#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// Recorders store titles as 8-bit text in whatever code page the desktop of
// the user's language calls its ANSI code page: Windows-1251 for a Russian
// user, 932 for a Japanese one, 1252 for most of Western Europe.
inline constexpr std::array<int, 14> AnsiCodePages = {874,  932,  936,  949,  950,  1250, 1251, 1252,
                                                      1253, 1254, 1255, 1256, 1257, 1258};

inline constexpr int DefaultAnsiCodePage = 1252;

bool IsAnsiCodePage(int codePage);

// The ANSI code page of a POSIX locale name ("ru_RU.UTF-8", "sr_RS@latin",
// "zh_TW"); 1252 for C, POSIX, an empty name and languages without a page of
// their own.
int AnsiCodePageForLocale(std::string_view localeName);

// The ANSI code page of the user's character-type locale, named as the C
// library would choose it: LC_ALL, else LC_CTYPE, else LANG. The name alone
// decides, so it does not matter whether that locale is installed.
int ReadLocaleAnsiCodePage();

// Turns titles in one code page into UTF-8. Every byte becomes a character
// (a byte the page leaves undefined keeps its value as a code point, a lead
// byte with no valid partner becomes U+FFFD), so the result is always valid
// UTF-8 and nothing is dropped.
class AnsiDecoder {
public:
    // The decoder of codePage, built on first use and kept for the process.
    // A page the system's converter cannot supply is reported on standard
    // error once and replaced by 1252.
    static const AnsiDecoder& For(int codePage);

    int CodePage() const { return CodePage_; }
    void Append(std::string& text, std::span<const std::uint8_t> bytes) const;
    std::string Decode(std::span<const std::uint8_t> bytes) const;

    struct Encoded {
        std::array<char, 3> Bytes; // UTF-8; the pages here stay in the BMP
        std::uint8_t Length;
    };
    using ByteTable = std::array<Encoded, 256>;

    AnsiDecoder(int codePage, ByteTable singles, std::array<std::unique_ptr<ByteTable>, 256> pairs);

private:
    int CodePage_;
    ByteTable Singles_;
    // For each lead byte of a double-byte page, the characters of its pairs
    // by trail byte; a zero length marks a pair the page does not define.
    std::array<std::unique_ptr<ByteTable>, 256> Pairs_;
};
