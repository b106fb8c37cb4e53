#pragma once

#include "NumberSeparators.h"

#include <cstdint>
#include <string>

// "0.13": gigabytes of 2^30 bytes, rounded half up to two decimals, with
// the user's separators.
std::string FormatGigabytes(std::uint64_t bytes, const NumberSeparators& separators);

// "File size: 0.13 GB (134,217,728 bytes)": the gigabytes as above, then
// the exact count.
std::string FormatSizeLine(std::uint64_t bytes, const NumberSeparators& separators);
