#include "LocaleOverride.h"

#include "ProgramRun.h"

#include <cstdlib>
#include <filesystem>

LocaleOverride::LocaleOverride()
{
    for (std::size_t i = 0; i < Variables.size(); ++i)
        if (const char* value = std::getenv(Variables[i]))
            Saved_[i] = value;
}

LocaleOverride::~LocaleOverride()
{
    for (std::size_t i = 0; i < Variables.size(); ++i)
        Set(Variables[i], Saved_[i]);
}

void LocaleOverride::Set(const std::string& variable, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(variable.c_str(), value->c_str(), 1);
    else
        ::unsetenv(variable.c_str());
}

void LocaleOverride::ClearAll()
{
    for (const char* variable : Variables)
        ::unsetenv(variable);
}

bool CompileLocale(const std::string& folder, const std::string& source, const std::string& charmap,
                   const std::string& name)
{
    if (!std::filesystem::exists("/usr/share/i18n/locales/" + source))
        return false;
    // localedef warns about things that do not matter here and says so in
    // its exit status; what counts is whether the locale was written.
    RunProgram("/usr/bin/localedef", {"-i", source, "-f", charmap, folder + "/" + name});
    return std::filesystem::exists(folder + "/" + name + "/LC_NUMERIC");
}
