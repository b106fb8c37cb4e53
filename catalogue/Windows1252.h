#pragma once

#include <cstdint>
#include <span>
#include <string>

// Recorder texts are 8-bit text in the Windows-1252 code page. The result is
// always valid UTF-8 and has one character for every byte: the five bytes
// the code page leaves undefined become U+0081, U+008D, U+008F, U+0090 and
// U+009D, as the Windows conversion makes them.
std::string DecodeWindows1252(std::span<const std::uint8_t> bytes);
