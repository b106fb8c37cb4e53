/*
 * Builds lookup tables that turn 8-bit title bytes in one code page into UTF-8, and picks a code
 * page from a POSIX locale name. Build asks iconv about each single byte through Converter. A byte
 * that iconv calls incomplete is a lead byte: all 256 trail bytes after it are converted into a
 * table of their own, and the lead alone maps to U+FFFD. AnsiDecoder::For keeps finished decoders
 * in static maps under one mutex and falls back first to 1252, then to a byte-as-code-point table,
 * so each call returns a decoder that lasts for the process. Append reads the bytes in one pass
 * and prefers a defined pair over the single-byte entry.
 */
#include "AnsiCodePage.h"

#include "Utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include <iconv.h>

namespace {

using Encoded = AnsiDecoder::Encoded;
using ByteTable = AnsiDecoder::ByteTable;

// Shown in place of a lead byte that has no valid trail byte after it.
constexpr char32_t ReplacementCharacter = 0xFFFD;

// Fills the fixed three-byte form from AppendUtf8's output, clamping the length to the array.
// Every caller here passes at most U+FFFD, which needs three bytes; byte 0xE9 kept as U+00E9, for
// example, takes two.
Encoded Encode(char32_t codePoint)
{
    std::string text;
    AppendUtf8(text, codePoint);
    Encoded encoded {};
    encoded.Length = static_cast<std::uint8_t>(std::min(text.size(), encoded.Bytes.size()));
    std::copy_n(text.begin(), encoded.Length, encoded.Bytes.begin());
    return encoded;
}

// One conversion descriptor for building a page's tables.
class Converter {
public:
    explicit Converter(int codePage)
    {
        // iconv names a Windows page as "CP" plus its number, so 1251 becomes "CP1251"; output is
        // always UTF-8.
        const std::string name = "CP" + std::to_string(codePage);
        Handle_ = ::iconv_open("UTF-8", name.c_str());
    }
    ~Converter()
    {
        if (Usable())
            ::iconv_close(Handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // iconv_open reports failure as (iconv_t)-1, so the destructor and Build test for that value
    // before using the handle.
    bool Usable() const { return Handle_ != reinterpret_cast<iconv_t>(-1); }

    enum class Outcome { Character, Incomplete, Undefined };
    struct Result {
        Outcome What;
        Encoded Character;
    };

    // Converts one whole byte sequence; the converter starts afresh each time.
    Result Convert(std::span<const std::uint8_t> bytes)
    {
        ::iconv(Handle_, nullptr, nullptr, nullptr, nullptr);
        // Holds at most two bytes, a lead and a trail, which is the most that Build ever passes.
        char in[2];
        std::copy(bytes.begin(), bytes.end(), in);
        char out[16];
        char* inPointer = in;
        char* outPointer = out;
        std::size_t inLeft = bytes.size(), outLeft = sizeof out;
        const std::size_t converted = ::iconv(Handle_, &inPointer, &inLeft, &outPointer, &outLeft);
        // Saved at once because the flushing call below may overwrite errno.
        const int error = errno;
        // Some pages hold a letter back in case an accent follows; flushing
        // lets it out.
        if (converted != static_cast<std::size_t>(-1))
            ::iconv(Handle_, nullptr, nullptr, &outPointer, &outLeft);
        // EINVAL means the input ends inside a multibyte sequence, which Build treats as a lead
        // byte. Any other failure means the page does not define the sequence.
        if (converted == static_cast<std::size_t>(-1))
            return {error == EINVAL ? Outcome::Incomplete : Outcome::Undefined, {}};
        // Covers the converted bytes plus whatever the flush wrote after them.
        const std::string_view text(out, static_cast<std::size_t>(outPointer - out));
        // One character, inside the Basic Multilingual Plane, or it is not
        // something a title byte stands for.
        if (inLeft != 0 || text.empty() || !IsValidUtf8(text) || Utf8Length(text) != 1 || text.size() > 3)
            return {Outcome::Undefined, {}};
        Encoded encoded {};
        encoded.Length = static_cast<std::uint8_t>(text.size());
        std::copy(text.begin(), text.end(), encoded.Bytes.begin());
        return {Outcome::Character, encoded};
    }

private:
    iconv_t Handle_;
};

// Returns null when iconv has no converter for the page. Otherwise it fills one entry for every
// single byte and a trail table for every lead byte, making 256 to 65,792 conversions per page.
std::unique_ptr<AnsiDecoder> Build(int codePage)
{
    Converter converter(codePage);
    if (!converter.Usable())
        return nullptr;
    ByteTable singles;
    std::array<std::unique_ptr<ByteTable>, 256> pairs;
    for (unsigned lead = 0; lead < 256; ++lead) {
        const std::uint8_t single[] = {static_cast<std::uint8_t>(lead)};
        const Converter::Result result = converter.Convert(single);
        if (result.What == Converter::Outcome::Character) {
            singles[lead] = result.Character;
            continue;
        }
        // A byte the page leaves undefined keeps its value, as the desktop's
        // own conversion does for Windows-1252's five gaps.
        singles[lead] = Encode(lead);
        // Only a byte that iconv found incomplete gets a pair table; an undefined byte keeps the
        // value set just above.
        if (result.What != Converter::Outcome::Incomplete)
            continue;
        auto table = std::make_unique<ByteTable>();
        for (unsigned trail = 0; trail < 256; ++trail) {
            const std::uint8_t pair[] = {static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail)};
            const Converter::Result paired = converter.Convert(pair);
            (*table)[trail] = paired.What == Converter::Outcome::Character ? paired.Character : Encoded {};
        }
        // Replaces the byte value set above, so a lead that stands alone or is followed by an
        // undefined pair appears as U+FFFD.
        singles[lead] = Encode(ReplacementCharacter);
        pairs[lead] = std::move(table);
    }
    return std::make_unique<AnsiDecoder>(codePage, singles, std::move(pairs));
}

// Last resort when not even 1252 can be had: every byte is its own code
// point, which is right for the printable ASCII and never loses a byte.
std::unique_ptr<AnsiDecoder> ByteValues()
{
    ByteTable singles;
    for (unsigned value = 0; value < 256; ++value)
        singles[value] = Encode(value);
    // Registered as 1252, so For stores it in built under DefaultAnsiCodePage.
    return std::make_unique<AnsiDecoder>(DefaultAnsiCodePage, singles, std::array<std::unique_ptr<ByteTable>, 256> {});
}

// Takes the part before the first '_', '.' or '@': "sr_RS@latin" gives "sr", and "C" gives "C".
std::string_view Language(std::string_view name) { return name.substr(0, name.find_first_of("_.@")); }

// "zh_TW.UTF-8" gives "TW"; a name with no underscore gives an empty territory.
std::string_view Territory(std::string_view name)
{
    const std::size_t underscore = name.find('_');
    if (underscore == std::string_view::npos)
        return {};
    name.remove_prefix(underscore + 1);
    return name.substr(0, name.find_first_of(".@"));
}

// Everything after '@': "sr_RS@latin" gives "latin"; with no '@' the result is empty.
std::string_view Modifier(std::string_view name)
{
    const std::size_t at = name.find('@');
    return at == std::string_view::npos ? std::string_view {} : name.substr(at + 1);
}

} // namespace

// A linear search over the fourteen pages in AnsiCodePages.
bool IsAnsiCodePage(int codePage)
{
    return std::find(AnsiCodePages.begin(), AnsiCodePages.end(), codePage) != AnsiCodePages.end();
}

// Ignores the encoding part, so "ru_RU.UTF-8" and "ru_RU.KOI8-R" both give 1251 from the language
// "ru". The special cases come first; anything not listed, such as "C", "POSIX" or "de_DE", falls
// through to 1252.
int AnsiCodePageForLocale(std::string_view localeName)
{
    const std::string_view language = Language(localeName);
    const std::string_view territory = Territory(localeName);
    const std::string_view modifier = Modifier(localeName);
    const auto in = [&](std::initializer_list<std::string_view> languages) {
        return std::find(languages.begin(), languages.end(), language) != languages.end();
    };
    // Serbian is written in Cyrillic unless the locale says Latin; Bosnian
    // and Azerbaijani the other way round.
    if (language == "sr")
        return modifier == "latin" ? 1250 : 1251;
    // "az_AZ" gives 1254, "bs_BA" gives 1250, and either language with "@cyrillic" gives 1251.
    if (language == "bs" || language == "az")
        return modifier == "cyrillic" ? 1251 : language == "bs" ? 1250 : 1254;
    // The Traditional Chinese territories get 950; "zh_CN", "zh_SG" and a bare "zh" get 936.
    if (language == "zh")
        return territory == "TW" || territory == "HK" || territory == "MO" ? 950 : 936;
    if (in({"th"}))
        return 874;
    if (in({"cs", "hu", "pl", "ro", "hr", "sk", "sl", "sq"}))
        return 1250;
    if (in({"ru", "uk", "be", "bg", "mk", "kk", "ky", "tt", "mn"}))
        return 1251;
    if (in({"el"}))
        return 1253;
    if (in({"tr"}))
        return 1254;
    if (in({"he", "iw"}))
        return 1255;
    if (in({"ar", "fa", "ur"}))
        return 1256;
    if (in({"et", "lv", "lt"}))
        return 1257;
    if (in({"vi"}))
        return 1258;
    if (in({"ja"}))
        return 932;
    if (in({"ko"}))
        return 949;
    return DefaultAnsiCodePage;
}

int ReadLocaleAnsiCodePage()
{
    // The first set, non-empty variable decides. For example, with LC_ALL empty, LC_CTYPE unset
    // and LANG="ja_JP.UTF-8", the result is 932.
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (const char* name = std::getenv(variable); name != nullptr && *name != '\0')
            return AnsiCodePageForLocale(name);
    return DefaultAnsiCodePage;
}

AnsiDecoder::AnsiDecoder(int codePage, ByteTable singles, std::array<std::unique_ptr<ByteTable>, 256> pairs)
    : CodePage_(codePage), Singles_(singles), Pairs_(std::move(pairs))
{
}

// All three maps are touched only under the mutex. built owns each decoder, keyed by the page it
// really decodes; chosen maps every page that was asked for to the decoder serving it. A number
// outside AnsiCodePages is treated as 1252 before the lookup, so it never reaches Build.
const AnsiDecoder& AnsiDecoder::For(int codePage)
{
    static std::mutex mutex;
    static std::map<int, std::unique_ptr<AnsiDecoder>> built;
    static std::map<int, const AnsiDecoder*> chosen; // what each page asked for is served by
    const std::lock_guard lock(mutex);
    if (!IsAnsiCodePage(codePage))
        codePage = DefaultAnsiCodePage;
    if (const auto found = chosen.find(codePage); found != chosen.end())
        return *found->second;

    const int asked = codePage;
    std::unique_ptr<AnsiDecoder> decoder = Build(codePage);
    // Only a page other than 1252 gets this fallback; if 1252 itself fails, the code goes straight
    // to ByteValues below.
    if (!decoder && codePage != DefaultAnsiCodePage) {
        std::fprintf(stderr, "kelvaro: code page %d is not available on this system; titles are read as %d\n",
                     codePage, DefaultAnsiCodePage);
        // When 1252 is already built, the unavailable page just points at it and nothing is built
        // again.
        if (const auto fallback = chosen.find(DefaultAnsiCodePage); fallback != chosen.end())
            return *(chosen[asked] = fallback->second);
        codePage = DefaultAnsiCodePage;
        decoder = Build(codePage);
    }
    if (!decoder)
        decoder = ByteValues();
    const AnsiDecoder* served = decoder.get();
    built[decoder->CodePage()] = std::move(decoder);
    // Both keys point at the served decoder. If 932 cannot be built, chosen[932] and chosen[1252]
    // both reach the 1252 decoder, so the next call for 932 returns early without reporting again.
    chosen[codePage] = chosen[asked] = served;
    return *served;
}

void AnsiDecoder::Append(std::string& text, std::span<const std::uint8_t> bytes) const
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t byte = bytes[i];
        // A pair is tried only when this byte has a trail table and another byte follows. For
        // bytes {L, T} whose entry at T is defined, that character is appended and T is skipped.
        if (const ByteTable* pairs = Pairs_[byte].get(); pairs != nullptr && i + 1 < bytes.size()) {
            const Encoded& paired = (*pairs)[bytes[i + 1]];
            if (paired.Length != 0) {
                text.append(paired.Bytes.data(), paired.Length);
                ++i;
                continue;
            }
        }
        // A lead byte without a valid partner shows as U+FFFD and the byte
        // after it is read afresh.
        text.append(Singles_[byte].Bytes.data(), Singles_[byte].Length);
    }
}

std::string AnsiDecoder::Decode(std::span<const std::uint8_t> bytes) const
{
    std::string text;
    // Each input byte yields at most three UTF-8 bytes, so this reserve prevents any regrowth.
    text.reserve(bytes.size() * 3);
    Append(text, bytes);
    return text;
}
