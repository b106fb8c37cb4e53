#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The whole disks attached to this machine, as the kernel describes its
// block devices under /sys/block: what "Open DRIVE" offers. Partitions, RAM
// disks and drives without a medium are left out, and so are loop devices
// with no file behind them.

struct DriveEntry {
    std::string Name;        // the kernel's name: "sdb", "nvme0n1", "loop3"
    std::string DevicePath;  // its device node: "/dev/sdb"
    std::string Model;       // vendor and model as the drive tells them; empty when it tells none
    std::uint64_t Size = 0;  // in bytes
    bool Usb = false;        // attached through a USB bus
    bool Removable = false;  // its medium can be taken out (card readers, some sticks)
    std::string BackingFile; // for a loop device, the file behind it; empty for any other

    bool IsLoop() const { return !BackingFile.empty(); }
};

// Where the kernel's description of devices and the device nodes are; a
// test points them at a tree of its own.
struct DriveListRoots {
    std::filesystem::path Sys = "/sys";
    std::filesystem::path Dev = "/dev";
};

// Disks first, then loop devices; each by kind, then in the order the
// kernel hands the names out ("sdz" before "sdaa", "loop2" before "loop10").
std::vector<DriveEntry> ListDrives(const DriveListRoots& roots = {});

// How the drive is attached, in a word or two: "USB", "removable",
// "USB, removable", "internal", or "loop device: FILE".
std::string DriveConnection(const DriveEntry& drive);
