/*
 * Checks the decoding of recording titles by ANSI code page. Tests cover which page
 * ReadLocaleAnsiCodePage picks from the locale variables, and that the grid's title column shows a
 * title decoded with that page. They also check that each listed page turns arbitrary bytes into
 * valid UTF-8 and keeps printable ASCII as it is. Last, IsAnsiCodePage must accept every listed
 * page and refuse some others. Locale tests set variables through a LocaleOverride after ClearAll,
 * and the title fixture puts the process's title page back afterwards.
 */
#include "AnsiCodePage.h"
#include "ImageBuilder.h"
#include "LocaleOverride.h"
#include "RowPresentation.h"
#include "Utf8.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

// A user's locale, a title as the recorder stored it, and what the grid must show.
struct TitleCase {
    const char* Locale;
    int CodePage;
    std::string TitleBytes;
    std::string Expected;
};

// Names each case by its locale in test output instead of dumping its bytes.
void PrintTo(const TitleCase& c, std::ostream* out) { *out << c.Locale; }

class TitlesInTheUsersCodePage : public ::testing::TestWithParam<TitleCase> {
protected:
    void TearDown() override { SetTitleCodePage(Previous_); }

private:
    // Read when the fixture is built, before the test changes the page, so TearDown restores the
    // page the process had.
    int Previous_ = TitleCodePage();
};

TEST_P(TitlesInTheUsersCodePage, DecodeAsTheLocaleSays)
{
    const TitleCase& c = GetParam();
    LocaleOverride locale;
    locale.ClearAll();
    locale.Set("LC_CTYPE", c.Locale);
    const int codePage = ReadLocaleAnsiCodePage();
    EXPECT_EQ(codePage, c.CodePage);
    // The page is checked first, then installed, so FormatRow below decodes with the page the
    // locale produced.
    SetTitleCodePage(codePage);
    RecordingFields fields;
    fields.Title = c.TitleBytes;
    // Only the title column of the formatted row is compared.
    EXPECT_EQ(FormatRow(1, MakeDescriptor(fields))[ColTitle], c.Expected);
}

// The pairs show that the part after the dot does not change the page (KOI8-U still gives 1251),
// while the @latin modifier does. C, POSIX and the empty name all give 1252.
INSTANTIATE_TEST_SUITE_P(
    , TitlesInTheUsersCodePage,
    ::testing::Values(
        TitleCase {"th_TH.UTF-8", 874, "\xA1\xB2", "\xE0\xB8\x81\xE0\xB8\x92"},
        TitleCase {"ja_JP.UTF-8", 932, "\x82\xA0\xB1 A", "\xE3\x81\x82\xEF\xBD\xB1 A"},
        TitleCase {"zh_CN.UTF-8", 936, "\xC4\xE3\xBA\xC3", "\xE4\xBD\xA0\xE5\xA5\xBD"},
        TitleCase {"zh_SG", 936, "\xC4\xE3", "\xE4\xBD\xA0"},
        TitleCase {"ko_KR.UTF-8", 949, "\xC7\xD1\xB1\xDB", "\xED\x95\x9C\xEA\xB8\x80"},
        TitleCase {"zh_TW.UTF-8", 950, "\xA4\xA4\xA4\xE5", "\xE4\xB8\xAD\xE6\x96\x87"},
        TitleCase {"zh_HK.UTF-8", 950, "\xA4\xA4", "\xE4\xB8\xAD"},
        TitleCase {"zh_MO", 950, "\xA4\xA4", "\xE4\xB8\xAD"},
        TitleCase {"pl_PL.UTF-8", 1250, "\xA3\xF3\xB9", "\xC5\x81\xC3\xB3\xC4\x85"},
        TitleCase {"sr_RS@latin", 1250, "\x8A", "\xC5\xA0"},
        TitleCase {"bs_BA.UTF-8", 1250, "\x9A", "\xC5\xA1"},
        TitleCase {"ru_RU.UTF-8", 1251, "\xCD\xEE\xE2\xEE\xF1\xF2\xE8", "\xD0\x9D\xD0\xBE\xD0\xB2\xD0\xBE\xD1\x81\xD1\x82\xD0\xB8"},
        TitleCase {"sr_RS", 1251, "\xC0", "\xD0\x90"},
        TitleCase {"uk_UA.KOI8-U", 1251, "\xAA", "\xD0\x84"},
        TitleCase {"el_GR.UTF-8", 1253, "\xC1\xE8", "\xCE\x91\xCE\xB8"},
        TitleCase {"tr_TR.UTF-8", 1254, "\xD0\xFD", "\xC4\x9E\xC4\xB1"},
        TitleCase {"az_AZ", 1254, "\xDE", "\xC5\x9E"},
        TitleCase {"he_IL.UTF-8", 1255, "\xF9\xEC\xE5\xED", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
        TitleCase {"ar_EG.UTF-8", 1256, "\xC7", "\xD8\xA7"},
        TitleCase {"fa_IR", 1256, "\x81", "\xD9\xBE"},
        TitleCase {"lt_LT.UTF-8", 1257, "\xC0\xE0", "\xC4\x84\xC4\x85"},
        TitleCase {"vi_VN", 1258, "\xC3\xE3", "\xC4\x82\xC4\x83"},
        TitleCase {"de_DE.UTF-8", 1252, "Caf\xE9 \x80", "Caf\xC3\xA9 \xE2\x82\xAC"},
        TitleCase {"C", 1252, "\xE9", "\xC3\xA9"},
        TitleCase {"POSIX", 1252, "\xE9", "\xC3\xA9"},
        TitleCase {"", 1252, "\xE9", "\xC3\xA9"},
        // A lead byte left alone at the very end has no partner to make a character with.
        TitleCase {"ja_JP", 932, std::string(63, 'A') + "\x82", std::string(63, 'A') + "\xEF\xBF\xBD"},
        // A lead byte before a byte that cannot follow it is replaced, the byte after it kept.
        TitleCase {"zh_CN", 936, "\x81\x30Z", "\xEF\xBF\xBD" "0Z"},
        // The gaps of Windows-1252 keep their byte's value.
        TitleCase {"en_US.UTF-8", 1252, "\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"}));

// A null member leaves that variable unset; an empty string sets it to empty.
struct PrecedenceCase {
    const char* All;
    const char* Ctype;
    const char* Lang;
    int Expected;
};

class LocaleVariables : public ::testing::TestWithParam<PrecedenceCase> {};

TEST_P(LocaleVariables, AreReadInTheCLibrarysOrder)
{
    LocaleOverride locale;
    locale.ClearAll();
    const auto set = [&](const char* variable, const char* value) {
        if (value != nullptr)
            locale.Set(variable, value);
    };
    set("LC_ALL", GetParam().All);
    set("LC_CTYPE", GetParam().Ctype);
    set("LANG", GetParam().Lang);
    EXPECT_EQ(ReadLocaleAnsiCodePage(), GetParam().Expected);
}

// LC_ALL wins over LC_CTYPE and LANG, an empty LC_ALL counts as unset, LANG is used alone, and
// with nothing set the page is 1252.
INSTANTIATE_TEST_SUITE_P(, LocaleVariables,
                         ::testing::Values(PrecedenceCase {"el_GR", "ru_RU", "ja_JP", 1253},
                                           PrecedenceCase {nullptr, "ru_RU", "ja_JP", 1251},
                                           PrecedenceCase {"", "ru_RU", "ja_JP", 1251},
                                           PrecedenceCase {nullptr, nullptr, "ja_JP", 932},
                                           PrecedenceCase {nullptr, nullptr, nullptr, 1252}));

class EveryCodePage : public ::testing::TestWithParam<int> {};

// Whatever a recorder wrote, each page gives valid UTF-8 and loses no byte:
// single bytes each become one character, a pair at most one.
TEST_P(EveryCodePage, TurnsAnyBytesIntoValidText)
{
    const AnsiDecoder& decoder = AnsiDecoder::For(GetParam());
    EXPECT_EQ(decoder.CodePage(), GetParam());
    // All 256 single bytes come first, then each lead byte from 0x80 paired with every seventh
    // trail byte (0, 7, ..., 252): 128 × 37 pairs, 9728 bytes in all.
    std::vector<std::uint8_t> bytes(256);
    std::iota(bytes.begin(), bytes.end(), 0);
    for (unsigned lead = 0x80; lead < 0x100; ++lead)
        for (unsigned trail = 0; trail < 0x100; trail += 7)
            bytes.insert(bytes.end(), {static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail)});
    const std::string text = decoder.Decode(bytes);
    EXPECT_TRUE(IsValidUtf8(text));
    // For 9728 bytes the character count must lie between 4864 and 9728: bytes may pair up into
    // one character but never vanish or split.
    EXPECT_GE(Utf8Length(text), bytes.size() / 2);
    EXPECT_LE(Utf8Length(text), bytes.size());
    // 0x20 to 0x7E are the 95 printable ASCII characters, which must come out byte for byte.
    std::vector<std::uint8_t> ascii(0x7F - 0x20);
    std::iota(ascii.begin(), ascii.end(), 0x20);
    EXPECT_EQ(decoder.Decode(ascii), std::string(ascii.begin(), ascii.end()));
}

INSTANTIATE_TEST_SUITE_P(, EveryCodePage, ::testing::ValuesIn(AnsiCodePages));

TEST(AnsiCodePage, UnknownPagesAreNotOffered)
{
    // 0 and a few other numbers outside the list must be refused.
    for (const int page : {0, 437, 850, 1200, 1259, 65001})
        EXPECT_FALSE(IsAnsiCodePage(page)) << page;
    for (const int page : AnsiCodePages)
        EXPECT_TRUE(IsAnsiCodePage(page)) << page;
}

} // namespace
