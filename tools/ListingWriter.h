#pragma once

#include "ListingOutput.h"
#include "RecordingDesc.h"
#include "RowTexts.h"
#include "SizeLine.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

enum class ListFormat { Text, Tsv, Csv, Json };

// Writes one listing of an image as the scan goes, so a catalogue of any
// length streams out in bounded memory.
class ListingWriter {
public:
    virtual ~ListingWriter() = default;

    virtual void Opened(const std::string& path, std::uint64_t size) = 0;
    virtual void TooSmall() {}
    virtual void Recording(const RowTexts& row, const TRecordingDesc& descriptor, std::uint64_t offset) = 0;
    virtual void Finished(std::int32_t recordingCount) = 0;
    // The scan stopped with message at the byte offset, if it has one;
    // what was written stays written.
    virtual void Stopped(const std::string& message, std::optional<std::uint64_t> offset) = 0;
};

// codePage: the code page the titles were read in, which the JSON names.
std::unique_ptr<ListingWriter> MakeListingWriter(ListFormat format, ListingOutput& out,
                                                 const NumberSeparators& separators, int codePage);
