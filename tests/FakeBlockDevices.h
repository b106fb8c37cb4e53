#pragma once

#include "DriveList.h"

#include <map>
#include <string>

// A made-up /sys and /dev for the drive list, in a folder of the test's
// own: block devices as the kernel describes them, each a folder where the
// kernel keeps it under devices/ with /sys/block/NAME linking to it.
class FakeBlockDevices {
public:
    // root is an existing folder; sys/ and dev/ are made in it.
    explicit FakeBlockDevices(const std::string& root);

    // kernelPath is where the kernel keeps the device under devices/, such
    // as "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb";
    // attributes are its files, by their path inside its folder
    // ("size", "device/model", "loop/backing_file"), and what they hold.
    void Add(const std::string& name, const std::string& kernelPath,
             const std::map<std::string, std::string>& attributes);

    // Puts a file where the device's node would be.
    std::string AddNode(const std::string& name) const;

    const DriveListRoots& Roots() const { return Roots_; }

private:
    DriveListRoots Roots_;
};
