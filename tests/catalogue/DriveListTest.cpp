/*
 * Builds a sysfs-like tree and a dev folder with FakeBlockDevices from a table of drives. Each
 * drive has its kernel path, attribute files and what the list should show. ListDrives is then
 * checked for which drives appear, their device path, model, size and connection text, and the
 * list's order. The table's size attribute counts 512-byte sectors: 976773168 × 512 =
 * 500107862016. FormatGigabytes is checked on its own for rounding and separators.
 */
#include "DriveList.h"
#include "FakeBlockDevices.h"
#include "SizeLine.h"
#include "TempImage.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// What the list shows of a drive.
struct Shown {
    std::string Model;
    std::uint64_t Size;
    std::string Connection;
};

struct FakeDrive {
    const char* Case;
    const char* Name;
    const char* KernelPath; // under /sys/devices
    std::map<std::string, std::string> Attributes;
    std::optional<Shown> Listed; // empty: left out of the list
};

const char* const UsbHost = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/";

const std::vector<FakeDrive>& Drives()
{
    // Left out here are the partition, zero-size drives, RAM and compressed RAM disks, and the
    // drive without a size. An "ATA" or hex vendor is dropped; other vendors join the model with
    // padding trimmed. Without a model, device/name is used. E.g. loop10's 131072 sectors are
    // 67108864 bytes.
    static const std::vector<FakeDrive> drives = {
        {"SATA disk, its vendor the ATA layer's", "sda",
         "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda",
         {{"size", "976773168\n"}, {"removable", "0\n"}, {"device/vendor", "ATA     \n"},
          {"device/model", "WDC WD5000AAKX-0\n"}},
         Shown {"WDC WD5000AAKX-0", 500107862016, "internal"}},
        {"partition, listed beside its disk in some trees", "sda1",
         "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda1",
         {{"size", "976771072\n"}, {"partition", "1\n"}},
         std::nullopt},
        {"USB disk", "sdb", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb",
         {{"size", "312581808\n"}, {"removable", "0\n"}, {"device/vendor", "Samsung \n"},
          {"device/model", "Portable SSD T5 \n"}},
         Shown {"Samsung Portable SSD T5", 160041885696, "USB"}},
        {"card reader without a card", "sdc", "pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0/block/sdc",
         {{"size", "0\n"}, {"removable", "1\n"}, {"device/vendor", "Generic-\n"}, {"device/model", "SD/MMC\n"}},
         std::nullopt},
        {"card reader with a card", "sdd", "pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:1/block/sdd",
         {{"size", "62521344\n"}, {"removable", "1\n"}, {"device/vendor", "Generic-\n"},
          {"device/model", "SD/MMC\n"}},
         Shown {"Generic- SD/MMC", 32010928128, "USB, removable"}},
        {"disk counted after sdz", "sdaa", "pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block/sdaa",
         {{"size", "2048\n"}, {"removable", "0\n"}, {"device/model", "ST1000DM003\n"}},
         Shown {"ST1000DM003", 1048576, "internal"}},
        {"NVMe disk, without a vendor", "nvme0n1", "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1",
         {{"size", "1953525168\n"}, {"removable", "0\n"}, {"device/model", "Samsung SSD 970 EVO Plus 1TB\n"}},
         Shown {"Samsung SSD 970 EVO Plus 1TB", 1000204886016, "internal"}},
        {"virtual disk, its vendor a number", "vda", "pci0000:00/0000:00:02.0/virtio1/block/vda",
         {{"size", "536870912\n"}, {"removable", "0\n"}, {"device/vendor", "0x1af4\n"}},
         Shown {"", 274877906944, "internal"}},
        {"memory card, named rather than modelled", "mmcblk0", "platform/soc/mmc0/mmc0:aaaa/block/mmcblk0",
         {{"size", "31116288\n"}, {"removable", "0\n"}, {"device/name", "SC16G\n"}},
         Shown {"SC16G", 15931539456, "internal"}},
        {"RAM disk", "ram0", "virtual/block/ram0", {{"size", "131072\n"}, {"removable", "0\n"}}, std::nullopt},
        {"compressed RAM disk", "zram0", "virtual/block/zram0", {{"size", "8388608\n"}, {"removable", "0\n"}},
         std::nullopt},
        {"loop device with a file behind it", "loop10", "virtual/block/loop10",
         {{"size", "131072\n"}, {"removable", "0\n"}, {"loop/backing_file", "/srv/recorder/disk.img\n"}},
         Shown {"", 67108864, "loop device: /srv/recorder/disk.img"}},
        {"loop device listed before loop10", "loop2", "virtual/block/loop2",
         {{"size", "81920\n"}, {"removable", "0\n"}, {"loop/backing_file", "/tmp/probe.img (deleted)\n"}},
         Shown {"", 41943040, "loop device: /tmp/probe.img (deleted)"}},
        {"loop device with nothing behind it", "loop0", "virtual/block/loop0", {{"size", "0\n"}, {"removable", "0\n"}},
         std::nullopt},
        {"size the kernel did not give", "sde", "pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sde",
         {{"removable", "0\n"}},
         std::nullopt},
    };
    return drives;
}

class DriveList : public ::testing::Test {
protected:
    TempFolder Folder_;
    // Members initialise in declaration order, so Folder_ exists before Devices_ reads its path.
    FakeBlockDevices Devices_ {Folder_.Path()};
};

TEST_F(DriveList, ListsWholeDisksWithWhatTheKernelSaysOfThem)
{
    for (const FakeDrive& drive : Drives())
        Devices_.Add(drive.Name, drive.KernelPath, drive.Attributes);
    // ListDrives reads only under the roots it is given, here the temporary tree.
    const std::vector<DriveEntry> listed = ListDrives(Devices_.Roots());

    for (const FakeDrive& drive : Drives()) {
        SCOPED_TRACE(drive.Case);
        // Drives are looked up by name; order is checked separately below.
        const auto found = std::find_if(listed.begin(), listed.end(),
                                        [&drive](const DriveEntry& entry) { return entry.Name == drive.Name; });
        // A mismatch ends the whole test here, so found is never dereferenced at end().
        ASSERT_EQ(found != listed.end(), drive.Listed.has_value());
        if (!drive.Listed)
            continue;
        EXPECT_EQ(found->DevicePath, Folder_.PathOf("dev/") + drive.Name);
        EXPECT_EQ(found->Model, drive.Listed->Model);
        EXPECT_EQ(found->Size, drive.Listed->Size);
        EXPECT_EQ(DriveConnection(*found), drive.Listed->Connection);
    }

    // Disks first, then loop devices, each by name with numbers counted.
    std::vector<std::string> names;
    for (const DriveEntry& entry : listed)
        names.push_back(entry.Name);
    // Plain string order would put sdaa right after sda and loop10 before loop2; here sdaa follows
    // sdd and loop2 comes first.
    EXPECT_EQ(names, (std::vector<std::string> {"mmcblk0", "nvme0n1", "sda", "sdb", "sdd", "sdaa", "vda", "loop2",
                                                "loop10"}));
}

TEST_F(DriveList, EmptyWhenTheKernelDescribesNoDisks)
{
    EXPECT_TRUE(ListDrives(Devices_.Roots()).empty());
    // Roots that do not exist, even the same one twice, give an empty list rather than an error.
    EXPECT_TRUE(ListDrives({Folder_.PathOf("nowhere"), Folder_.PathOf("nowhere")}).empty());
}

// The list shows sizes as the log's size line does, with the user's separators.
TEST(DriveSize, GigabytesAsTheSizeLineGivesThem)
{
    // 500107862016 / 1024³ = 465.76 to two places; 134217728 is 0.125, shown as 0.13. As 3.726,02
    // shows, the pair's first member is the decimal mark and its second the thousands separator.
    EXPECT_EQ(FormatGigabytes(500107862016, NumberSeparators {}), "465.76");
    EXPECT_EQ(FormatGigabytes(134217728, NumberSeparators {}), "0.13");
    EXPECT_EQ(FormatGigabytes(4000787030016, NumberSeparators {",", "."}), "3.726,02");
}

} // namespace
