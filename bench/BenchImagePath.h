#pragma once

#include <cstdlib>
#include <string>

#include <unistd.h>

// Where a benchmark keeps an image while it runs: the temporary folder, under
// a name no other run uses.
inline std::string BenchImagePath(const std::string& name)
{
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/kelvaro-bench-" + std::to_string(::getpid()) + "-"
        + name + ".img";
}
