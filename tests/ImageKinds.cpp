/*
 * Turns a raw image into split-file and EWF forms by running split and ewfacquire, damages an EWF
 * segment in place, and attaches a file to a read-only loop device that is detached when the
 * object goes. Tools run through RunProgram, and a nonzero exit status throws with the tool's
 * error output.
 */
#include "ImageKinds.h"

#include "ProgramRun.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace {

void RunTool(const std::string& program, const std::vector<std::string>& arguments)
{
    const ProgramResult result = RunProgram(program, arguments);
    if (result.ExitStatus != 0)
        throw std::runtime_error(program + " failed: " + result.Err);
}

} // namespace

std::string MakeSplitImage(const std::string& raw, const std::string& prefix, std::uint64_t pieceBytes)
{
    // An existing first piece skips the run, so later tests reuse it; it is not checked against
    // raw or pieceBytes.
    if (!std::filesystem::exists(prefix + "001"))
        RunTool("/usr/bin/split",
                {"-d", "-a", "3", "--numeric-suffixes=1", "-b", std::to_string(pieceBytes), raw, prefix});
    return prefix + "001";
}

std::string MakeEwfImage(const std::string& raw, const std::string& target, std::uint64_t segmentBytes)
{
    if (!std::filesystem::exists(target + ".E01")) {
        std::vector<std::string> arguments = {"-u", "-q", "-t", target};
        if (segmentBytes != 0)
            arguments.insert(arguments.end(), {"-c", "none", "-S", std::to_string(segmentBytes)});
        else
            arguments.insert(arguments.end(), {"-c", "deflate:fast"});
        arguments.push_back(raw);
        RunTool("/usr/bin/ewfacquire", arguments);
    }
    return target + ".E01";
}

bool CorruptEwfImage(const std::string& firstSegment, const std::string& text)
{
    for (int segment = 1; segment < 100; ++segment) {
        std::string file = firstSegment;
        // Swaps the last two characters for the segment number: "x.E01", "x.E02", and so on up to
        // "x.E99". A missing file reads as empty and is passed over.
        file.replace(file.size() - 2, 2, (segment < 10 ? "0" : "") + std::to_string(segment));
        std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        const std::size_t at = bytes.find(text);
        if (at == std::string::npos)
            continue;
        // Reading to the end left the stream at end of file, and seekp would fail until that state
        // is cleared.
        stream.clear();
        stream.seekp(static_cast<std::streamoff>(at));
        // Inverting every bit makes the byte always differ from what it was.
        stream.put(static_cast<char>(~bytes[at]));
        return true;
    }
    return false;
}

std::optional<LoopDevice> LoopDevice::Attach(const std::string& file, std::string* whyNot)
{
    // --find picks a free device and --show prints its path on the first line of the output.
    const ProgramResult loop = RunProgram("/usr/sbin/losetup", {"--read-only", "--find", "--show", file});
    if (loop.ExitStatus != 0) {
        *whyNot = loop.Err;
        return std::nullopt;
    }
    // Everything from the first newline on is cut off, leaving just the device path.
    return LoopDevice(loop.Out.substr(0, loop.Out.find('\n')));
}

LoopDevice::~LoopDevice()
{
    // A moved-from object has an empty path and detaches nothing; a move-assignment swaps paths,
    // so the device the target held is detached when the source goes.
    if (!Path_.empty())
        RunProgram("/usr/sbin/losetup", {"--detach", Path_});
}
