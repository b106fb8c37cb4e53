/*
 * Inspects, through /proc/self, how the running process holds one file. HowThisProcessUses
 * resolves the path to its canonical form. It collects the fdinfo open flags of each descriptor
 * whose link points at that path, and the permission field of each maps line ending with it.
 * ReadOnlyUseProblems turns that result into semicolon-separated text naming each way the holding
 * differs from one read-only descriptor and one "r--s" mapping; empty means none.
 */
#include "ProcessView.h"

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <sstream>

FileUse HowThisProcessUses(const std::string& path)
{
    namespace fs = std::filesystem;
    // canonical throws when the path does not exist; resolving it lets symlinked or relative paths
    // still match the fd links and map lines.
    const fs::path target = fs::canonical(path);
    FileUse use;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
        // With an error code, a descriptor that cannot be read as a link gives an empty path,
        // which never equals target, instead of throwing.
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) != target)
            continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        // fdinfo prints flags in octal, hence base 8; substr(6) drops "flags:" and stoi skips the
        // tab, so "flags:\t0100000" gives 32768.
        for (std::string line; std::getline(info, line);)
            if (line.rfind("flags:", 0) == 0)
                use.OpenFlags.push_back(std::stoi(line.substr(6), nullptr, 8));
    }
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        // The size check keeps compare from being given a start position before the line's
        // beginning.
        if (line.size() < target.string().size()
            || line.compare(line.size() - target.string().size(), std::string::npos, target.string()) != 0)
            continue;
        std::istringstream fields(line);
        std::string range, permissions;
        // A maps line starts with the address range, then the four permission characters.
        fields >> range >> permissions;
        use.Mappings.push_back(permissions);
    }
    return use;
}

std::string ReadOnlyUseProblems(const std::string& path)
{
    const FileUse use = HowThisProcessUses(path);
    std::string problems;
    // Zero descriptors is reported as well as two or more.
    if (use.OpenFlags.size() != 1)
        problems += "open " + std::to_string(use.OpenFlags.size()) + " times; ";
    // O_ACCMODE isolates the access mode, so O_RDWR and O_WRONLY both fail; creation, truncation
    // and append bits fail even with read access. Flags are printed in decimal.
    for (const int flags : use.OpenFlags)
        if ((flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC | O_APPEND)) != 0)
            problems += "open with flags " + std::to_string(flags) + "; ";
    // Only a single mapping that is readable, not writable, not executable and shared passes; with
    // none, the text is "mapped as; ".
    if (use.Mappings != std::vector<std::string> {"r--s"}) {
        problems += "mapped as";
        for (const std::string& mapping : use.Mappings)
            problems += " " + mapping;
        problems += "; ";
    }
    return problems;
}
