/*
 * Checks FormatSizeLine, which states a byte count both in GB to two decimals, where a GB is 2^30
 * bytes, and as an exact byte count. Thousands are grouped with the separators the caller passes
 * in.
 */
#include "SizeLine.h"
#include "Utf8.h"

#include <gtest/gtest.h>


namespace {

struct SizeCase {
    std::uint64_t Bytes;
    const char* Expected;
};

// Prints a case as its byte count in gtest's messages.
void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.Bytes; }

class SizeLines : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeLines, RoundHalfUpAndGroupThousands)
{
    // With default separators the decimal mark is "." and thousands take ",". For example,
    // 1610612736 / 2^30 = 1.5, which is shown as "1.50 GB".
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
    // The first text becomes the decimal mark and the second the thousands separator, which here
    // is a multi-byte UTF-8 sequence.
    const NumberSeparators french = SeparatorsFromLocaleTexts(",", "\xE2\x80\xAF");
    EXPECT_EQ(FormatSizeLine(1099511627776, french),
              "File size: 1\xE2\x80\xAF" "024,00 GB (1\xE2\x80\xAF" "099\xE2\x80\xAF" "511\xE2\x80\xAF"
              "627\xE2\x80\xAF" "776 bytes)");
    // Grouping with a multi-byte separator must not cut that separator apart anywhere in the line.
    EXPECT_TRUE(IsValidUtf8(FormatSizeLine(1099511627776, french)));
}

} // namespace
