#include "Ac3Frame.h"

#include <array>

namespace ac3 {
namespace {

using Tables = std::array<std::array<std::uint16_t, 256>, 8>;

// Eight tables let the register take eight bytes a step.
constexpr Tables MakeTables()
{
    Tables tables {};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned crc = byte << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1;
        tables[0][byte] = static_cast<std::uint16_t>(crc);
    }
    for (std::size_t k = 1; k < tables.size(); ++k)
        for (unsigned byte = 0; byte < 256; ++byte) {
            const std::uint16_t previous = tables[k - 1][byte];
            tables[k][byte] = static_cast<std::uint16_t>((previous << 8) ^ tables[0][previous >> 8]);
        }
    return tables;
}

constexpr Tables CrcTables = MakeTables();

// Frame lengths in 16-bit words at 44.1 kHz; 48 kHz takes twice the bit
// rate in kbit/s and 32 kHz three times.
constexpr std::array<std::uint16_t, 38> Words44k = {
    69,  70,  87,  88,  104, 105, 121, 122, 139, 140, 174, 175, 208,  209,  243,  244,  278,  279,  348,
    349, 417, 418, 487, 488, 557, 558, 696, 697, 835, 836, 975, 976, 1114, 1115, 1253, 1254, 1393, 1394};
constexpr std::array<std::uint16_t, 19> BitRates = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                                    192, 224, 256, 320, 384, 448, 512, 576, 640};

} // namespace

std::uint16_t FrameBytes(std::uint8_t rateAndSizeCode)
{
    const unsigned rate = rateAndSizeCode >> 6;
    const unsigned size = rateAndSizeCode & 0x3F;
    if (size >= Words44k.size())
        return 0;
    switch (rate) {
    case 0: return static_cast<std::uint16_t>(BitRates[size / 2] * 4);
    case 1: return static_cast<std::uint16_t>(Words44k[size] * 2);
    case 2: return static_cast<std::uint16_t>(BitRates[size / 2] * 6);
    default: return 0;
    }
}

namespace {

unsigned EightBytes(unsigned value, const std::uint8_t* data)
{
    return CrcTables[7][data[0] ^ (value >> 8)] ^ CrcTables[6][data[1] ^ (value & 0xFF)] ^ CrcTables[5][data[2]] ^
           CrcTables[4][data[3]] ^ CrcTables[3][data[4]] ^ CrcTables[2][data[5]] ^ CrcTables[1][data[6]] ^
           CrcTables[0][data[7]];
}

unsigned Bytewise(unsigned value, const std::uint8_t* data, std::size_t size)
{
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8)
        value = EightBytes(value, data + i);
    for (; i < size; ++i)
        value = ((value << 8) & 0xFFFF) ^ CrcTables[0][((value >> 8) ^ data[i]) & 0xFF];
    return value;
}

} // namespace

std::uint16_t Crc(std::uint16_t crc, std::span<const std::byte> bytes)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t size = bytes.size();
    if (size < 256)
        return static_cast<std::uint16_t>(Bytewise(crc, data, size));
    // Two halves at once keep the processor busy; linearity joins them.
    const std::size_t half = size / 2 & ~std::size_t {7};
    unsigned first = crc;
    unsigned second = 0;
    for (std::size_t i = 0; i < half; i += 8) {
        first = EightBytes(first, data + i);
        second = EightBytes(second, data + half + i);
    }
    second = Bytewise(second, data + 2 * half, size - 2 * half);
    return static_cast<std::uint16_t>(Shift(static_cast<std::uint16_t>(first), size - half) ^ second);
}

namespace {

// The register is a polynomial modulo the generator; a zero byte multiplies
// it by x^8. Products modulo the generator take sixteen steps.
std::uint16_t MultiplyModulo(std::uint16_t a, std::uint16_t b)
{
    unsigned product = 0;
    for (int bit = 15; bit >= 0; --bit) {
        product <<= 1;
        if ((product & 0x10000) != 0)
            product ^= 0x18005;
        if (((b >> bit) & 1) != 0)
            product ^= a;
    }
    return static_cast<std::uint16_t>(product);
}

// x^(8 * 2^i) modulo the generator: what 2^i zero bytes multiply by.
constexpr std::array<std::uint16_t, 64> MakeZeroBytePowers()
{
    std::array<std::uint16_t, 64> powers {};
    unsigned value = 0x0100; // x^8
    for (std::size_t i = 0; i < powers.size(); ++i) {
        powers[i] = static_cast<std::uint16_t>(value);
        // Square it.
        unsigned square = 0;
        for (int bit = 15; bit >= 0; --bit) {
            square <<= 1;
            if ((square & 0x10000) != 0)
                square ^= 0x18005;
            if (((value >> bit) & 1) != 0)
                square ^= value;
        }
        value = square;
    }
    return powers;
}

constexpr std::array<std::uint16_t, 64> ZeroBytePowers = MakeZeroBytePowers();

} // namespace

std::uint16_t Shift(std::uint16_t crc, std::size_t length)
{
    for (std::size_t bit = 0; length != 0 && crc != 0; ++bit, length >>= 1)
        if ((length & 1) != 0)
            crc = MultiplyModulo(crc, ZeroBytePowers[bit]);
    return crc;
}

std::uint16_t WholeFrameCrc(std::uint16_t frameBytes)
{
    const std::byte sync[2] = {std::byte {0x0B}, std::byte {0x77}};
    return Shift(Crc(0, sync), frameBytes < 2 ? 0 : frameBytes - 2u);
}

} // namespace ac3
