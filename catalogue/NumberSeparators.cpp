/*
 * Finds the decimal and thousands separators of the user's locale and writes integers with their
 * digits grouped. ReadLocaleSeparators builds a locale from the environment and converts each
 * separator text to UTF-8 under it; SeparatorsFromLocaleTexts then keeps the first character of
 * each text, or the default from NumberSeparators where a text is empty.
 */
#include "NumberSeparators.h"

#include "Utf8.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstring>
#include <cwchar>

#include <langinfo.h>
#include <locale.h>


namespace {

// The locale's separator texts are in the locale's own code set; this turns
// them into UTF-8 under that locale.
std::string ToUtf8(const char* text, locale_t locale)
{
    // uselocale switches only the calling thread, and the previous locale is restored before
    // returning.
    const locale_t previous = ::uselocale(locale);
    std::string utf8;
    std::mbstate_t state {};
    const std::size_t length = std::strlen(text);
    std::size_t used = 0;
    while (used < length) {
        wchar_t character = 0;
        const std::size_t step = std::mbrtowc(&character, text + used, length - used, &state);
        // Stops at a null character or an invalid or incomplete sequence (those results are larger
        // than the bytes left), keeping what was already converted.
        if (step == 0 || step > length - used)
            break;
        AppendUtf8(utf8, static_cast<char32_t>(character));
        used += step;
    }
    ::uselocale(previous);
    return utf8;
}

} // namespace

NumberSeparators SeparatorsFromLocaleTexts(std::string_view decimal, std::string_view thousands)
{
    NumberSeparators separators;
    if (const std::string_view first = FirstUtf8Character(decimal); !first.empty())
        separators.Decimal = first;
    if (const std::string_view first = FirstUtf8Character(thousands); !first.empty())
        separators.Thousands = first;
    return separators;
}

NumberSeparators ReadLocaleSeparators()
{
    const locale_t locale = ::newlocale(LC_CTYPE_MASK | LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0))
        return {};
    const std::string decimal = ToUtf8(::nl_langinfo_l(RADIXCHAR, locale), locale);
    const std::string thousands = ToUtf8(::nl_langinfo_l(THOUSEP, locale), locale);
    ::freelocale(locale);
    return SeparatorsFromLocaleTexts(decimal, thousands);
}

std::string GroupThousands(std::uint64_t value, std::string_view separator)
{
    // Twenty characters hold the largest uint64_t, 18446744073709551615.
    char buffer[20];
    const char* const end = std::to_chars(std::begin(buffer), std::end(buffer), value).ptr;
    const std::string_view digits(buffer, static_cast<std::size_t>(end - buffer));
    std::string grouped;
    grouped.reserve(digits.size() + digits.size() / 3 * separator.size());
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // For "1234567", separators go before index 1 and index 4, where six and then three digits
        // remain, giving "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += separator;
        grouped += digits[i];
    }
    return grouped;
}
