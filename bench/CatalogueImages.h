#pragma once

#include "BenchImagePath.h"
#include "ImageBuilder.h"

#include <filesystem>
#include <map>
#include <string>

// Images of 256 MiB with a catalogue of a given length, made once per
// length and removed at exit. The blocks are full, as a recorder that has
// never deleted anything leaves them.
class CatalogueImages {
public:
    explicit CatalogueImages(std::string prefix) : Prefix_(std::move(prefix)) {}
    CatalogueImages(const CatalogueImages&) = delete;
    CatalogueImages& operator=(const CatalogueImages&) = delete;

    ~CatalogueImages()
    {
        for (const auto& [count, path] : Paths_)
            std::filesystem::remove(path);
    }

    const std::string& ForRecordings(int count)
    {
        auto found = Paths_.find(count);
        if (found != Paths_.end())
            return found->second;
        const std::string path = BenchImagePath(Prefix_ + std::to_string(count));
        ImageBuilder image(256ull * 1024 * 1024);
        PutCatalogue(image, DemoRecordings(count), 100, 1000, 1, DescriptorsPerBlock);
        image.Save(path);
        return Paths_.emplace(count, path).first->second;
    }

private:
    std::string Prefix_;
    std::map<int, std::string> Paths_;
};
