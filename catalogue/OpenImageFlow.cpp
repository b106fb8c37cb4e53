/*
 * Runs the open-image command and reports each step to a sink. RunOpenImage checks a newly chosen
 * path, or falls back to the last image when the choice was cancelled. RunOpenImageFromDescriptor
 * wraps a descriptor someone else opened. Both get an ImageSource and pass it to ListImage, which
 * reports the size, turns away small images, maps the image and scans its catalogue row by row.
 * OpenImageState carries the name, the reader and any handed-over source from one call to the
 * next. Every outcome except TooSmall and ScanStopped ends with the closing lines.
 */
#include "OpenImageFlow.h"

#include "CatalogueScan.h"
#include "RowPresentation.h"
#include "SizeLine.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace {

// Always starts with a blank line. A positive count picks the success text; zero, or any lower
// count, picks the request for feedback.
void AppendClosingLines(OpenImageSink& sink, std::int32_t recordingCount, const std::string& contact)
{
    sink.LogLine("");
    if (recordingCount > 0) {
        sink.LogLine("Great, this seems to work already !!!");
        sink.LogLine("Please send me your feedback: " + contact);
        sink.LogLine("Dont forget to include your exact model number.");
        sink.LogLine("-= Thank you ! =-");
        sink.LogLine("");
        sink.LogLine("Now we only need to link this data to the actual recordings.");
        sink.LogLine("But where is this link, where is that pointer ?");
    } else {
        sink.LogLine("Mmmh, this didnt work out :-(");
        sink.LogLine("I need your feedback: " + contact);
        sink.LogLine("-= Thank you ! =-");
    }
}

} // namespace

bool NamesExistingFile(const std::string& path)
{
    // Zero-initialised so nothing is read from an unset buffer if stat fails.
    struct stat status {};
    // A missing path makes stat fail and set errno. A directory makes stat succeed, so errno is
    // left untouched, which RunOpenImage relies on.
    return ::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

std::string OpenedLine(const std::string& path) { return "Opened file : " + path; }

std::string FoundLine(std::int32_t recordingCount)
{
    return "Found " + std::to_string(recordingCount) + " recordings.";
}

namespace {

// The steps from an open image on: its lines, the size check, the scan.
OpenResult ListImage(std::unique_ptr<ImageSource> source, OpenImageState& state, const OpenImageSettings& settings,
                     OpenImageSink& sink)
{
    OpenResult result;
    // emplace destroys the previous reader before constructing the new one, so only one image is
    // held at a time.
    state.Reader.emplace(std::move(source));
    ImageReader& image = *state.Reader;

    // Opened comes before the log lines, since sinks expect them to follow it.
    sink.Opened(state.ImageFileName, image.Size());
    sink.LogLine(OpenedLine(state.ImageFileName));
    sink.LogLine(FormatSizeLine(image.Size(), settings.Separators));
    // For example, a 34,000,000-byte image stops here: it is never mapped and gets no closing
    // lines.
    if (image.Size() < MinImageSize) {
        sink.LogLine("ERROR: Image file too small");
        sink.MessageBox("Image file too small !", "ERROR !", OpenImageSink::Icon::Error);
        result.Outcome = OpenOutcome::TooSmall;
        return result;
    }

    image.MapImage();
    sink.ScanStarting(state.ImageFileName);
    try {
        // If ScanCatalogue throws, this assignment never completes, so a stopped scan returns a
        // count of 0, even though rows already reached the sink.
        result.RecordingCount =
            ScanCatalogue(image, [&](std::int32_t number, const TRecordingDesc& descriptor, std::uint64_t offset) {
                sink.Row(number, FormatRow(number, descriptor), descriptor, offset);
            });
    } catch (const ScanError& error) {
        result.Outcome = OpenOutcome::ScanStopped;
        sink.ScanStopped(error);
        return result;
    }
    // Listed precedes the found line, as the sink expects.
    sink.Listed(result.RecordingCount);
    sink.LogLine(FoundLine(result.RecordingCount));
    AppendClosingLines(sink, result.RecordingCount, settings.ContactEmail);
    result.Outcome = OpenOutcome::Listed;
    return result;
}

// Shares the ending of a refused open: the reason, an error box and the failure text of the
// closing lines.
OpenResult CannotOpen(const std::string& whyNot, const OpenImageSettings& settings, OpenImageSink& sink)
{
    sink.OpenRefused(whyNot);
    sink.MessageBox("File not found !", "ERROR !", OpenImageSink::Icon::Error);
    AppendClosingLines(sink, 0, settings.ContactEmail);
    return {OpenOutcome::CannotOpen, 0};
}

} // namespace

OpenResult RunOpenImage(const std::optional<std::string>& chosen, OpenImageState& state,
                        const OpenImageSettings& settings, OpenImageSink& sink)
{
    if (chosen) {
        // Cleared so that a zero after the check can only mean stat succeeded on a directory; the
        // EISDIR text is reported then.
        errno = 0;
        if (!NamesExistingFile(*chosen)) {
            // A folder is the one thing turned down without a failed call.
            sink.OpenRefused(std::strerror(errno != 0 ? errno : EISDIR));
            sink.MessageBox("File not found !", "ERROR", OpenImageSink::Icon::Warning);
            AppendClosingLines(sink, 0, settings.ContactEmail);
            return {OpenOutcome::NotFound, 0};
        }
        // A fresh choice drops any handed-over source, so later rescans open this path by name.
        state.ImageFileName = *chosen;
        state.HandedOver.reset();
    }
    // Reached when the choice was cancelled and no image was ever chosen; only the closing lines
    // are written.
    if (state.ImageFileName.empty()) {
        AppendClosingLines(sink, 0, settings.ContactEmail);
        return {OpenOutcome::NoImage, 0};
    }

    std::string whyNot;
    // A handed-over image is read again through a new wrapper around the shared source; otherwise
    // the path is opened and whyNot receives the reason for any failure.
    std::unique_ptr<ImageSource> source = state.HandedOver ? std::make_unique<SharedImageSource>(state.HandedOver)
                                                           : OpenImageSource(state.ImageFileName, &whyNot);
    if (!source)
        return CannotOpen(whyNot, settings, sink);
    return ListImage(std::move(source), state, settings, sink);
}

OpenResult RunOpenImageFromDescriptor(int descriptor, const std::string& path, OpenImageState& state,
                                      const OpenImageSettings& settings, OpenImageSink& sink)
{
    std::string whyNot;
    std::shared_ptr<ImageSource> source = FileImageSource::FromDescriptor(descriptor, &whyNot);
    if (!source)
        return CannotOpen(whyNot, settings, sink);
    state.ImageFileName = path;
    // Stored before listing, so a later RunOpenImage with a cancelled choice rereads this source
    // even when this listing fails the size check.
    state.HandedOver = source;
    return ListImage(std::make_unique<SharedImageSource>(std::move(source)), state, settings, sink);
}
