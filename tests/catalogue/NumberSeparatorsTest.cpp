/*
 * Checks how decimal and thousands separators are taken from locale texts and used in the size
 * line. The SeparatorsFromLocaleTexts cases check that the first character, not the first byte, is
 * kept, that longer texts are cut after it, and that the empty case and the last case fall back to
 * "." and ",". A second suite compiles a locale into a temporary folder, points LOCPATH and LANG
 * at it, and compares FormatSizeLine output for that locale, the C locale and a name that does not
 * exist.
 */
#include "LocaleOverride.h"
#include "NumberSeparators.h"
#include "SizeLine.h"
#include "TempImage.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct SeparatorCase {
    const char* Decimal;
    const char* Thousands;
    const char* ExpectedDecimal;
    const char* ExpectedThousands;
};

// Gives each case a readable name in test output: its two input texts in quotes.
void PrintTo(const SeparatorCase& c, std::ostream* out) { *out << '"' << c.Decimal << "\" \"" << c.Thousands << '"'; }

class LocaleSeparators : public ::testing::TestWithParam<SeparatorCase> {};

TEST_P(LocaleSeparators, TakeTheFirstCharacterNotTheFirstByte)
{
    const NumberSeparators separators = SeparatorsFromLocaleTexts(GetParam().Decimal, GetParam().Thousands);
    EXPECT_EQ(separators.Decimal, GetParam().ExpectedDecimal);
    EXPECT_EQ(separators.Thousands, GetParam().ExpectedThousands);
}

INSTANTIATE_TEST_SUITE_P(, LocaleSeparators,
                         ::testing::Values(SeparatorCase {".", ",", ".", ","},
                                           SeparatorCase {"", "", ".", ","},
                                           SeparatorCase {",", "\xE2\x80\xAF", ",", "\xE2\x80\xAF"},
                                           SeparatorCase {"\xD9\xAB", "\xD9\xAC\xD9\xAC", "\xD9\xAB", "\xD9\xAC"},
                                           SeparatorCase {",.", "'x", ",", "'"},
                                           SeparatorCase {"\xE2\x80", "\xFF", ".", ","}));

struct LocaleSeparatorCase {
    const char* Locale;
    const char* ExpectedLine;
};

void PrintTo(const LocaleSeparatorCase& c, std::ostream* out) { *out << c.Locale; }

// The separators come from the user's locale, here compiled for the test so
// it need not be installed.
class SeparatorsOfTheLocale : public ::testing::TestWithParam<LocaleSeparatorCase> {
protected:
    static void SetUpTestSuite()
    {
        Folder_ = std::make_unique<TempFolder>();
        // Compiled_ stays false when the locale cannot be built, and each test of the suite then
        // skips.
        Compiled_ = CompileLocale(Folder_->Path(), "de_DE", "UTF-8", "de_DE.UTF-8");
    }
    static void TearDownTestSuite() { Folder_.reset(); }

    static std::unique_ptr<TempFolder> Folder_;
    static bool Compiled_;
};

std::unique_ptr<TempFolder> SeparatorsOfTheLocale::Folder_;
bool SeparatorsOfTheLocale::Compiled_ = false;

TEST_P(SeparatorsOfTheLocale, ShapeTheSizeLine)
{
    if (!Compiled_)
        GTEST_SKIP() << "the system's locale sources (package locales) are missing";
    LocaleOverride locale;
    // Clearing every locale variable first leaves LANG the only one in effect, so settings
    // inherited from the environment cannot take precedence.
    locale.ClearAll();
    locale.Set("LOCPATH", Folder_->Path());
    locale.Set("LANG", GetParam().Locale);
    // 1,610,612,736 bytes is 1.5 × 1024³, which the line shows as 1.50 GB with the locale's
    // decimal and thousands separators.
    EXPECT_EQ(FormatSizeLine(1610612736, ReadLocaleSeparators()), GetParam().ExpectedLine);
}

INSTANTIATE_TEST_SUITE_P(, SeparatorsOfTheLocale,
                         ::testing::Values(LocaleSeparatorCase {"de_DE.UTF-8", "File size: 1,50 GB (1.610.612.736 bytes)"},
                                           LocaleSeparatorCase {"C", "File size: 1.50 GB (1,610,612,736 bytes)"},
                                           LocaleSeparatorCase {"xx_NOWHERE", "File size: 1.50 GB (1,610,612,736 bytes)"}));

} // namespace
