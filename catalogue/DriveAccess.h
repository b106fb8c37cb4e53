#pragma once

#include <string>

// Reading a whole disk usually needs more rights than a user has. These
// tell whether the system lets this user read a disk, and word what the
// user can do when it does not.

// 0 when the device at path opens read-only for this user; the system's
// error number when it does not.
int TryOpenReadOnly(const std::string& path);

// True for the errors that mean "not allowed", as opposed to "not there".
bool IsAccessRefusal(int error);

// The group that owns the device node at path, which may read it; empty
// when the node cannot be looked at or its group has no name.
std::string DeviceOwnerGroup(const std::string& path);

// The message when the disk cannot be read and there is no desktop disk
// service to ask the user's password for it.
std::string NoDiskServiceText(const std::string& devicePath);

// The message when the desktop's disk service would not open the disk;
// reason is its own word why.
std::string DiskServiceRefusedText(const std::string& devicePath, const std::string& reason);
