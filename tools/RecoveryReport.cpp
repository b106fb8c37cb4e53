/*
 * Turns a recovery report into JSON and back, prints it as a text table, and keeps it as a file
 * beside the recordings. ReportJson writes every field, while ReportFromJson reads back only the
 * image path and size and each recording's state, file, bytes, chunks and parts; the rest keeps
 * its defaults. EarlierReport reads the kept file through ReportFromJson and accepts it only for
 * the same image path and size. SaveReport writes the JSON to a hidden temporary file and then
 * renames it either over recordings.json or into the first free numbered name. StateName and
 * StateNamed must stay matched, since one writes the state text and the other reads it back.
 */
#include "RecoveryReport.h"

#include "OutputFolder.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// Maps a state to the text used both in the JSON and in the table; NotWritten, and any value
// outside the enum, falls through to "not written".
const char* StateName(RecordingState state)
{
    switch (state) {
    case RecordingState::Written: return "written";
    case RecordingState::Gaps: return "written with gaps";
    case RecordingState::Partial: return "partial";
    case RecordingState::Kept: return "kept";
    case RecordingState::NotWritten: break;
    }
    return "not written";
}

// Inverse of StateName, found by trying each state in turn, so a state left out of this list would
// be written but never read back; unknown text gives nullopt.
std::optional<RecordingState> StateNamed(const std::string& name)
{
    for (const RecordingState state : {RecordingState::NotWritten, RecordingState::Written, RecordingState::Gaps,
                                       RecordingState::Partial, RecordingState::Kept})
        if (name == StateName(state))
            return state;
    return std::nullopt;
}

// An empty vector gives an empty JSON array, not null, so readers always find a list under
// "unreadable".
json Ranges(const std::vector<UnreadableRange>& ranges)
{
    json list = json::array();
    for (const UnreadableRange& range : ranges)
        list.push_back({{"offset", range.Offset}, {"bytes", range.Bytes}});
    return list;
}

// An absent text becomes JSON null, so the key is present either way.
json Optional(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Plural(1, "sector", "sectors") gives "1 sector", and Plural(0, ...) gives "0 sectors".
std::string Plural(std::size_t count, const char* one, const char* many)
{
    return fmt::format("{} {}", count, count == 1 ? one : many);
}

} // namespace

// Empty texts, a zero checksum and a zero entry index are written as null rather than as empty
// values, so a reader can tell "none" from a value.
json ReportJson(const RecoveryReport& report)
{
    json recordings = json::array();
    for (const RecoveredRecording& recording : report.Recordings) {
        json chunks = json::array();
        for (const ChunkPlace& chunk : recording.Chunks)
            chunks.push_back({{"offset", chunk.Offset}, {"sectors", chunk.Sectors}});
        json catalogue = json::array();
        for (const CatalogueMatch& match : recording.Catalogue)
            catalogue.push_back({{"index", match.Index},
                                 {"offset", match.Offset},
                                 {"field", match.Field},
                                 {"unit", match.Unit},
                                 {"order", match.BigEndian ? "big" : "little"}});
        json parts = json::array();
        for (const WrittenPart& part : recording.Parts)
            parts.push_back({{"file", part.File},
                             {"bytes", part.Bytes},
                             {"xxh3", part.Checksum != 0 ? json(fmt::format("{:016x}", part.Checksum)) : json(nullptr)}});
        recordings.push_back({{"file", recording.File.empty() ? json(nullptr) : json(recording.File)},
                              {"state", StateName(recording.State)},
                              {"bytes", recording.Bytes},
                              {"expected_bytes", recording.ExpectedBytes},
                              {"missing_bytes", recording.Missing()},
                              {"duration", std::round(recording.Duration * 1000) / 1000},
                              {"fragment", recording.Fragment},
                              {"parts", std::move(parts)},
                              {"chunks", std::move(chunks)},
                              {"unreadable", Ranges(recording.Unreadable)},
                              {"changed_sectors", recording.ChangedSectors},
                              {"catalogue", std::move(catalogue)},
                              {"entry", recording.Entry == 0 ? json(nullptr)
                                                             : json({{"index", recording.Entry},
                                                                     {"date", recording.EntryRow[ColDate]},
                                                                     {"time", recording.EntryRow[ColTime]},
                                                                     {"title", recording.EntryRow[ColTitle]}})},
                              {"error", recording.Error.empty() ? json(nullptr) : json(recording.Error)}});
    }
    return {{"image", report.Image},
            {"bytes", report.Bytes},
            {"sectors_read", report.SectorsRead},
            {"packs_found", report.PacksFound},
            {"alignment", report.Alignment},
            {"unreadable", Ranges(report.Unreadable)},
            {"free_bytes", report.FreeBytes},
            {"needed_bytes", report.NeededBytes},
            {"largest_file", report.LargestFile},
            {"recordings", std::move(recordings)},
            {"interrupted", report.Interrupted},
            {"catalogue_error", Optional(report.CatalogueError)},
            {"error", Optional(report.Error)}};
}

// Any parse error, missing key, wrong type or bad hex number throws an exception derived from
// std::exception and ends in nullopt, so a half-read report is never returned.
std::optional<RecoveryReport> ReportFromJson(const std::string& text)
{
    try {
        const json root = json::parse(text);
        RecoveryReport report;
        report.Image = root.at("image").get<std::string>();
        report.Bytes = root.at("bytes").get<std::uint64_t>();
        for (const json& item : root.at("recordings")) {
            // State starts at its default and is left there when the key is missing.
            RecoveredRecording recording;
            // Reports of earlier versions name no state: their files were
            // not checked, so nothing in them is kept.
            if (item.contains("state"))
                recording.State = StateNamed(item.at("state").get<std::string>()).value_or(RecordingState::NotWritten);
            // A null file, which ReportJson writes for an empty name, leaves File empty.
            if (item.at("file").is_string())
                recording.File = item.at("file").get<std::string>();
            recording.Bytes = item.at("bytes").get<std::uint64_t>();
            for (const json& chunk : item.at("chunks"))
                recording.Chunks.push_back({chunk.at("offset").get<std::uint64_t>(), chunk.at("sectors").get<std::uint64_t>()});
            // Parts are optional on reading, but chunks are required.
            if (item.contains("parts"))
                for (const json& part : item.at("parts")) {
                    // The checksum starts at 0, the value that ReportJson writes as null.
                    WrittenPart written {part.at("file").get<std::string>(), part.at("bytes").get<std::uint64_t>(), 0};
                    if (part.at("xxh3").is_string())
                        written.Checksum = std::stoull(part.at("xxh3").get<std::string>(), nullptr, 16);
                    recording.Parts.push_back(std::move(written));
                }
            report.Recordings.push_back(std::move(recording));
        }
        return report;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void WriteReportText(std::ostream& out, const RecoveryReport& report)
{
    out << fmt::format("Image      : {} ({} bytes, {} sectors read)\n", report.Image, report.Bytes, report.SectorsRead);
    // No packs, packs at an offset inside each sector, and packs at offset 0 (shown without an
    // offset) are told apart.
    if (report.PacksFound == 0)
        out << "Video      : none found: no sector of the image is a pack of a DVD-style program stream\n";
    else if (report.Alignment != 0)
        out << fmt::format("Video      : {} packs, each starting {} bytes into a 2048-byte sector of the image\n",
                           report.PacksFound, report.Alignment);
    else
        out << fmt::format("Video      : {} packs\n", report.PacksFound);
    if (report.Unreadable.empty()) {
        out << "Unreadable : none\n";
    } else {
        out << fmt::format("Unreadable : {} bytes in {}\n", UnreadableBytes(report.Unreadable),
                           Plural(report.Unreadable.size(), "stretch", "stretches"));
        for (const UnreadableRange& range : report.Unreadable)
            out << fmt::format("             at {}, {} bytes\n", range.Offset, range.Bytes);
    }
    if (report.CatalogueError)
        out << "Catalogue  : could not be read to its end: " << *report.CatalogueError << '\n';
    out << fmt::format("Recordings : {}\n", report.Recordings.size());
    // The header's column widths match the row format below, so titles line up with values.
    if (!report.Recordings.empty())
        out << fmt::format("\n{:<28} {:>14} {:>10} {:>7}  {:<18} {}\n", "File", "Bytes", "Seconds", "Chunks", "State",
                           "First chunk at");
    for (const RecoveredRecording& recording : report.Recordings) {
        // An empty name shows "-", seconds have three decimals, and a recording without chunks
        // shows 0 as its first chunk's offset.
        out << fmt::format("{:<28} {:>14} {:>10.3f} {:>7}  {:<18} {}\n", recording.File.empty() ? "-" : recording.File,
                           recording.Bytes, recording.Duration, recording.Chunks.size(),
                           std::string(StateName(recording.State)) + (recording.Fragment ? ", fragment" : ""),
                           recording.Chunks.empty() ? 0 : recording.Chunks.front().Offset);
        // Only the parts after the first get lines of their own, indented under the file column.
        if (recording.Parts.size() > 1)
            for (std::size_t part = 1; part < recording.Parts.size(); ++part)
                out << fmt::format("{:<28} and {} ({} bytes)\n", "", recording.Parts[part].File,
                                   recording.Parts[part].Bytes);
        // Missing() is computed three times; the line shows the shortfall beside what is
        // unreadable now and how many sectors changed.
        if (recording.Missing() != 0)
            out << fmt::format("{:<28} {} of its {} bytes are missing ({} unreadable now, {} changed)\n", "",
                               recording.Missing(), recording.ExpectedBytes, UnreadableBytes(recording.Unreadable),
                               Plural(recording.ChangedSectors, "sector", "sectors"));
        if (!recording.Error.empty())
            out << fmt::format("{:<28} {}\n", "", recording.Error);
        if (recording.Entry != 0)
            out << fmt::format("{:<28} is catalogue entry {}: {} {} {}\n", "", recording.EntryRow[ColIndex],
                               recording.EntryRow[ColDate], recording.EntryRow[ColTime], recording.EntryRow[ColTitle]);
        // Each match names a four-byte field: Field 8 is printed as "bytes 8-11".
        for (const CatalogueMatch& match : recording.Catalogue)
            out << fmt::format("{:<28} catalogue entry {} (at {}) holds it in bytes {}-{}, {}-endian, {}-byte sectors\n",
                               "", match.Index, match.Offset, match.Field, match.Field + 3,
                               match.BigEndian ? "big" : "little", match.Unit);
    }
    if (report.Interrupted)
        out << "\nInterrupted: the run was stopped before it ended.\n";
    if (report.Error)
        out << "\nError      : " << *report.Error << '\n';
}

SavedReport SaveReport(const std::string& folder, const RecoveryReport& report, bool replace)
{
    // Indented by two spaces and ended with a newline, then written to the file as bytes.
    const std::string text = ReportJson(report).dump(2) + "\n";
    // Written under a name of its own first, so that a report that cannot
    // be written whole leaves nothing behind.
    std::string temporary = folder + "/.recordings.json.XXXXXX";
    // mkostemp replaces the six X's in temporary itself and creates the file, so the later unlink
    // and rename use the created file's name; O_CLOEXEC keeps it out of child processes.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    // When the file could not be made there is nothing to remove; the error is reported under
    // recordings.json.
    if (fd < 0)
        return {ReportFileName, std::strerror(errno)};
    std::size_t written = 0;
    std::string error = WriteAll(fd, std::as_bytes(std::span(text)), written);
    // As readable as the recordings beside it, which open() made under the
    // umask; a temporary file starts private.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With umask 022 the file gets 0644, and with umask 077 it gets 0600; this is skipped once
    // writing has failed.
    if (error.empty() && ::fchmod(fd, 0644 & ~mask) != 0)
        error = std::strerror(errno);
    // The file is always closed, but a close error is reported only when nothing failed before it.
    if (::close(fd) != 0 && error.empty())
        error = std::strerror(errno);
    if (!error.empty()) {
        ::unlink(temporary.c_str());
        return {ReportFileName, error};
    }
    // On POSIX, rename replaces an existing recordings.json in one step, so a reader sees the old
    // report or the new one, never a mix.
    if (replace) {
        if (std::rename(temporary.c_str(), (folder + "/" + ReportFileName).c_str()) == 0)
            return {ReportFileName, {}};
        error = std::strerror(errno);
        ::unlink(temporary.c_str());
        return {ReportFileName, error};
    }
    // Tries recordings.json, then recordings-2.json up to recordings-9999.json; only a "file
    // exists" error moves on to the next name, and any other error removes the temporary file and
    // stops.
    for (int number = 1; number < 10000; ++number) {
        const std::string name = number == 1 ? std::string(ReportFileName) : fmt::format("recordings-{}.json", number);
        error = RenameNoReplace(temporary, folder + "/" + name);
        if (error.empty())
            return {name, {}};
        if (error != std::strerror(EEXIST)) {
            ::unlink(temporary.c_str());
            return {name, error};
        }
    }
    ::unlink(temporary.c_str());
    // Every name up to recordings-9999.json is taken.
    return {ReportFileName, "no free name"};
}

// A missing or unreadable file, text that is not a report, or a report of another image path or
// size all give nullopt.
std::optional<RecoveryReport> EarlierReport(const std::string& folder, const std::string& image,
                                            std::uint64_t imageBytes)
{
    std::ifstream file(folder + "/" + ReportFileName, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    // The whole file is read into memory before it is parsed.
    text << file.rdbuf();
    std::optional<RecoveryReport> report = ReportFromJson(text.str());
    if (!report || report->Image != image || report->Bytes != imageBytes)
        return std::nullopt;
    return report;
}
