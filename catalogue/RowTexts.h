#pragma once

#include <array>
#include <string>
#include <string_view>

// The recording grid's columns, left to right.
enum GridColumn : int {
    ColTick,
    ColIndex,
    ColDate,
    ColTime,
    ColSource,
    ColName,
    ColTitle,
    ColGenre,
    ColLocked,
    ColMode,
    ColSize,
    ColLength,
    GridColumnCount
};

inline constexpr std::array<std::string_view, GridColumnCount> ColumnTitles = {
    " X", "Index", "Date", "Time", "Source", "Name", "Title", "Genre", "Locked", "Mode", "Size", "Length",
};

// The texts of one grid row, indexed by GridColumn, all UTF-8. The tick
// column never has text.
using RowTexts = std::array<std::string, GridColumnCount>;
