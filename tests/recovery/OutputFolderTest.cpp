// The guard that keeps recordings from being written over the image they
// are recovered from, however the image and the folder reach their disks.

#include "ImageKinds.h"
#include "OutputFolder.h"
#include "TempImage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

namespace fs = std::filesystem;

dev_t DeviceOf(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_dev : 0;
}

// A folder on another file system than the test's temporary folder, so that
// only what lies beneath the two can make them meet; empty when there is none.
std::string OtherFileSystem(const std::string& here)
{
    for (const char* candidate : {"/dev/shm", "/run", "/tmp", "/dev"})
        if (fs::is_directory(candidate) && DeviceOf(candidate) != 0 && DeviceOf(candidate) != DeviceOf(here))
            return candidate;
    return {};
}

std::string Replaced(std::string text, const std::map<std::string, std::string>& names)
{
    for (const auto& [name, value] : names)
        text = std::regex_replace(text, std::regex("\\$" + name), value);
    return text;
}

// Real images and folders, read through the machine's own sysfs.
struct RealCase {
    const char* Name;
    bool Loop;            // the image is a loop device over the file, not the file
    bool Beside;          // the folder lies beside the file, not on another file system
    const char* Says;     // the reason, with $FOLDER, $FILE and $LOOP; empty: accepted
};

void PrintTo(const RealCase& c, std::ostream* out) { *out << c.Name; }

class RealImage : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealImage, IsGuardedWhereItsBytesLie)
{
    const RealCase& c = GetParam();
    TempFolder folder;
    const std::string file = fs::canonical(folder.Save(ImageBuilder(1024 * 1024), "disk.img")).string();
    std::string image = file;
    std::optional<LoopDevice> loop;
    if (c.Loop) {
        std::string whyNot;
        loop = LoopDevice::Attach(file, &whyNot);
        if (!loop)
            GTEST_SKIP() << "no loop device here: " << whyNot;
        image = loop->Path();
    }
    std::string existing = fs::canonical(folder.Path()).string();
    if (!c.Beside) {
        existing = OtherFileSystem(folder.Path());
        if (existing.empty())
            GTEST_SKIP() << "no second file system here";
    }
    // The folder need not exist yet; its nearest existing parent counts.
    const std::string out = existing + "/kelvaro-none/out";
    EXPECT_EQ(SameDiskReason(image, out), Replaced(c.Says, {{"FOLDER", existing}, {"FILE", file}, {"LOOP", image}}));
    EXPECT_FALSE(fs::exists(existing + "/kelvaro-none"));
}

INSTANTIATE_TEST_SUITE_P(
    , RealImage,
    ::testing::Values(RealCase {"FileBesideTheFolder", false, true, "$FOLDER lies on the same file system as $FILE"},
                      RealCase {"FileElsewhere", false, false, ""},
                      RealCase {"LoopOverAFileBesideTheFolder", true, true,
                                "$FOLDER lies on the same file system as $FILE, the file behind $LOOP"},
                      RealCase {"LoopOverAFileElsewhere", true, false, ""}),
    [](const auto& info) { return std::string(info.param.Name); });

// A device tree laid out as sysfs shows it, in a folder of its own: whole
// disks and their partitions, device-mapper devices and the devices they
// map, loop devices and the files behind them. Device numbers are taken
// from a major number no real driver uses, so the real file systems' own
// numbers can be linked in beside them.
class FakeDevices {
public:
    explicit FakeDevices(const std::string& root) : Root_(root + "/sys") {}

    const std::string& Root() const { return Root_; }
    dev_t Number(const std::string& name) const { return Numbers_.at(name); }

    void Disk(const std::string& name) { Add(name, Root_ + "/devices/virtual/block/" + name); }
    void Partition(const std::string& disk, const std::string& name)
    {
        const std::string folder = Folders_.at(disk) + "/" + name;
        Add(name, folder);
        std::ofstream(folder + "/partition") << Numbers_.size() << '\n';
    }
    void Mapping(const std::string& name, const std::vector<std::string>& slaves)
    {
        Disk(name);
        fs::create_directories(Folders_.at(name) + "/slaves");
        for (const std::string& slave : slaves)
            fs::create_directory_symlink(Folders_.at(slave), Folders_.at(name) + "/slaves/" + slave);
    }
    void Loop(const std::string& name, const std::string& backingFile)
    {
        Disk(name);
        fs::create_directories(Folders_.at(name) + "/loop");
        std::ofstream(Folders_.at(name) + "/loop/backing_file") << backingFile << '\n';
    }
    // The real file system with this number lies on the named device.
    void Place(dev_t fileSystem, const std::string& device) { Link(fileSystem, Folders_.at(device)); }

private:
    void Add(const std::string& name, const std::string& folder)
    {
        fs::create_directories(folder);
        Folders_[name] = folder;
        Numbers_[name] = makedev(4000, static_cast<unsigned>(Numbers_.size()));
        Link(Numbers_[name], folder);
    }
    void Link(dev_t number, const std::string& folder)
    {
        const std::string link =
            Root_ + "/dev/block/" + std::to_string(major(number)) + ":" + std::to_string(minor(number));
        fs::create_directories(Root_ + "/dev/block");
        fs::remove(link);
        fs::create_directory_symlink(folder, link);
    }

    std::string Root_;
    std::map<std::string, std::string> Folders_;
    std::map<std::string, dev_t> Numbers_;
};

struct TreeCase {
    const char* Name;
    const char* Image;    // a device of the tree, or empty for a file beside the folder
    bool FolderElsewhere; // the folder lies on a second real file system, not beside the tree
    const char* FolderOn; // the device the folder's file system lies on
    const char* Says;     // with $FOLDER, $IMAGE, $HERE (the tree's own folder); empty: accepted
};

void PrintTo(const TreeCase& c, std::ostream* out) { *out << c.Name; }

class DeviceTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(DeviceTree, FollowsEveryLayerDownToTheDisks)
{
    const TreeCase& c = GetParam();
    TempFolder folder;
    const std::string here = fs::canonical(folder.Path()).string();
    FakeDevices tree(here);
    tree.Disk("sda");
    tree.Partition("sda", "sda1");
    tree.Partition("sda", "sda2");
    tree.Disk("sdb");
    tree.Partition("sdb", "sdb1");
    tree.Mapping("dm-0", {"sda2"});
    tree.Mapping("dm-1", {"dm-0"});
    tree.Mapping("dm-2", {"sdb1", "sda1"});
    tree.Loop("loop0", here + "/disk.img");
    tree.Mapping("dm-3", {"loop0"});
    tree.Loop("loop1", here + "/filesystem.img");
    tree.Loop("loop2", here + "/gone.img (deleted)");
    tree.Disk("dm-9");
    fs::create_directories(tree.Root() + "/devices/virtual/block/dm-9/slaves");
    fs::create_directory_symlink(tree.Root() + "/devices/virtual/block/dm-9",
                                 tree.Root() + "/devices/virtual/block/dm-9/slaves/dm-9");
    std::ofstream(here + "/disk.img") << "recorder";
    std::ofstream(here + "/filesystem.img") << "a file system";

    std::string image = here + "/disk.img";
    if (*c.Image != '\0') {
        image = here + "/" + c.Image;
        if (::mknod(image.c_str(), S_IFBLK | 0600, tree.Number(c.Image)) != 0)
            GTEST_SKIP() << "cannot make device nodes here";
    }
    std::string existing = here;
    if (c.FolderElsewhere) {
        existing = OtherFileSystem(here);
        if (existing.empty())
            GTEST_SKIP() << "no second file system here";
    }
    tree.Place(DeviceOf(existing), c.FolderOn);

    EXPECT_EQ(SameDiskReason(image, existing + "/out", tree.Root()),
              Replaced(c.Says, {{"FOLDER", existing}, {"IMAGE", image}, {"HERE", here}}));
}

INSTANTIATE_TEST_SUITE_P(
    , DeviceTree,
    ::testing::Values(
        TreeCase {"MappingOfAPartitionOfTheFoldersDisk", "dm-0", false, "sda1", "$FOLDER lies on the disk $IMAGE belongs to"},
        TreeCase {"MappingOnAnotherDisk", "dm-0", false, "sdb1", ""},
        TreeCase {"FolderOnAMappingOfAMapping", "sda", false, "dm-1", "$FOLDER lies on the disk $IMAGE belongs to"},
        TreeCase {"FolderOnAMappingAcrossTwoDisks", "sda2", false, "dm-2", "$FOLDER lies on the disk $IMAGE belongs to"},
        TreeCase {"MappingOfALoopOverAFileBesideTheFolder", "dm-3", false, "sdb1",
                  "$FOLDER lies on the same file system as $HERE/disk.img, the file behind /dev/loop0"},
        TreeCase {"FolderOnALoopOverAFileBesideTheImage", "", true, "loop1",
                  "$FOLDER lies on the same file system as $IMAGE (its own file system is kept in "
                  "$HERE/filesystem.img, the file behind /dev/loop1)"},
        TreeCase {"LoopWhoseFileIsGoneIsADiskOfItsOwn", "loop2", false, "loop2",
                  "$FOLDER lies on the disk $IMAGE belongs to"},
        TreeCase {"MappingOfItselfEndsTheWalk", "dm-9", false, "sdb1", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
