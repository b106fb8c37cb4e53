#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Whether writing into folder could overwrite what is still to be found in
// the image: the folder (or, while it does not exist yet, its nearest
// existing parent) lies on the file system that holds the image file, or on
// the disk the image device is or belongs to. A loop device counts as the
// file behind it, a device-mapper or RAID device as the devices it maps, on
// either side: the folder's file system may itself lie on such a device.
// sysfs is where the kernel's device tree is read. Empty when it is safe,
// otherwise why not.
[[nodiscard]] std::string SameDiskReason(const std::string& image, const std::string& folder, const std::string& sysfs = "/sys");

// Creates folder and any missing parents. Empty on success, otherwise the
// system's reason.
[[nodiscard]] std::string MakeFolder(const std::string& folder);

// A file just created for writing, or why it could not be.
struct NewFile {
    int Fd = -1;
    std::string Name;  // inside the folder: the one made, or the one that failed
    std::string Error; // the system's reason, when Fd is -1
    int ErrorNumber = 0;
};

// Opens folder/name as a new file for writing; never an existing one
// (Error is then the system's "File exists").
[[nodiscard]] NewFile CreateNewFile(const std::string& folder, std::string name);

// Opens a new file named by pattern ("recording-%03d.mpg") with the first
// number from `number` on whose name is free, and leaves `number` at it;
// never opens an existing file.
[[nodiscard]] NewFile CreateNumberedFile(const std::string& folder, const char* pattern, int& number);

// Writes all of bytes to fd, going on after interruptions; written counts
// what got there. Empty on success, otherwise the system's reason.
[[nodiscard]] std::string WriteAll(int fd, std::span<const std::byte> bytes, std::size_t& written);

// Renames from to to within one file system, but never over an existing
// file. Where the file system cannot do that in one step (some cannot), it
// looks first and renames after. Empty on success, otherwise the reason.
[[nodiscard]] std::string RenameNoReplace(const std::string& from, const std::string& to);

// The system call behind RenameNoReplace, replaceable so that tests can act
// as a file system that lacks the one-step form. Returns the old one.
using RenameFunction = int (*)(const char* from, const char* to);
RenameFunction SetRenameNoReplaceCall(RenameFunction call);

// What the file system holding folder allows: free bytes for an ordinary
// user, and the largest file it can hold (0 when it sets no limit that
// matters here).
struct FolderRoom {
    bool Known = false;
    std::uint64_t FreeBytes = 0;
    std::uint64_t LargestFile = 0;
};
FolderRoom RoomIn(const std::string& folder);
