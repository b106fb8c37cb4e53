#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The user's decimal and thousands separators, one character each (UTF-8).
struct NumberSeparators {
    std::string Decimal = ".";
    std::string Thousands = ",";
};

// Reads the separators of the user's locale (LC_ALL, LC_NUMERIC, LANG).
// Meant to be called once at program start.
NumberSeparators ReadLocaleSeparators();

// Builds separators from the locale's own texts: the first character of
// each, or the default where a text has none.
NumberSeparators SeparatorsFromLocaleTexts(std::string_view decimal, std::string_view thousands);

// value in decimal with a separator between groups of three digits.
std::string GroupThousands(std::uint64_t value, std::string_view separator);
