#pragma once

#include "RecordingDesc.h"
#include "RowTexts.h"

#include <cstdint>
#include <string>

// The name of a recording's input, or its number.
std::string SourceName(std::uint8_t sourceCode);

// The title bytes up to the first zero, without the spaces and control
// characters around them, as UTF-8.
std::string DecodeTitle(const TRecordingDesc& descriptor);

// The texts of the grid row for the recording numbered number. Pure: the
// same arguments always give the same row.
RowTexts FormatRow(std::int32_t number, const TRecordingDesc& descriptor);
