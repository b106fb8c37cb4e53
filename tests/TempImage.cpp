/*
 * Gives each test a new folder, made by mkdtemp under TMPDIR, or /tmp when that is unset or empty.
 * The folder is removed with its contents on destruction, and ImageBuilder images are saved into
 * it. FileContents reads a file back whole.
 */
#include "TempImage.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

TempFolder::TempFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kelvaro-test-XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable, null-terminated
    // buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder under " + pattern);
    Path_ = buffer.data();
}

TempFolder::~TempFolder()
{
    // Errors are swallowed, since a destructor must not throw.
    std::error_code ignored;
    std::filesystem::remove_all(Path_, ignored);
}

std::string TempFolder::Save(const ImageBuilder& image, const std::string& name) const
{
    const std::string path = PathOf(name);
    image.Save(path);
    return path;
}

std::string FileContents(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}
