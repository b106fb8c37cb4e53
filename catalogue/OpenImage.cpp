/*
 * Checks that an image path exists and builds the lines reported after opening an image and after
 * counting its recordings.
 */
#include "OpenImage.h"

#include <sys/stat.h>

bool NamesExistingFile(const std::string& path)
{
    struct stat status {};
    // stat follows links, and only directories are turned away, so devices and FIFOs pass.
    return ::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

std::string OpenedLine(const std::string& path) { return "Opened file : " + path; }

std::string FoundLine(std::int32_t recordingCount)
{
    return "Found " + std::to_string(recordingCount) + " recordings.";
}
