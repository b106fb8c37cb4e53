#pragma once

#include "NumberSeparators.h"

#include <cstdint>
#include <string>

// "File size: 0.13 GB (134,217,728 bytes)": gigabytes of 2^30 bytes, rounded
// half up to two decimals, then the exact count.
std::string FormatSizeLine(std::uint64_t bytes, const NumberSeparators& separators);
