#pragma once

#include <string>
#include <vector>

// What a process holds open of one file, as /proc shows it to any user.
struct FileUse {
    std::vector<int> OpenFlags;          // of each descriptor open on the file
    std::vector<std::string> Mappings;   // permissions of each mapping, e.g. "r--s"
};

FileUse HowThisProcessUses(const std::string& path);

// What is wrong with how this process holds an image it has opened and
// mapped: anything but one descriptor open for reading only (nothing that
// creates, truncates or appends) and one mapping without write. Empty when
// nothing is.
std::string ReadOnlyUseProblems(const std::string& path);
