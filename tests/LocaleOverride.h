#pragma once

#include <array>
#include <optional>
#include <string>

// Sets the locale variables for the length of one test and puts back
// exactly what was there before, set or unset.
class LocaleOverride {
public:
    LocaleOverride();
    ~LocaleOverride();
    LocaleOverride(const LocaleOverride&) = delete;
    LocaleOverride& operator=(const LocaleOverride&) = delete;

    // Sets variable (LC_ALL, LC_CTYPE, LANG, LOCPATH, ...) for this test;
    // an empty optional unsets it.
    void Set(const std::string& variable, const std::optional<std::string>& value);
    // Clears every locale variable, so only what the test sets counts.
    void ClearAll();

private:
    static constexpr std::array<const char*, 6> Variables = {"LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LANG", "LANGUAGE",
                                                             "LOCPATH"};
    std::array<std::optional<std::string>, Variables.size()> Saved_;
};

// Compiles the named locale from the system's locale sources into folder
// (for LOCPATH), so a test can use a locale that is not installed. Returns
// false when the sources or localedef are missing.
bool CompileLocale(const std::string& folder, const std::string& source, const std::string& charmap,
                   const std::string& name);
