#pragma once

#include <string>
#include <vector>

struct ProgramResult {
    int ExitStatus = -1; // -1 when the program did not exit normally
    std::string Out;
    std::string Err;
};

// Runs program with arguments, no standard input, and collects what it
// writes and how it ends.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments);
