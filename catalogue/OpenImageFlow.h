#pragma once

#include "ImageReader.h"
#include "NumberSeparators.h"
#include "RecordingDesc.h"
#include "RowTexts.h"
#include "ScanError.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The open-image command without a window: open the image the user chose,
// report its size, turn away an image too small to hold a catalogue, list
// the catalogue and close with the fixed lines that ask for feedback. Each
// step is told, as it happens, to a sink: the desktop's window, or the
// lister's output.

// Smaller images cannot hold a recorder's catalogue (one window is 33554432
// bytes; this is a little more).
inline constexpr std::uint64_t MinImageSize = 35000000;

class OpenImageSink {
public:
    enum class Icon { Warning, Error };

    virtual ~OpenImageSink() = default;

    // A line for the log.
    virtual void LogLine(const std::string& line) = 0;
    // A problem the user can act on, shown so that it must be answered.
    virtual void MessageBox(const std::string& text, const std::string& caption, Icon icon) = 0;
    // The chosen path names nothing that can be opened, in the system's words.
    virtual void OpenRefused(const std::string& reason) { (void)reason; }
    // The image is open; its lines for the log follow.
    virtual void Opened(const std::string& path, std::uint64_t size)
    {
        (void)path;
        (void)size;
    }
    // The catalogue of path is about to be listed.
    virtual void ScanStarting(const std::string& path) { (void)path; }
    // One recording, the moment the scan finds it.
    virtual void Row(std::int32_t number, const RowTexts& row, const TRecordingDesc& descriptor,
                     std::uint64_t offset) = 0;
    // The scan stopped; what it delivered stays delivered, and the command
    // ends here without its closing lines. A sink may throw the error on to
    // whoever reports errors.
    virtual void ScanStopped(const ScanError& error) = 0;
    // The catalogue was listed to its end; its found line follows.
    virtual void Listed(std::int32_t recordingCount) { (void)recordingCount; }
};

enum class OpenOutcome {
    NoImage,     // cancelled before any image was chosen
    NotFound,    // the path names nothing, or a folder
    CannotOpen,  // it could not be opened for reading
    TooSmall,    // smaller than MinImageSize
    Listed,      // the catalogue was listed to its end
    ScanStopped, // the catalogue could not be listed to its end
};

struct OpenResult {
    OpenOutcome Outcome = OpenOutcome::NoImage;
    std::int32_t RecordingCount = 0;
};

// What lasts from one command to the next.
struct OpenImageState {
    std::string ImageFileName;         // the image chosen last, as the system names it
    std::optional<ImageReader> Reader; // the image opened last
    // When the image chosen last was opened on the user's behalf by someone
    // with the right to, the image as it was handed over: a rescan reads it
    // again, since the path alone would be refused.
    std::shared_ptr<ImageSource> HandedOver;
};

struct OpenImageSettings {
    NumberSeparators Separators;
    std::string ContactEmail; // where the closing lines ask users to write
};

// Runs the command for the path the user chose, or for the image chosen
// last when the choice was cancelled (chosen empty).
OpenResult RunOpenImage(const std::optional<std::string>& chosen, OpenImageState& state,
                        const OpenImageSettings& settings, OpenImageSink& sink);

// Runs the command for an image that someone else opened read-only, such
// as a disk that a service with the right to opened on the user's behalf,
// shown as path. The command reads through a duplicate of descriptor,
// kept for rescans; the caller still owns descriptor. A descriptor
// that could write is refused as an image that cannot be opened.
OpenResult RunOpenImageFromDescriptor(int descriptor, const std::string& path, OpenImageState& state,
                                      const OpenImageSettings& settings, OpenImageSink& sink);

// True when path names something that exists and is not a directory.
bool NamesExistingFile(const std::string& path);

std::string OpenedLine(const std::string& path);
std::string FoundLine(std::int32_t recordingCount);
