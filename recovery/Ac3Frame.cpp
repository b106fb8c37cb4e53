#include "Ac3Frame.h"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

constexpr unsigned Generator = 0x18005;

// x^power modulo the generator.
constexpr std::uint16_t PowerOfX(unsigned power)
{
    unsigned value = 1;
    for (unsigned i = 0; i < power; ++i) {
        value <<= 1;
        if ((value & 0x10000) != 0)
            value ^= Generator;
    }
    return static_cast<std::uint16_t>(value);
}

// The register is a polynomial modulo the generator; n zero bytes multiply
// it by x^(8n). Products take sixteen steps.
std::uint16_t MultiplyModulo(std::uint16_t a, std::uint16_t b)
{
    unsigned product = 0;
    for (int bit = 15; bit >= 0; --bit) {
        product <<= 1;
        if ((product & 0x10000) != 0)
            product ^= Generator;
        if (((b >> bit) & 1) != 0)
            product ^= a;
    }
    return static_cast<std::uint16_t>(product);
}

// x^(8n) for every length a frame can have.
constexpr std::size_t ZeroRunsKept = MaxFrameBytes + 1;
constexpr std::array<std::uint16_t, ZeroRunsKept> MakeZeroRuns()
{
    std::array<std::uint16_t, ZeroRunsKept> runs {};
    unsigned value = 1;
    for (std::size_t n = 0; n < runs.size(); ++n) {
        runs[n] = static_cast<std::uint16_t>(value);
        for (int bit = 0; bit < 8; ++bit) {
            value <<= 1;
            if ((value & 0x10000) != 0)
                value ^= Generator;
        }
    }
    return runs;
}

constexpr std::array<std::uint16_t, ZeroRunsKept> ZeroRuns = MakeZeroRuns();

#if defined(__x86_64__)
template <unsigned Power>
constexpr long long FoldFactor = PowerOfX(Power);

#define KELVARO_FOLDING __attribute__((target("pclmul,ssse3")))

// Bytes in reading order are the polynomial's highest terms first.
KELVARO_FOLDING __m128i Reversed(__m128i bytes)
{
    return _mm_shuffle_epi8(bytes, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

KELVARO_FOLDING __m128i Block(const std::uint8_t* data)
{
    return Reversed(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)));
}

KELVARO_FOLDING __m128i Fold(__m128i value, __m128i factors)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(value, factors, 0x11), _mm_clmulepi64_si128(value, factors, 0x00));
}

// Long runs are folded sixteen bytes at a time with carry-less products:
// the bytes seen so far stand for a 128-bit polynomial V of the same
// remainder, and the next block B makes it V * x^128 + B, where the upper
// and lower halves of V are carried down by x^192 and x^128 modulo the
// generator. Four such sums run side by side and are folded into one at
// the end; its remainder comes from the table, byte by byte.
KELVARO_FOLDING unsigned Folded(unsigned crc, const std::uint8_t* data, std::size_t size)
{
    const __m128i by128 = _mm_set_epi64x(FoldFactor<192>, FoldFactor<128>);
    const __m128i by256 = _mm_set_epi64x(FoldFactor<320>, FoldFactor<256>);
    const __m128i by384 = _mm_set_epi64x(FoldFactor<448>, FoldFactor<384>);
    const __m128i by512 = _mm_set_epi64x(FoldFactor<576>, FoldFactor<512>);

    // A register to start from is the same as those bits added to the
    // first two bytes.
    __m128i lane0 = _mm_xor_si128(Block(data), _mm_set_epi64x(static_cast<long long>(std::uint64_t {crc} << 48), 0));
    __m128i lane1 = Block(data + 16);
    __m128i lane2 = Block(data + 32);
    __m128i lane3 = Block(data + 48);
    std::size_t at = 64;
    for (; at + 64 <= size; at += 64) {
        lane0 = _mm_xor_si128(Fold(lane0, by512), Block(data + at));
        lane1 = _mm_xor_si128(Fold(lane1, by512), Block(data + at + 16));
        lane2 = _mm_xor_si128(Fold(lane2, by512), Block(data + at + 32));
        lane3 = _mm_xor_si128(Fold(lane3, by512), Block(data + at + 48));
    }
    __m128i value = _mm_xor_si128(_mm_xor_si128(Fold(lane0, by384), Fold(lane1, by256)),
                                  _mm_xor_si128(Fold(lane2, by128), lane3));
    for (; at + 16 <= size; at += 16)
        value = _mm_xor_si128(Fold(value, by128), Block(data + at));
    alignas(16) std::uint8_t bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), Reversed(value));
    return Bytewise(Bytewise(0, bytes, sizeof bytes), data + at, size - at);
}

#undef KELVARO_FOLDING

// Static initialisers may run before the processor's features are read.
const bool CanFold = (__builtin_cpu_init(), __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3"));
#endif

} // namespace

namespace detail {

std::uint16_t TableCrc(std::uint16_t crc, std::span<const std::byte> bytes)
{
    return static_cast<std::uint16_t>(Bytewise(crc, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

} // namespace detail

std::uint16_t Crc(std::uint16_t crc, std::span<const std::byte> bytes)
{
#if defined(__x86_64__)
    if (CanFold && bytes.size() >= 64)
        return static_cast<std::uint16_t>(Folded(crc, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
#endif
    return detail::TableCrc(crc, bytes);
}

std::uint16_t Shift(std::uint16_t crc, std::size_t length)
{
    for (; length >= ZeroRunsKept && crc != 0; length -= ZeroRunsKept - 1)
        crc = MultiplyModulo(crc, ZeroRuns[ZeroRunsKept - 1]);
    return crc == 0 ? crc : MultiplyModulo(crc, ZeroRuns[length]);
}

std::uint16_t WholeFrameCrc(std::uint16_t frameBytes)
{
    const std::byte sync[2] = {std::byte {0x0B}, std::byte {0x77}};
    return Shift(Crc(0, sync), frameBytes < 2 ? 0 : frameBytes - 2u);
}

} // namespace ac3
