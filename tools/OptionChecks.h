#pragma once

#include "AnsiCodePage.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

// Checks of the programs' options that say what is wrong in the user's
// words, the same way in every program, instead of the parser's own.

// One of names, any case; what says what the option chooses, for the
// message: unknown format "xml"; use text or json.
inline CLI::Validator OneOf(std::string what, std::initializer_list<std::string_view> names)
{
    std::vector<std::string> choices(names.begin(), names.end());
    return CLI::Validator(
        [what, choices](std::string& value) -> std::string {
            std::transform(value.begin(), value.end(), value.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (std::find(choices.begin(), choices.end(), value) != choices.end())
                return {};
            std::string list;
            for (std::size_t i = 0; i < choices.size(); ++i)
                list += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
            return "unknown " + what + " \"" + value + "\"; use " + list;
        },
        "", what);
}

// A code page the titles may be read in.
inline CLI::Validator CodePageNumber()
{
    return CLI::Validator(
        [](std::string& value) -> std::string {
            int number = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
            if (error == std::errc() && end == value.data() + value.size() && IsAnsiCodePage(number))
                return {};
            return "unknown code page \"" + value + "\"; use 874, 932, 936, 949, 950 or 1250 to 1258";
        },
        "", "codepage");
}
