#pragma once

#include <string>
#include <vector>

struct ProgramResult {
    int ExitStatus = -1; // -1 when the program did not exit normally
    std::string Out;
    std::string Err;
};

// Where the program's standard output goes.
struct StandardOutput {
    enum Kind {
        Captured, // into ProgramResult::Out
        ToFile,   // opened for writing at Path, e.g. /dev/full
        Closed,   // descriptor 1 not open at all
    };
    Kind How = Captured;
    std::string Path;
};

// Runs program with arguments, no standard input, and collects what it
// writes and how it ends.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const StandardOutput& output = {});
