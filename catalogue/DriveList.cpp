#include "DriveList.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// An attribute's first line without the blanks around it (SCSI pads model
// and vendor with spaces); empty when the device has no such attribute.
std::string Attribute(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    const auto first = std::find_if_not(line.begin(), line.end(), blank);
    const auto last = std::find_if_not(line.rbegin(), line.rend(), blank).base();
    return first < last ? std::string(first, last) : std::string();
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

bool AllDigits(const std::string& text, std::size_t from)
{
    return from < text.size()
        && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The kernel's RAM disks hold nothing a recorder wrote.
bool IsRamDisk(const std::string& name)
{
    return (StartsWith(name, "ram") && AllDigits(name, 3)) || (StartsWith(name, "zram") && AllDigits(name, 4));
}

// Every USB device hangs below a root hub whose device is named usbN.
bool RunsThroughUsb(const fs::path& device)
{
    std::error_code error;
    const fs::path real = fs::weakly_canonical(device, error);
    if (error)
        return false;
    return std::any_of(real.begin(), real.end(), [](const fs::path& part) {
        const std::string name = part.string();
        return StartsWith(name, "usb") && AllDigits(name, 3);
    });
}

// Virtual disks give their vendor as a PCI number such as "0x1af4", and
// SATA disks the layer they are reached through, "ATA": neither tells a
// user anything.
bool IsVendorName(const std::string& vendor)
{
    return !vendor.empty() && !StartsWith(vendor, "0x") && vendor != "ATA";
}

std::string ModelOf(const fs::path& device)
{
    std::string model = Attribute(device / "device" / "model");
    if (model.empty())
        model = Attribute(device / "device" / "name"); // memory cards
    const std::string vendor = Attribute(device / "device" / "vendor");
    if (IsVendorName(vendor) && !StartsWith(model, vendor))
        model = model.empty() ? vendor : vendor + " " + model;
    return model;
}

// Compares the numbers in two names by their values: "loop2" before "loop10".
bool NaturalLess(const std::string& a, const std::string& b)
{
    const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t endA = i, endB = j;
            while (endA < a.size() && digit(a[endA]))
                ++endA;
            while (endB < b.size() && digit(b[endB]))
                ++endB;
            const std::string_view numberA(a.data() + i, endA - i), numberB(b.data() + j, endB - j);
            if (numberA.size() != numberB.size())
                return numberA.size() < numberB.size();
            if (numberA != numberB)
                return numberA < numberB;
            i = endA;
            j = endB;
        } else if (a[i] != b[j]) {
            return a[i] < b[j];
        } else {
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

// A name split into its kind ("sd", "nvme", "loop") and what tells the
// drives of that kind apart.
struct NameOrder {
    std::string Kind;
    std::string Rest;
    bool Lettered; // "sdaa": counted on in letters, so longer comes later

    explicit NameOrder(const std::string& name)
    {
        const bool letters =
            std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalpha(c) != 0; });
        for (const char* kind : {"xvd", "sd", "vd", "hd"}) {
            if (letters && StartsWith(name, kind)) {
                Kind = kind;
                Rest = name.substr(Kind.size());
                Lettered = true;
                return;
            }
        }
        const std::size_t number = name.find_first_of("0123456789");
        Kind = name.substr(0, number);
        Rest = number == std::string::npos ? std::string() : name.substr(number);
        Lettered = false;
    }

    bool operator<(const NameOrder& other) const
    {
        if (Kind != other.Kind)
            return Kind < other.Kind;
        if (Lettered && Rest.size() != other.Rest.size())
            return Rest.size() < other.Rest.size();
        return NaturalLess(Rest, other.Rest);
    }
};

} // namespace

std::vector<DriveEntry> ListDrives(const DriveListRoots& roots)
{
    std::vector<DriveEntry> drives;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(roots.Sys / "block", error)) {
        const fs::path device = entry.path();
        DriveEntry drive;
        drive.Name = device.filename().string();
        // A partition is a part of a disk, never a recorder's whole disk.
        if (IsRamDisk(drive.Name) || fs::exists(device / "partition", error) || Attribute(device / "hidden") == "1")
            continue;
        // Counted in 512-byte units whatever the drive's own sector size.
        const std::string size = Attribute(device / "size");
        std::uint64_t sectors = 0;
        const auto [end, failure] = std::from_chars(size.data(), size.data() + size.size(), sectors);
        if (failure != std::errc() || end != size.data() + size.size() || sectors == 0
            || sectors > UINT64_MAX / 512)
            continue;
        drive.Size = sectors * 512;
        if (StartsWith(drive.Name, "loop")) {
            drive.BackingFile = Attribute(device / "loop" / "backing_file");
            if (drive.BackingFile.empty())
                continue;
        } else {
            drive.Model = ModelOf(device);
        }
        drive.DevicePath = (roots.Dev / drive.Name).string();
        drive.Removable = Attribute(device / "removable") == "1";
        drive.Usb = RunsThroughUsb(device);
        drives.push_back(std::move(drive));
    }
    std::sort(drives.begin(), drives.end(), [](const DriveEntry& a, const DriveEntry& b) {
        if (a.IsLoop() != b.IsLoop())
            return b.IsLoop();
        return NameOrder(a.Name) < NameOrder(b.Name);
    });
    return drives;
}

std::string DriveConnection(const DriveEntry& drive)
{
    if (drive.IsLoop())
        return "loop device: " + drive.BackingFile;
    if (drive.Usb && drive.Removable)
        return "USB, removable";
    if (drive.Usb)
        return "USB";
    if (drive.Removable)
        return "removable";
    return "internal";
}
