#pragma once

#include <string>
#include <string_view>

void AppendUtf8(std::string& text, char32_t codePoint);

bool IsValidUtf8(std::string_view text);

// The first character of valid UTF-8 text; empty when text is empty or does
// not begin with a well-formed character.
std::string_view FirstUtf8Character(std::string_view text);

// How many characters (code points) valid UTF-8 text holds.
std::size_t Utf8Length(std::string_view text);
