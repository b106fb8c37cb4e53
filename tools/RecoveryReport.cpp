#include "RecoveryReport.h"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

nlohmann::json ReportJson(const RecoveryReport& report)
{
    nlohmann::json unreadable = nlohmann::json::array();
    for (const UnreadableRange& range : report.Unreadable)
        unreadable.push_back({{"offset", range.Offset}, {"bytes", range.Bytes}});
    nlohmann::json recordings = nlohmann::json::array();
    for (const RecoveredRecording& recording : report.Recordings) {
        nlohmann::json chunks = nlohmann::json::array();
        for (const ChunkPlace& chunk : recording.Chunks)
            chunks.push_back({{"offset", chunk.Offset}, {"sectors", chunk.Sectors}});
        nlohmann::json catalogue = nlohmann::json::array();
        for (const CatalogueMatch& match : recording.Catalogue)
            catalogue.push_back({{"index", match.Index},
                                 {"offset", match.Offset},
                                 {"field", match.Field},
                                 {"unit", match.Unit},
                                 {"order", match.BigEndian ? "big" : "little"}});
        recordings.push_back({{"file", recording.File},
                              {"bytes", recording.Bytes},
                              {"duration", std::round(recording.Duration * 1000) / 1000},
                              {"chunks", std::move(chunks)},
                              {"catalogue", std::move(catalogue)}});
    }
    return {{"image", report.Image},
            {"bytes", report.Bytes},
            {"sectors_read", report.SectorsRead},
            {"unreadable", std::move(unreadable)},
            {"recordings", std::move(recordings)},
            {"error", report.Error ? nlohmann::json(*report.Error) : nlohmann::json(nullptr)}};
}

void WriteReportText(std::ostream& out, const RecoveryReport& report)
{
    out << fmt::format("Image      : {} ({} bytes, {} sectors read)\n", report.Image, report.Bytes, report.SectorsRead);
    if (report.Unreadable.empty()) {
        out << "Unreadable : none\n";
    } else {
        std::uint64_t lost = 0;
        for (const UnreadableRange& range : report.Unreadable)
            lost += range.Bytes;
        out << fmt::format("Unreadable : {} bytes in {} stretches\n", lost, report.Unreadable.size());
        for (const UnreadableRange& range : report.Unreadable)
            out << fmt::format("             at {}, {} bytes\n", range.Offset, range.Bytes);
    }
    out << fmt::format("Recordings : {}\n", report.Recordings.size());
    if (!report.Recordings.empty())
        out << fmt::format("\n{:<24} {:>14} {:>10} {:>7}  {}\n", "File", "Bytes", "Seconds", "Chunks", "First chunk at");
    for (const RecoveredRecording& recording : report.Recordings) {
        out << fmt::format("{:<24} {:>14} {:>10.3f} {:>7}  {}\n", recording.File, recording.Bytes, recording.Duration,
                           recording.Chunks.size(), recording.Chunks.empty() ? 0 : recording.Chunks.front().Offset);
        for (const CatalogueMatch& match : recording.Catalogue)
            out << fmt::format("{:<24} catalogue entry {} (at {}) holds it in bytes {}-{}, {}-endian, {}-byte sectors\n",
                               "", match.Index, match.Offset, match.Field, match.Field + 3,
                               match.BigEndian ? "big" : "little", match.Unit);
    }
    if (report.Error)
        out << "\nError      : " << *report.Error << '\n';
}
