#pragma once

#include "RecoveryFlow.h"

#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json_fwd.hpp>

nlohmann::json ReportJson(const RecoveryReport& report);
// The report as an earlier run kept it; empty when the text is not one.
std::optional<RecoveryReport> ReportFromJson(const std::string& text);
void WriteReportText(std::ostream& out, const RecoveryReport& report);

// Where the report is kept beside the recordings.
inline constexpr const char* ReportFileName = "recordings.json";

// Keeps the report in folder: as recordings.json, replacing it only when
// replace is set (it is the report of the same image that this run goes on
// from), otherwise in the first free name of recordings.json,
// recordings-2.json, …. The file appears whole or not at all. Returns the
// name used, or the error.
struct SavedReport {
    std::string Name;
    std::string Error; // empty when saved
};
[[nodiscard]] SavedReport SaveReport(const std::string& folder, const RecoveryReport& report, bool replace);

// Reads folder's recordings.json when it is the report of image (same path
// and size): the run that wrote it is the one to go on from.
std::optional<RecoveryReport> EarlierReport(const std::string& folder, const std::string& image,
                                            std::uint64_t imageBytes);
