// kelvaro-demo-image: writes a small sparse image holding a believable
// recorder catalogue, to try Kelvaro without a recorder's disk.

#include "ImageBuilder.h"

#include <iostream>
#include <system_error>

#include <sys/stat.h>

#include <CLI/CLI.hpp>

namespace {

// 64 matches the usage-error code of sysexits.h; any failure to write the image gives 1.
enum ExitStatus {
    Written = 0,
    NotWritten = 1,
    BadUsage = 64,
};

} // namespace

int main(int argc, char** argv)
{
    CLI::App app("Writes a demo image of a video recorder's disk (a sparse file of 64 MiB, up to 128 MiB for the "
                 "largest catalogues).",
                 "kelvaro-demo-image");
    app.set_version_flag("--version", "kelvaro-demo-image " KELVARO_VERSION);

    std::string path;
    // 24 unless --recordings is given; CLI::Range rejects values outside 0 to MaxDemoRecordings()
    // as a usage error.
    int recordings = 24;
    bool force = false;
    app.add_option("PATH", path, "Where to write the image; must not exist yet unless --force is given")
        ->type_name("")
        ->required();
    app.add_option("--recordings", recordings, "How many recordings the catalogue lists")
        ->check(CLI::Range(0, MaxDemoRecordings()))
        ->capture_default_str();
    app.add_flag("--force", force, "Replace a file that is already at PATH");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // For --help and --version, app.exit prints and returns 0, so the run counts as done. Any
        // other parse error prints its message and gives 64.
        return app.exit(error) == 0 ? Written : BadUsage;
    }

    // One typo must not cost a user the real image it names.
    struct stat existing {};
    // lstat does not follow links, so even a dangling symbolic link at PATH counts as existing and
    // is not written through.
    if (!force && ::lstat(path.c_str(), &existing) == 0) {
        std::cerr << "kelvaro-demo-image: " << path << " already exists; add --force to replace it\n";
        return NotWritten;
    }
    try {
        // Errors from writing the image arrive as std::system_error and are reported as
        // NotWritten.
        DemoImage(recordings).Save(path);
    } catch (const std::system_error& error) {
        std::cerr << "kelvaro-demo-image: " << error.what() << '\n';
        return NotWritten;
    }
    return Written;
}
