#pragma once

#include <cstdint>
#include <string>

// Smaller images cannot hold a recorder's catalogue (one mapped window is
// 33554432 bytes; this is a little more).
inline constexpr std::uint64_t MinImageSize = 35000000;

// True when path names something that exists and is not a directory.
bool NamesExistingFile(const std::string& path);

std::string OpenedLine(const std::string& path);
std::string FoundLine(std::int32_t recordingCount);
