// The floor the lister's speed is measured against: the same catalogue walk
// and the same rows, written with nothing but mmap and printf, the way a
// small C program would. It trusts the image (no bounds checks past the
// mapping's size, no fault handling) and is not product code.
//
//   bare_walk [--format text|tsv|csv|json] IMAGE
//
// Its output is the lister's in the C locale, byte for byte, on any image
// whose catalogue can be walked to its end; the speed benchmark checks that
// before timing.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum Format { Text, Tsv, Csv, Json };

const unsigned char* Image;
std::uint64_t ImageSize;

// Reads a big-endian 16-bit value, so bytes 0x12 0x34 give 0x1234; nothing is checked against
// ImageSize.
unsigned Load16(std::uint64_t offset) { return Image[offset] << 8 | Image[offset + 1]; }

std::uint32_t Load32(std::uint64_t offset)
{
    // The first byte is widened to uint32_t before its shift by 24, so a byte of 0x80 or more does
    // not land in int's sign bit.
    return static_cast<std::uint32_t>(Image[offset]) << 24 | Image[offset + 1] << 16 | Image[offset + 2] << 8
        | Image[offset + 3];
}

// Windows-1252's characters for 0x80 to 0x9F; the five it leaves undefined
// keep their value.
const unsigned short High1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Encodes one code point as UTF-8 and returns the byte after it. Three bytes are enough for
// anything a single byte, High1252 or U+FFFD gives; for example, 0x20AC becomes E2 82 AC.
char* PutUtf8(char* out, unsigned code)
{
    if (code < 0x80) {
        *out++ = static_cast<char>(code);
    } else if (code < 0x800) {
        *out++ = static_cast<char>(0xC0 | code >> 6);
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out++ = static_cast<char>(0xE0 | code >> 12);
        *out++ = static_cast<char>(0x80 | (code >> 6 & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

// The title as UTF-8 into out (at least 64 * 3 + 1 bytes); returns its
// length in characters. forTerminal shows control characters as U+FFFD.
int Title(const unsigned char* descriptor, char* out, bool forTerminal)
{
    // The title is the 64 bytes from descriptor byte 24, ending at the first zero byte, or after
    // all 64 if there is none.
    const unsigned char* begin = descriptor + 24;
    const unsigned char* end = static_cast<const unsigned char*>(std::memchr(begin, 0, 64));
    if (end == nullptr)
        end = begin + 64;
    // Bytes up to 32 are trimmed from both ends, so a title that is all blanks comes out empty
    // with length 0.
    while (begin < end && *begin <= 32)
        ++begin;
    while (end > begin && end[-1] <= 32)
        --end;
    int characters = 0;
    for (const unsigned char* byte = begin; byte < end; ++byte, ++characters) {
        // Only 0x80 to 0x9F go through the table, and every other byte is its own code point. One
        // byte is one character, which is why characters counts bytes.
        unsigned code = *byte >= 0x80 && *byte < 0xA0 ? High1252[*byte - 0x80] : *byte;
        // The test comes after mapping, so 0x81, which the table keeps, becomes U+FFFD, while
        // 0x80, mapped to U+20AC, stays.
        if (forTerminal && (code < 0x20 || (code >= 0x7F && code < 0xA0)))
            code = 0xFFFD;
        out = PutUtf8(out, code);
    }
    *out = '\0';
    // Returns characters, not bytes, so the text listing pads by what is shown: "Café" returns 4
    // though it fills 5 bytes.
    return characters;
}

// The name of a recording's input, or its number as "%.2u"; each number is
// written once.
const char* Source(unsigned code)
{
    static const char* const Names[] = {"L1/AV2", "L2", "L3", "DV"};
    // Static, so each code is formatted only the first time it is asked for. Zero-initialised, so
    // an empty first character marks an entry not yet written.
    static char numbers[256][4];
    if (code >= 128 && code <= 131)
        return Names[code - 128];
    if (numbers[code][0] == '\0')
        std::snprintf(numbers[code], sizeof numbers[code], "%.2u", code);
    return numbers[code];
}

// Maps 0 and 1 to their letters; any other value shows as "?".
const char* Locked(unsigned flag) { return flag == 0 ? "O" : flag == 1 ? "x" : "?"; }

int Max(int a, int b) { return a > b ? a : b; }

int Digits(unsigned value)
{
    int digits = 1;
    for (; value >= 10; value /= 10)
        ++digits;
    return digits;
}

// Characters of "%.2u".
int TwoDigitsLength(unsigned value) { return Max(Digits(value), 2); }

// The printed width of year/month/day: year digits plus two fields of at least two digits plus two
// slashes. A year of 2024 with month 3 and day 7 gives 4 + 2 + 2 + 2 = 10.
int DateLength(const unsigned char* d) { return Digits(Load16(d - Image)) + TwoDigitsLength(d[2]) + TwoDigitsLength(d[3]) + 2; }

int TimeLength(const unsigned char* d) { return TwoDigitsLength(d[4]) + TwoDigitsLength(d[5]) + TwoDigitsLength(d[6]) + 2; }

// Hands every descriptor of the catalogue, in order, to visit until it
// returns false.
template <typename Visit> void Walk(Visit visit)
{
    // The 16-bit value at byte 2106, times 2048, is the offset of a table of 8-byte entries.
    const std::uint64_t table = Load16(2106) * 2048ull;
    int number = 0;
    for (std::uint64_t entry = table; Load32(entry) != 0; entry += 8) {
        // Each entry's first 32 bits name a 2048-byte block holding up to 16 descriptors of 128
        // bytes.
        const std::uint64_t block = Load32(entry) * 2048ull;
        for (int slot = 0; slot < 16; ++slot) {
            const std::uint64_t offset = block + slot * 128ull;
            // A descriptor whose first four bytes are zero ends only this block; the walk goes on
            // with the next table entry.
            if (Load32(offset) == 0)
                break;
            // Numbers run on from 1 across blocks. Returning false leaves both loops at once.
            if (!visit(++number, Image + offset, offset))
                return;
        }
    }
}

// Recurses on the thousands first: 1234567 prints 1, then ,234, then ,567, with lower groups
// zero-padded to three digits.
void PrintGrouped(std::uint64_t value)
{
    if (value >= 1000) {
        PrintGrouped(value / 1000);
        std::printf(",%03u", static_cast<unsigned>(value % 1000));
    } else {
        std::printf("%u", static_cast<unsigned>(value));
    }
}

int ListText(const char* path)
{
    std::printf("Opened file : %s\n", path);
    // Gives hundredths of a GiB, rounded half up. Whole GiB and the remainder are scaled apart so
    // that multiplying by 100 cannot overflow, and 2^29 is half a GiB. For example, 1.5 GiB gives
    // 100 + 50 = 150, printed as 1.50 GB.
    const std::uint64_t hundredths = ((ImageSize >> 30) * 100) + (((ImageSize & ((1ull << 30) - 1)) * 100 + (1ull << 29)) >> 30);
    std::printf("File size: ");
    PrintGrouped(hundredths / 100);
    std::printf(".%02u GB (", static_cast<unsigned>(hundredths % 100));
    PrintGrouped(ImageSize);
    std::printf(" bytes)\n");

    // Column widths come from the first thousand rows, as the lister's do.
    int index = 5, date = 4, time = 4, source = 6, title = 5;
    Walk([&](int number, const unsigned char* d, std::uint64_t) {
        char text[64 * 3 + 1];
        // Each width starts at its header's length and only grows.
        index = Max(index, TwoDigitsLength(static_cast<unsigned>(number)));
        date = Max(date, DateLength(d));
        time = Max(time, TimeLength(d));
        source = Max(source, static_cast<int>(std::strlen(Source(d[23]))));
        title = Max(title, Title(d, text, true));
        // Stops after row 1000, so later rows that are wider stick out past their column.
        return number < 1000;
    });
    std::printf("%-*s  %-*s  %-*s  %-*s  Name  %-*s  Genre  Locked  Mode  Size  Length\n", index, "Index", date, "Date",
                time, "Time", source, "Source", title, "Title");
    // Holds the last number seen, and stays 0 on an empty catalogue.
    int count = 0;
    Walk([&](int number, const unsigned char* d, std::uint64_t) {
        char text[64 * 3 + 1];
        const int titleLength = Title(d, text, true);
        // Date and time are built from several conversions, so their padding is added by hand with
        // %*s and an empty string; Max keeps that pad from going negative.
        std::printf("%-*.2d  %u/%.2u/%.2u%*s  %.2u:%.2u:%.2u%*s  %-*s  ?     %s%*s  %-5.2u  %-6s  ?     ?     ?\n", index,
                    number, Load16(d - Image), d[2], d[3], Max(date - DateLength(d), 0), "", d[4], d[5], d[6],
                    Max(time - TimeLength(d), 0), "", source, Source(d[23]), text, Max(title - titleLength, 0),
                    "", d[91], Locked(d[90]));
        count = number;
        return true;
    });
    std::printf("Found %d recordings.\n", count);
    return 0;
}

// Tab- or comma-separated; only a title can hold a character that needs care.
int ListSeparated(Format format)
{
    // Only the separator and the line end differ between the two formats.
    const char* const row = format == Tsv ? "%.2d\t%u/%.2u/%.2u\t%.2u:%.2u:%.2u\t%s\t?\t%s\t%.2u\t%s\t?\t?\t?\n"
                                          : "%.2d,%u/%.2u/%.2u,%.2u:%.2u:%.2u,%s,?,%s,%.2u,%s,?,?,?\r\n";
    std::printf(format == Tsv ? "Index\tDate\tTime\tSource\tName\tTitle\tGenre\tLocked\tMode\tSize\tLength\n"
                              : "Index,Date,Time,Source,Name,Title,Genre,Locked,Mode,Size,Length\r\n");
    Walk([&](int number, const unsigned char* d, std::uint64_t) {
        char text[64 * 3 + 1], field[64 * 3 * 2 + 3];
        Title(d, text, false);
        char* out = field;
        // TSV has no quoting, so tab, LF, CR and backslash become two-character escapes; field
        // holds twice the longest title.
        if (format == Tsv) {
            for (const char* c = text; *c; ++c) {
                const char* escape = *c == '\t' ? "\\t" : *c == '\n' ? "\\n" : *c == '\r' ? "\\r" : *c == '\\' ? "\\\\" : nullptr;
                if (escape) {
                    *out++ = escape[0];
                    *out++ = escape[1];
                } else {
                    *out++ = *c;
                }
            }
        } else if (std::strpbrk(text, ",\"\r\n") != nullptr) {
            *out++ = '"';
            // CSV quotes only when one of those four characters appears, doubling each quote
            // inside: a"b becomes "a""b".
            for (const char* c = text; *c; ++c) {
                if (*c == '"')
                    *out++ = '"';
                *out++ = *c;
            }
            *out++ = '"';
        } else {
            // strcpy returns field, so out lands on the copied title's terminator.
            out = std::strcpy(field, text) + std::strlen(text);
        }
        *out = '\0';
        std::printf(row, number, Load16(d - Image), d[2], d[3], d[4], d[5], d[6], Source(d[23]), field, d[91],
                    Locked(d[90]));
        return true;
    });
    return 0;
}

// text as a JSON string into out (at least 6 * strlen(text) + 3 bytes).
void JsonString(const char* text, char* out)
{
    *out++ = '"';
    // Read as unsigned so the bytes of UTF-8 sequences compare above 0x20 and pass through
    // unchanged.
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
        const char* escape = *c == '"' ? "\\\"" : *c == '\\' ? "\\\\" : *c == '\b' ? "\\b" : *c == '\f' ? "\\f"
            : *c == '\n' ? "\\n" : *c == '\r' ? "\\r" : *c == '\t' ? "\\t" : nullptr;
        if (escape)
            out = std::strcpy(out, escape) + 2;
        else if (*c < 0x20)
            out += std::sprintf(out, "\\u%04x", *c);
        else
            *out++ = static_cast<char>(*c);
    }
    *out++ = '"';
    *out = '\0';
}

int ListJson(const char* path)
{
    // Sized for a 4096-byte path at six bytes per byte plus quotes and terminator; being static
    // keeps it off the stack.
    static char file[6 * 4096 + 3];
    JsonString(path, file);
    // The benchmark runs both programs in a locale whose titles are Windows-1252.
    std::printf("{\"file\":%s,\"bytes\":%llu,\"codepage\":1252,\"recordings\":[", file,
                static_cast<unsigned long long>(ImageSize));
    // The first object is preceded by "\n" and each later one by ",\n", so the array has no
    // leading comma.
    Walk([&](int number, const unsigned char* d, std::uint64_t offset) {
        char text[64 * 3 + 1], title[6 * 64 * 3 + 3], raw[2 * 128 + 1];
        Title(d, text, false);
        JsonString(text, title);
        // Lists all 128 descriptor bytes as lowercase hex, two characters each, with the
        // terminator at 256.
        for (int i = 0; i < 128; ++i) {
            raw[2 * i] = "0123456789abcdef"[d[i] >> 4];
            raw[2 * i + 1] = "0123456789abcdef"[d[i] & 0xF];
        }
        raw[256] = '\0';
        std::printf("%s{\"index\":\"%.2d\",\"date\":\"%u/%.2u/%.2u\",\"time\":\"%.2u:%.2u:%.2u\",\"source\":\"%s\","
                    "\"name\":\"?\",\"title\":%s,\"genre\":\"%.2u\",\"locked\":\"%s\",\"mode\":\"?\",\"size\":\"?\","
                    "\"length\":\"?\",\"offset\":%llu,\"raw\":\"%s\"}",
                    number > 1 ? ",\n" : "\n", number, Load16(d - Image), d[2], d[3], d[4], d[5], d[6],
                    Source(d[23]), title, d[91], Locked(d[90]), static_cast<unsigned long long>(offset), raw);
        return true;
    });
    std::printf("\n]}\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Format format = Text;
    // Only the exact form "--format NAME IMAGE" picks a format; an unrecognised NAME leaves Text.
    if (argc == 4 && std::strcmp(argv[1], "--format") == 0) {
        const char* const names[] = {"text", "tsv", "csv", "json"};
        for (int i = 0; i < 4; ++i)
            if (std::strcmp(argv[2], names[i]) == 0)
                format = static_cast<Format>(i);
    } else if (argc != 2) {
        std::fprintf(stderr, "usage: bare_walk [--format text|tsv|csv|json] IMAGE\n");
        // 64 is EX_USAGE from sysexits.h.
        return 64;
    }
    // The image is the last argument in both accepted forms.
    const char* path = argv[argc - 1];
    const int fd = open(path, O_RDONLY);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0) {
        std::fprintf(stderr, "File not found !\n");
        return 1;
    }
    ImageSize = static_cast<std::uint64_t>(status.st_size);
    // An empty file cannot be mapped with length 0, so it ends here with status 3.
    void* view = mmap(nullptr, ImageSize, PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        std::fprintf(stderr, "Image read error\n");
        return 3;
    }
    Image = static_cast<const unsigned char*>(view);
    switch (format) {
    case Tsv:
    case Csv:
        return ListSeparated(format);
    case Json:
        return ListJson(path);
    case Text:
        break;
    }
    return ListText(path);
}
