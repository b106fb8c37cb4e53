/*
 * Checks whether the effective user can open a disk node read-only and words the messages for when
 * it cannot. Both message builders share WhatIsNeeded, which names the group owning the node and
 * the user's account name for an adduser hint.
 */
#include "DriveAccess.h"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string UserName()
{
    // A fixed 16 KiB buffer; if the lookup fails or finds no entry, a placeholder name is used
    // instead.
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    return "YOUR-NAME";
}

// What the user can do about it themself, naming the group that may read
// the disk: being root always helps, joining root's own group not.
std::string WhatIsNeeded(const std::string& devicePath)
{
    const std::string group = DeviceOwnerGroup(devicePath);
    std::string advice = "Run Kelvaro as root (sudo kelvaro)";
    // For /dev/sdb owned by group "disk", this adds "or join the group "disk" that owns /dev/sdb
    // (sudo adduser NAME disk) and log in again".
    if (!group.empty() && group != "root")
        advice += ", or join the group \"" + group + "\" that owns " + devicePath + " (sudo adduser " + UserName()
            + " " + group + ") and log in again";
    return advice + ".";
}

} // namespace

int TryOpenReadOnly(const std::string& path)
{
    // O_NONBLOCK keeps the open from waiting on the device. The descriptor is closed at once,
    // since only the permission matters.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

// Separates these from errors such as ENOENT, where the node is missing.
bool IsAccessRefusal(int error) { return error == EACCES || error == EPERM; }

std::string DeviceOwnerGroup(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return {};
    std::vector<char> buffer(16384);
    group entry {};
    group* found = nullptr;
    // Either a lookup error or an unknown group id gives an empty name.
    if (::getgrgid_r(status.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return {};
    return found->gr_name;
}

std::string NoDiskServiceText(const std::string& devicePath)
{
    return "Kelvaro may not read the disk " + devicePath
        + ", and there is no desktop disk service (UDisks2) running that could ask for your password.\n\n"
        + WhatIsNeeded(devicePath);
}

std::string DiskServiceRefusedText(const std::string& devicePath, const std::string& reason)
{
    return "Kelvaro was not allowed to read the disk " + devicePath + (reason.empty() ? "" : " (" + reason + ")")
        + ".\n\n" + WhatIsNeeded(devicePath);
}
