#pragma once

#include "RowTexts.h"

#include <cstddef>
#include <string>
#include <string_view>

// How the recordings' files are named: by number alone, or by what the
// recorder's catalogue says of the recording when an entry points at it.
enum class FileNames { Numbered, Catalogue };

// The longest file name written, in bytes: below every common file
// system's limit of 255, with room for " part 12.mpg.part".
inline constexpr std::size_t LongestStem = 200;

// name made safe for every file system a user may write to: no '/' or
// backslash, no control characters, none of the characters FAT and NTFS
// refuse (" * : < > ? |), valid UTF-8, no trailing dots or spaces, and at
// most maxBytes bytes, cut between characters.
std::string SafeFileName(std::string_view name, std::size_t maxBytes = LongestStem);

// "NNN YYYY-MM-DD HH.MM Title" from an entry's grid row: number, date, time
// and title as the grid shows them. Safe as a file name.
std::string CatalogueStem(const RowTexts& row);
