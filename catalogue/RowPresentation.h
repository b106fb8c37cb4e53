#pragma once

#include "RecordingDesc.h"
#include "RowTexts.h"

#include <cstdint>
#include <string>

// The name of a recording's input, or its number.
std::string SourceName(std::uint8_t sourceCode);

// The code page titles are read in, for the whole process: until a program
// chooses one, the ANSI code page of the user's locale (see AnsiCodePage.h).
// codePage must be one of AnsiCodePages.
void SetTitleCodePage(int codePage);
int TitleCodePage();

// The title bytes up to the first zero, without the spaces and control
// characters around them, as UTF-8 from the title code page.
std::string DecodeTitle(const TRecordingDesc& descriptor);

// The texts of the grid row for the recording numbered number. Depends on
// nothing but its arguments and the title code page.
RowTexts FormatRow(std::int32_t number, const TRecordingDesc& descriptor);
