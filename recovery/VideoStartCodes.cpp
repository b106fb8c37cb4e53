#include "VideoStartCodes.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace video {
namespace {

bool IsSlice(std::uint8_t code) { return code >= 0x01 && code <= LastSliceCode; }

// Ends a picture: its bottom row, or the lower field's. Where the size is
// unknown, rows seen in the piece so far are a floor to the picture's, and
// it is one of the heights a DVD's pictures have: 576, 480, 288 or 240
// lines, as frames or as fields.
bool LastRow(std::uint8_t code, unsigned rows, unsigned seenRows)
{
    if (!IsSlice(code))
        return false;
    if (rows != 0)
        return code == rows || code == (rows + 1) / 2;
    constexpr std::array<std::uint8_t, 6> DvdLastRows {8, 9, 15, 18, 30, 36};
    return code >= (seenRows + 1) / 2 && std::find(DvdLastRows.begin(), DvdLastRows.end(), code) != DvdLastRows.end();
}

} // namespace

namespace {

bool StartCodeAt(const unsigned char* data, std::size_t at)
{
    return data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1;
}

#if defined(__SSE2__)
// Bit k set where a start code begins at at + k: sixteen places a step.
unsigned StartCodeMask(const unsigned char* data, std::size_t at)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
    const __m128i third = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 2));
    const __m128i hits = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(first, zero), _mm_cmpeq_epi8(second, zero)),
                                       _mm_cmpeq_epi8(third, one));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
#endif

#if defined(__x86_64__)
// Sixty-two places a step where the processor can: one look at 64 bytes
// marks the zeros and ones, and a code begins where a zero, a zero and a
// one follow each other. Each loop lives in its own function, as code for
// a wider instruction set cannot be inlined into the rest. They return how
// far they looked, or where they found one.
constexpr std::size_t WideStep = 62;

__attribute__((target("avx2"))) std::uint64_t Bits(__m256i hits)
{
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
}

__attribute__((target("avx2"))) std::uint64_t WideMask(const unsigned char* data)
{
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi8(1);
    const std::uint64_t zeros = Bits(_mm256_cmpeq_epi8(low, zero)) | Bits(_mm256_cmpeq_epi8(high, zero)) << 32;
    // Two zeros in a row are rare in coded pictures; most steps end here.
    const std::uint64_t pairs = zeros & zeros >> 1;
    if (pairs == 0)
        return 0;
    const std::uint64_t ones = Bits(_mm256_cmpeq_epi8(low, one)) | Bits(_mm256_cmpeq_epi8(high, one)) << 32;
    return pairs & ones >> 2;
}

__attribute__((target("avx2"))) std::size_t WideFirst(const unsigned char* data, std::size_t size, bool& found)
{
    std::size_t at = 0;
    for (; at + 64 <= size; at += WideStep) {
        if (const std::uint64_t mask = WideMask(data + at); mask != 0) {
            found = true;
            return at + static_cast<std::size_t>(__builtin_ctzll(mask));
        }
    }
    return at;
}

// Static initialisers may run before the processor's features are read.
const bool Wide = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

// Where the first start code whose code byte lies in the data begins, or
// size when there is none. Codes may begin at 0 .. size - 4.
std::size_t FirstStartCode(const unsigned char* data, std::size_t size)
{
    std::size_t at = 0;
#if defined(__x86_64__)
    if (Wide) {
        bool found = false;
        at = WideFirst(data, size, found);
        if (found)
            return at + 4 <= size ? at : size;
    }
#endif
#if defined(__SSE2__)
    for (; at + 18 <= size; at += 16) {
        if (const unsigned mask = StartCodeMask(data, at); mask != 0) {
            const std::size_t found = at + static_cast<std::size_t>(__builtin_ctz(mask));
            return found + 4 <= size ? found : size;
        }
    }
#endif
    for (; at + 4 <= size; ++at)
        if (StartCodeAt(data, at))
            return at;
    return size;
}

} // namespace

CodesSeen ReadStartCodes(std::span<const std::byte> bytes)
{
    // Hopping from one code to the next reads each byte about once; a hop
    // of three past a code's start skips only places that begin 00 01 or
    // 01, where no code can begin.
    CodesSeen seen;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t at = 0;
    while (at + 4 <= size) {
        const std::size_t found = FirstStartCode(data + at, size - at);
        if (found == size - at)
            break;
        const std::uint8_t code = data[at + found + 3];
        if (!seen.Codes.HasFirst) {
            seen.Codes.HasFirst = true;
            seen.Codes.First = code;
        }
        seen.Codes.HasLast = true;
        seen.Codes.Last = code;
        if (code == PictureCode)
            ++seen.Pictures;
        at += found + 3;
    }
    return seen;
}

StartCodes FindStartCodes(std::span<const std::byte> bytes) { return ReadStartCodes(bytes).Codes; }

StartCodes FindStartCodesAfter(std::span<const std::byte> previous, std::span<const std::byte> bytes)
{
    StartCodes codes = FindStartCodes(bytes);
    if (previous.size() > 3)
        previous = previous.last(3);
    // A code begun there leaves 00, 00 00 or 00 00 01 at its end.
    if (previous.empty() || static_cast<std::uint8_t>(previous.back()) > 1)
        return codes;
    std::byte joint[6] {};
    const std::size_t head = std::min<std::size_t>(bytes.size(), 3);
    std::memcpy(joint, previous.data(), previous.size());
    std::memcpy(joint + previous.size(), bytes.data(), head);
    const std::size_t size = previous.size() + head;
    // Only codes whose code byte lies in bytes, found nowhere else.
    for (std::size_t at = 0; at + 3 < size; ++at) {
        if (at + 3 < previous.size())
            continue;
        if (joint[at] == std::byte {0} && joint[at + 1] == std::byte {0} && joint[at + 2] == std::byte {1}) {
            if (at >= previous.size())
                break; // wholly in bytes: already found
            if (!codes.HasLast) {
                codes.HasLast = true;
                codes.Last = static_cast<std::uint8_t>(joint[at + 3]);
            }
            codes.HasFirst = true;
            codes.First = static_cast<std::uint8_t>(joint[at + 3]);
            break;
        }
    }
    return codes;
}

bool CodesContinue(std::uint8_t last, std::uint8_t first, unsigned rows, unsigned seenRows)
{
    if (IsSlice(first)) {
        if (IsSlice(last))
            return first == last || first == last + 1;
        // A picture's first slice follows its header and extensions.
        return first == 1 && (last == PictureCode || last == ExtensionCode || last == UserDataCode);
    }
    if (first == PictureCode || first == SequenceCode || first == GroupCode || first == SequenceEndCode)
        return !IsSlice(last) || LastRow(last, rows, seenRows);
    // Extensions and user data belong to the headers before them, never to
    // a picture's slices.
    if (first == ExtensionCode || first == UserDataCode)
        return !IsSlice(last);
    return true;
}

bool WithinPicture(std::uint8_t last, std::uint8_t first)
{
    if (!IsSlice(first))
        return false;
    return IsSlice(last) ? first == last + 1 : first == 1;
}

bool PictureUnfinished(std::uint8_t last, unsigned rows)
{
    return last == PictureCode || (IsSlice(last) && (rows == 0 || !LastRow(last, rows, 0)));
}

} // namespace video
