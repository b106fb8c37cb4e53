#pragma once

#include "CatalogueLink.h"
#include "SectorSurvey.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

struct ChunkPlace {
    std::uint64_t Offset = 0;
    std::uint64_t Sectors = 0;
};

struct RecoveredRecording {
    std::string File; // name inside the output folder
    std::uint64_t Bytes = 0;
    double Duration = 0; // seconds, by the pack clock
    std::vector<ChunkPlace> Chunks; // in play order
    std::vector<CatalogueMatch> Catalogue;
};

// What kelvaro-recover found and wrote: printed with --format and kept as
// recordings.json beside the recordings.
struct RecoveryReport {
    std::string Image;
    std::uint64_t Bytes = 0;
    std::uint64_t SectorsRead = 0;
    std::vector<UnreadableRange> Unreadable;
    std::vector<RecoveredRecording> Recordings;
    std::optional<std::string> Error;
};

nlohmann::json ReportJson(const RecoveryReport& report);
void WriteReportText(std::ostream& out, const RecoveryReport& report);
