/*
 * Builds a made-up sys and dev tree under a test folder: each device is a folder of attribute
 * files under sys/devices, linked from sys/block by its name, and an empty file stands for its
 * node in dev. The constructor makes sys/block, which Add needs for its link.
 */
#include "FakeBlockDevices.h"

#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

FakeBlockDevices::FakeBlockDevices(const std::string& root) : Roots_ {fs::path(root) / "sys", fs::path(root) / "dev"}
{
    fs::create_directories(Roots_.Sys / "block");
    fs::create_directories(Roots_.Dev);
}

void FakeBlockDevices::Add(const std::string& name, const std::string& kernelPath,
                           const std::map<std::string, std::string>& attributes)
{
    const fs::path device = Roots_.Sys / "devices" / kernelPath;
    fs::create_directories(device);
    for (const auto& [file, contents] : attributes) {
        // An attribute such as "device/model" needs its subfolder before the file can be written.
        fs::create_directories((device / file).parent_path());
        std::ofstream(device / file) << contents;
    }
    // As the kernel links them: relative, so the tree may lie anywhere.
    fs::create_symlink(fs::path("../devices") / kernelPath, Roots_.Sys / "block" / name);
}

std::string FakeBlockDevices::AddNode(const std::string& name) const
{
    const fs::path node = Roots_.Dev / name;
    // A file that cannot be created throws, naming the path.
    if (!std::ofstream(node))
        throw std::runtime_error("cannot make " + node.string());
    return node.string();
}
