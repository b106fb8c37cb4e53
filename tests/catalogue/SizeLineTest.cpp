#include "LocaleOverride.h"
#include "SizeLine.h"
#include "TempImage.h"
#include "Utf8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

struct SizeCase {
    std::uint64_t Bytes;
    const char* Expected;
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.Bytes; }

class SizeLines : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeLines, RoundHalfUpAndGroupThousands)
{
    EXPECT_EQ(FormatSizeLine(GetParam().Bytes, NumberSeparators {}), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(, SizeLines,
                         ::testing::Values(SizeCase {0, "File size: 0.00 GB (0 bytes)"},
                                           SizeCase {999, "File size: 0.00 GB (999 bytes)"},
                                           SizeCase {35000000, "File size: 0.03 GB (35,000,000 bytes)"},
                                           // 0.125 and 0.625 exactly: ties go up, not to even
                                           SizeCase {134217728, "File size: 0.13 GB (134,217,728 bytes)"},
                                           SizeCase {671088640, "File size: 0.63 GB (671,088,640 bytes)"},
                                           SizeCase {1610612736, "File size: 1.50 GB (1,610,612,736 bytes)"},
                                           SizeCase {1099511627776, "File size: 1,024.00 GB (1,099,511,627,776 bytes)"},
                                           SizeCase {UINT64_MAX,
                                                     "File size: 17,179,869,184.00 GB "
                                                     "(18,446,744,073,709,551,615 bytes)"}));

TEST(SizeLine, UsesTheGivenSeparators)
{
    const NumberSeparators french = SeparatorsFromLocaleTexts(",", "\xE2\x80\xAF");
    EXPECT_EQ(FormatSizeLine(1099511627776, french),
              "File size: 1\xE2\x80\xAF" "024,00 GB (1\xE2\x80\xAF" "099\xE2\x80\xAF" "511\xE2\x80\xAF"
              "627\xE2\x80\xAF" "776 bytes)");
    EXPECT_TRUE(IsValidUtf8(FormatSizeLine(1099511627776, french)));
}

struct SeparatorCase {
    const char* Decimal;
    const char* Thousands;
    const char* ExpectedDecimal;
    const char* ExpectedThousands;
};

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
    locale.ClearAll();
    locale.Set("LOCPATH", Folder_->Path());
    locale.Set("LANG", GetParam().Locale);
    EXPECT_EQ(FormatSizeLine(1610612736, ReadLocaleSeparators()), GetParam().ExpectedLine);
}

INSTANTIATE_TEST_SUITE_P(, SeparatorsOfTheLocale,
                         ::testing::Values(LocaleSeparatorCase {"de_DE.UTF-8", "File size: 1,50 GB (1.610.612.736 bytes)"},
                                           LocaleSeparatorCase {"C", "File size: 1.50 GB (1,610,612,736 bytes)"},
                                           LocaleSeparatorCase {"xx_NOWHERE", "File size: 1.50 GB (1,610,612,736 bytes)"}));

} // namespace
