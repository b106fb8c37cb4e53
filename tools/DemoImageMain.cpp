// kelvaro-demo-image: writes a small sparse image holding a believable
// recorder catalogue, to try Kelvaro without a recorder's disk.

#include "ImageBuilder.h"

#include <iostream>
#include <system_error>

#include <CLI/CLI.hpp>

int main(int argc, char** argv)
{
    CLI::App app("Writes a demo image of a video recorder's disk (sparse, 64 MiB).", "kelvaro-demo-image");
    app.set_version_flag("--version", "kelvaro-demo-image " KELVARO_VERSION);

    std::string path;
    int recordings = 24;
    app.add_option("PATH", path, "Where to write the image; an existing file is replaced")->required();
    app.add_option("--recordings", recordings, "How many recordings the catalogue lists")
        ->check(CLI::Range(0, MaxDemoRecordings()))
        ->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    try {
        DemoImage(recordings).Save(path);
    } catch (const std::system_error& error) {
        std::cerr << "kelvaro-demo-image: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
