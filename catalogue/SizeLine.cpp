/*
 * Writes image sizes as gigabytes of 2^30 bytes with two decimals, followed by the exact byte
 * count. Both parts are grouped with the user's separators.
 */
#include "SizeLine.h"

#include <string>

std::string FormatGigabytes(std::uint64_t bytes, const NumberSeparators& separators)
{
    // Exact integer arithmetic: printf's "%.2f" would round exact ties such
    // as 0.125 to even.
    constexpr unsigned Shift = 30; // a gigabyte here is 2^30 bytes
    constexpr std::uint64_t Remainder = (std::uint64_t {1} << Shift) - 1;
    // Rounds the remainder to hundredths, half up. For 134217728 bytes (2^27): 2^27*100 + 2^29 =
    // 13958643712, and shifting right by 30 gives exactly 13, which prints as 0.13. A fraction of
    // .995 or more gives 100, which the next line carries into the whole gigabytes.
    const std::uint64_t roundedFraction = ((bytes & Remainder) * 100 + (std::uint64_t {1} << (Shift - 1))) >> Shift;
    const std::uint64_t hundredths = (bytes >> Shift) * 100 + roundedFraction;
    const char fraction[] = {static_cast<char>('0' + hundredths % 100 / 10), static_cast<char>('0' + hundredths % 10)};
    return GroupThousands(hundredths / 100, separators.Thousands) + separators.Decimal + std::string(fraction, 2);
}

std::string FormatSizeLine(std::uint64_t bytes, const NumberSeparators& separators)
{
    return "File size: " + FormatGigabytes(bytes, separators) + " GB (" + GroupThousands(bytes, separators.Thousands)
        + " bytes)";
}
