#include "OutputFolder.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string DeviceNumber(dev_t device) { return std::to_string(major(device)) + ":" + std::to_string(minor(device)); }

// Everything a file system or a device keeps its bytes on, as far as sysfs
// tells: file systems by device number ("fs 8:1") and whole disks by their
// sysfs folder ("disk /sys/devices/.../sda"). With each, the backing file
// that was followed to reach it, in words for the reason; empty when none
// was.
class Footprint {
public:
    explicit Footprint(std::string sysfs) : Sysfs_(std::move(sysfs)) {}

    const std::map<std::string, std::string>& Places() const { return Places_; }

    // A file system, and when beneath is set, everything it lies on in turn:
    // writing into it can reach all of that.
    void AddFileSystem(dev_t device, bool beneath, const std::string& via = {})
    {
        if (!Places_.emplace("fs " + DeviceNumber(device), via).second || !beneath)
            return;
        AddDevice(device, beneath, via);
    }

    // A block device, down to the whole disks it lies on. A loop device
    // stands for its backing file, and so for the file system that holds
    // that file; a device-mapper or RAID device for the devices it maps.
    void AddDevice(dev_t device, bool beneath, const std::string& via = {})
    {
        const std::string link = Sysfs_ + "/dev/block/" + DeviceNumber(device);
        std::error_code error;
        const fs::path folder = fs::canonical(link, error);
        // Without sysfs the device number is all there is to compare.
        if (error)
            Places_.emplace("disk " + DeviceNumber(device), via);
        else
            AddDeviceFolder(folder, beneath, via);
    }

private:
    void AddDeviceFolder(fs::path folder, bool beneath, const std::string& via)
    {
        std::error_code error;
        if (fs::exists(folder / "partition", error))
            folder = folder.parent_path();
        // A malformed tree must not send us round in circles.
        if (!Visited_.insert(folder.string()).second)
            return;

        std::ifstream backingFile(folder / "loop" / "backing_file");
        if (std::string backing; std::getline(backingFile, backing) && !backing.empty()) {
            const std::string followed = backing + ", the file behind /dev/" + folder.filename().string();
            struct stat status {};
            if (::stat(backing.c_str(), &status) == 0) {
                if (S_ISBLK(status.st_mode))
                    AddDevice(status.st_rdev, beneath, followed);
                else
                    AddFileSystem(status.st_dev, beneath, followed);
                return;
            }
            // The file has gone (sysfs then says "(deleted)"), or lies where
            // we cannot see it: the loop device is all we know of.
        } else {
            bool mapsOthers = false;
            for (const fs::directory_entry& slave : fs::directory_iterator(folder / "slaves", error)) {
                std::error_code ignored;
                const fs::path target = fs::canonical(slave.path(), ignored);
                if (ignored)
                    continue;
                mapsOthers = true;
                AddDeviceFolder(target, beneath, via);
            }
            if (mapsOthers)
                return;
        }
        Places_.emplace("disk " + folder.string(), via);
    }

    std::string Sysfs_;
    std::map<std::string, std::string> Places_;
    std::set<std::string> Visited_;
};

std::string NearestExisting(std::string folder)
{
    fs::path path = fs::absolute(folder.empty() ? "." : folder);
    std::error_code error;
    while (!fs::exists(path, error) && path.has_parent_path() && path != path.parent_path())
        path = path.parent_path();
    return path.string();
}

} // namespace

std::string SameDiskReason(const std::string& image, const std::string& folder, const std::string& sysfs)
{
    struct stat imageStatus {};
    struct stat folderStatus {};
    const std::string existing = NearestExisting(folder);
    if (::stat(image.c_str(), &imageStatus) != 0 || ::stat(existing.c_str(), &folderStatus) != 0)
        return {};

    // What is at risk is the image file, or the disks an image device
    // keeps its bytes on. An image file's own file system is what matters,
    // not the disk under it: writing beside it elsewhere on that disk
    // cannot reach it. The same holds for the file behind a loop device.
    Footprint atRisk(sysfs);
    if (S_ISBLK(imageStatus.st_mode))
        atRisk.AddDevice(imageStatus.st_rdev, false);
    else
        atRisk.AddFileSystem(imageStatus.st_dev, false);

    // Writing into the folder reaches its file system and everything that
    // lies beneath it.
    Footprint written(sysfs);
    written.AddFileSystem(folderStatus.st_dev, true);

    for (const auto& [place, imageVia] : atRisk.Places()) {
        const auto met = written.Places().find(place);
        if (met == written.Places().end())
            continue;
        std::string reason = existing;
        if (place.starts_with("fs "))
            reason += " lies on the same file system as " + (imageVia.empty() ? image : imageVia);
        else
            reason += " lies on the disk " + image + " belongs to";
        if (!met->second.empty() && met->second != imageVia)
            reason += " (its own file system is kept in " + met->second + ")";
        return reason;
    }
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

NewFile CreateNewFile(const std::string& folder, std::string name)
{
    NewFile file;
    file.Name = std::move(name);
    file.Fd = ::open((folder + "/" + file.Name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
    if (file.Fd < 0) {
        file.ErrorNumber = errno;
        file.Error = std::strerror(errno);
    }
    return file;
}

NewFile CreateNumberedFile(const std::string& folder, const char* pattern, int& number)
{
    NewFile file;
    for (; number < INT_MAX; ++number) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, pattern, number);
        file = CreateNewFile(folder, buffer);
        if (file.ErrorNumber != EEXIST)
            return file;
    }
    file.Error = "no free name";
    return file;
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
