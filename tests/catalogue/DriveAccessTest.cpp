/*
 * Checks DriveAccess with plain files in a temporary folder taking the place of disk nodes.
 * TryOpenReadOnly returns an errno value, 0 on success, and IsAccessRefusal tells a permission
 * refusal from a missing device. The message tests give the node the group "disk" when the system
 * has one, then root's group. Advice to join the owning group must appear only in the first case.
 */
#include "DriveAccess.h"
#include "TempImage.h"
#include "WithoutReadOverride.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(DriveAccess, TellsARefusalFromADeviceThatIsNotThere)
{
    TempFolder folder;
    const std::string node = folder.PathOf("sdz");
    std::ofstream(node) << "disk";
    // Mode 0 removes every permission bit; only a process that overrides permissions can still
    // open the file.
    ASSERT_EQ(::chmod(node.c_str(), 0), 0);

    EXPECT_EQ(TryOpenReadOnly(folder.PathOf("missing")), ENOENT);
    EXPECT_FALSE(IsAccessRefusal(ENOENT));
    {
        const WithoutReadOverride user;
        const int error = TryOpenReadOnly(node);
        // If the open still succeeds without the override, the test is skipped, not failed.
        if (error == 0)
            GTEST_SKIP() << "this process reads files whatever their permissions say";
        EXPECT_EQ(error, EACCES);
        EXPECT_TRUE(IsAccessRefusal(error));
    }
}

// The advice names the group that owns the disk's node, and never root's
// own group, which no user joins.
TEST(DriveAccess, MessagesNameTheDiskAndWhatIsNeeded)
{
    TempFolder folder;
    const std::string node = folder.PathOf("sdz");
    std::ofstream(node) << "disk";
    const group* disk = ::getgrnam("disk");
    // Changing the group needs root or membership of that group; otherwise the test is skipped.
    if (disk == nullptr || ::chown(node.c_str(), static_cast<uid_t>(-1), disk->gr_gid) != 0)
        GTEST_SKIP() << "no group \"disk\" to give the node to";

    EXPECT_EQ(DeviceOwnerGroup(node), "disk");
    const std::string noService = NoDiskServiceText(node);
    EXPECT_NE(noService.find("may not read the disk " + node + ","), std::string::npos) << noService;
    EXPECT_NE(noService.find("Run Kelvaro as root"), std::string::npos) << noService;
    EXPECT_NE(noService.find("join the group \"disk\" that owns " + node), std::string::npos) << noService;

    const std::string refused = DiskServiceRefusedText(node, "Not authorized to perform operation");
    // Only the first paragraph, up to the blank line, is compared whole; the rest must merely
    // contain the join advice.
    EXPECT_EQ(refused.substr(0, refused.find("\n\n")),
              "Kelvaro was not allowed to read the disk " + node + " (Not authorized to perform operation).");
    EXPECT_NE(refused.find("join the group \"disk\""), std::string::npos) << refused;

    // gid 0 is root's group, for which no join advice may appear.
    ASSERT_EQ(::chown(node.c_str(), static_cast<uid_t>(-1), 0), 0);
    EXPECT_EQ(DeviceOwnerGroup(node), "root");
    EXPECT_EQ(NoDiskServiceText(node).find("join the group"), std::string::npos);
}

} // namespace
