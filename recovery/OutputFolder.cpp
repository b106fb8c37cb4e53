#include "OutputFolder.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The whole disk a block device belongs to, as its sysfs folder; a device
// that is a whole disk is its own.
std::string WholeDisk(dev_t device)
{
    const std::string link =
        "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::error_code error;
    fs::path path = fs::canonical(link, error);
    if (error)
        return link;
    if (fs::exists(path / "partition", error))
        path = path.parent_path();
    return path.string();
}

std::string NearestExisting(std::string folder)
{
    fs::path path = fs::absolute(folder.empty() ? "." : folder);
    std::error_code error;
    while (!fs::exists(path, error) && path.has_parent_path() && path != path.parent_path())
        path = path.parent_path();
    return path.string();
}

} // namespace

std::string SameDiskReason(const std::string& image, const std::string& folder)
{
    struct stat imageStatus {};
    struct stat folderStatus {};
    const std::string existing = NearestExisting(folder);
    if (::stat(image.c_str(), &imageStatus) != 0 || ::stat(existing.c_str(), &folderStatus) != 0)
        return {};
    if (S_ISBLK(imageStatus.st_mode)) {
        if (WholeDisk(folderStatus.st_dev) == WholeDisk(imageStatus.st_rdev))
            return existing + " lies on the disk " + image + " belongs to";
        return {};
    }
    if (imageStatus.st_dev == folderStatus.st_dev)
        return existing + " lies on the same file system as " + image;
    return {};
}

std::string MakeFolder(const std::string& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return error.message();
    if (!fs::is_directory(folder, error))
        return "not a folder";
    return {};
}

int CreateNumberedFile(const std::string& folder, const char* pattern, int& number, std::string& name,
                       std::string& error)
{
    for (; number < INT_MAX; ++number) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, pattern, number);
        const std::string path = folder + "/" + buffer;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
        if (fd >= 0) {
            name = buffer;
            return fd;
        }
        if (errno != EEXIST) {
            name = buffer;
            error = std::strerror(errno);
            return -1;
        }
        if (std::strchr(pattern, '%') == nullptr)
            return -1;
    }
    error = "no free name";
    return -1;
}

std::string WriteAll(int fd, std::span<const std::byte> bytes, std::size_t& written)
{
    written = 0;
    while (written < bytes.size()) {
        const ssize_t step = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0)
            return std::strerror(step < 0 ? errno : EIO);
        written += static_cast<std::size_t>(step);
    }
    return {};
}

namespace {

int RenameExclusive(const char* from, const char* to)
{
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

RenameFunction RenameCall = RenameExclusive;

// File systems whose files cannot reach 4 GiB, by the magic number statfs
// gives: FAT (vfat, msdos) as most USB sticks and many USB disks come.
constexpr long FatMagic = 0x4d44;
constexpr std::uint64_t FatLargestFile = 0xFFFFFFFFull;

} // namespace

RenameFunction SetRenameNoReplaceCall(RenameFunction call)
{
    const RenameFunction old = RenameCall;
    RenameCall = call;
    return old;
}

std::string RenameNoReplace(const std::string& from, const std::string& to)
{
    if (RenameCall(from.c_str(), to.c_str()) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return std::strerror(errno);
    // The file system has no renaming that refuses to replace: look, then
    // rename. Nothing else writes into the folder while we do.
    struct stat status {};
    if (::lstat(to.c_str(), &status) == 0)
        return std::strerror(EEXIST);
    if (errno != ENOENT)
        return std::strerror(errno);
    if (std::rename(from.c_str(), to.c_str()) != 0)
        return std::strerror(errno);
    return {};
}

FolderRoom RoomIn(const std::string& folder)
{
    FolderRoom room;
    struct statvfs space {};
    struct statfs kind {};
    if (::statvfs(folder.c_str(), &space) != 0 || ::statfs(folder.c_str(), &kind) != 0)
        return room;
    room.Known = true;
    room.FreeBytes = std::uint64_t {space.f_bavail} * space.f_frsize;
    if (kind.f_type == FatMagic)
        room.LargestFile = FatLargestFile;
    return room;
}
