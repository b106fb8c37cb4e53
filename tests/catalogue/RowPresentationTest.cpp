/*
 * Checks that FormatRow turns a recording descriptor and its row number into the grid's column
 * texts. Described builds each descriptor from default fields plus one case's change, and each
 * TextCase names the single column whose text it checks. Titles are decoded under a fixed
 * Windows-1252 code page, which is set before each case and restored after it, so the expected
 * UTF-8 does not depend on the machine's setting. A further test formats one row after another to
 * show that a row's text does not carry over from the previous call.
 */
#include "ImageBuilder.h"
#include "RowPresentation.h"
#include "Utf8.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

namespace {

// Starts from default fields with a fixed title, so each case has to state only the field it
// tests.
TRecordingDesc Described(const std::function<void(RecordingFields&)>& change)
{
    RecordingFields fields;
    fields.Title = "Title";
    change(fields);
    return MakeDescriptor(fields);
}

// One field of a descriptor and the text it must give.
struct TextCase {
    const char* Name;
    std::int32_t Number;
    std::function<void(RecordingFields&)> Change;
    GridColumn Column;
    std::string Expected;
};

// Lets gtest print a case by its name in failure messages instead of dumping the struct's bytes.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.Name; }

// Titles in these cases are Windows-1252, whatever the machine's locale.
class RowTextCases : public ::testing::TestWithParam<TextCase> {
protected:
    void SetUp() override { SetTitleCodePage(1252); }
    void TearDown() override { SetTitleCodePage(Previous_); }

private:
    // Read when the fixture is constructed, before SetUp changes it, so TearDown puts back
    // whatever code page was in force.
    int Previous_ = TitleCodePage();
};

TEST_P(RowTextCases, GiveTheirText)
{
    const TextCase& c = GetParam();
    // Only the column named by the case is compared; the rest of the row is ignored here.
    EXPECT_EQ(FormatRow(c.Number, Described(c.Change))[c.Column], c.Expected);
}

const auto Unchanged = [](RecordingFields&) {};
std::string Title64(char fill) { return std::string(64, fill); }

const TextCase TextCases[] = {
    {"IndexTwoDigits", 7, Unchanged, ColIndex, "07"},
    {"IndexKeepsAllDigits", 123, Unchanged, ColIndex, "123"},
    {"Date", 1, [](RecordingFields& s) { s.Year = 0x07D9; s.Month = 12; s.Day = 3; }, ColDate, "2009/12/03"},
    {"DateWithOddValues", 1, [](RecordingFields& s) { s.Year = 65535; s.Month = 255; s.Day = 0; }, ColDate, "65535/255/00"},
    {"Time", 1, [](RecordingFields& s) { s.Hour = 20; s.Minute = 15; s.Second = 0; }, ColTime, "20:15:00"},
    {"TimeOneDigitFields", 1, [](RecordingFields& s) { s.Hour = 7; s.Minute = 5; s.Second = 9; }, ColTime, "07:05:09"},
    {"SourceNumber", 1, [](RecordingFields& s) { s.SourceCode = 5; }, ColSource, "05"},
    {"SourceZero", 1, [](RecordingFields& s) { s.SourceCode = 0; }, ColSource, "00"},
    {"SourceL1", 1, [](RecordingFields& s) { s.SourceCode = 128; }, ColSource, "L1/AV2"},
    {"SourceL2", 1, [](RecordingFields& s) { s.SourceCode = 129; }, ColSource, "L2"},
    {"SourceL3", 1, [](RecordingFields& s) { s.SourceCode = 130; }, ColSource, "L3"},
    {"SourceDV", 1, [](RecordingFields& s) { s.SourceCode = 131; }, ColSource, "DV"},
    {"SourceAfterTheNames", 1, [](RecordingFields& s) { s.SourceCode = 132; }, ColSource, "132"},
    {"Genre", 1, [](RecordingFields& s) { s.GenreCode = 4; }, ColGenre, "04"},
    {"GenreLarge", 1, [](RecordingFields& s) { s.GenreCode = 255; }, ColGenre, "255"},
    {"NotLocked", 1, [](RecordingFields& s) { s.LockFlag = 0; }, ColLocked, "O"},
    {"Locked", 1, [](RecordingFields& s) { s.LockFlag = 1; }, ColLocked, "x"},
    {"LockUnknown", 1, [](RecordingFields& s) { s.LockFlag = 2; }, ColLocked, "?"},
    {"LockUnknownHigh", 1, [](RecordingFields& s) { s.LockFlag = 255; }, ColLocked, "?"},
    {"TitleTrimmed", 1, [](RecordingFields& s) { s.Title = "  News\t"; }, ColTitle, "News"},
    {"TitleSpacesOnly", 1, [](RecordingFields& s) { s.Title = "     "; }, ColTitle, ""},
    {"TitleInnerBytesStay", 1, [](RecordingFields& s) { s.Title = "\x01 Late  Show\x1F "; }, ColTitle, "Late  Show"},
    {"TitleInnerControlStays", 1, [](RecordingFields& s) { s.Title = "A\tB"; }, ColTitle, "A\tB"},
    {"TitleFirstByteZero", 1, [](RecordingFields& s) { s.Title = std::string("\0Hidden", 7); }, ColTitle, ""},
    {"TitleAllSixtyFourBytes", 1, [](RecordingFields& s) { s.Title = Title64('W'); }, ColTitle, Title64('W')},
    {"TitleSixtyFourBytesTrimmed", 1, [](RecordingFields& s) { s.Title = " " + Title64('W').substr(2) + " "; },
     ColTitle, Title64('W').substr(2)},
    {"TitleAccented", 1, [](RecordingFields& s) { s.Title = "Caf\xE9"; }, ColTitle, "Caf\xC3\xA9"},
    {"TitleEuroAndDash", 1, [](RecordingFields& s) { s.Title = "\x80 \x96"; }, ColTitle, "\xE2\x82\xAC \xE2\x80\x93"},
    {"TitleHighBytesAreNotBlank", 1, [](RecordingFields& s) { s.Title = "\xA0X\xA0"; }, ColTitle, "\xC2\xA0X\xC2\xA0"},
    {"TitleUndefinedBytesKept", 1, [](RecordingFields& s) { s.Title = "\x81\x8D\x8F\x90\x9D"; }, ColTitle,
     "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
    {"Name", 1, Unchanged, ColName, "?"},
    {"Mode", 1, Unchanged, ColMode, "?"},
    {"Size", 1, Unchanged, ColSize, "?"},
    {"Length", 1, Unchanged, ColLength, "?"},
    {"TickColumnEmpty", 1, Unchanged, ColTick, ""},
};

// The empty prefix and the name generator make each test read as GiveTheirText/<case name>, so
// every case's Name must be a unique, valid identifier.
INSTANTIATE_TEST_SUITE_P(, RowTextCases, ::testing::ValuesIn(TextCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(RowPresentation, RowDependsOnlyOnItsOwnDescriptor)
{
    RecordingFields fields;
    // Commas chain the assignments into one statement per line, and every field the row shows is
    // set explicitly.
    fields.Year = 2010, fields.Month = 7, fields.Day = 22, fields.Hour = 20, fields.Minute = 15;
    fields.SourceCode = 129, fields.Title = "Odd", fields.GenreCode = 3, fields.LockFlag = 7;
    const TRecordingDesc odd = MakeDescriptor(fields);
    // Lock flag 7 is neither 0 nor 1, so it shows "?", and row number 2 is padded to "02".
    const RowTexts expected = {"", "02", "2010/07/22", "20:15:00", "L2", "?", "Odd", "03", "?", "?", "?", "?"};
    // What came before must not leak into a row, whatever it was.
    for (const std::uint8_t before : {0, 1, 7}) {
        const TRecordingDesc previous = Described([&](RecordingFields& s) { s.LockFlag = before; });
        SCOPED_TRACE(int {before});
        (void)FormatRow(1, previous);
        EXPECT_EQ(FormatRow(2, odd), expected);
    }
}

} // namespace
