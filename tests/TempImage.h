#pragma once

#include "ImageBuilder.h"

#include <string>

// A folder of its own for one test's images, removed with everything in it
// when the test ends.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return Path_; }
    std::string PathOf(const std::string& name) const { return Path_ + "/" + name; }
    // Saves image under name and returns its path.
    std::string Save(const ImageBuilder& image, const std::string& name = "image.img") const;

private:
    std::string Path_;
};

// A whole file's bytes; empty when it cannot be read.
std::string FileContents(const std::string& path);
