#pragma once

#include "ImageSource.h"
#include "RecordingDesc.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// One descriptor of the recorder's catalogue as the recovery sees it.
struct CatalogueEntry {
    std::int32_t Index = 0;   // counted from 1 in catalogue order
    std::uint64_t Offset = 0; // of the descriptor in the image
    TRecordingDesc Descriptor {};
};

struct CatalogueRead {
    std::vector<CatalogueEntry> Entries; // as far as the catalogue could be walked
    // Empty when the catalogue was read to its end, or the image has none;
    // otherwise why not and where, as the lister tells it ("Range check
    // error at byte 614408"), with the system's or the EWF library's reason
    // after a colon when there is one.
    std::string Error;
};

// The image's catalogue, read through source, which stays open and the
// caller's. An image too small to hold a catalogue has none: its recordings
// are still found, only not linked, so that is no error.
[[nodiscard]] CatalogueRead ReadCatalogueEntries(ImageSource& source);

// A descriptor field that holds a recording's first sector number.
struct CatalogueMatch {
    std::int32_t Index = 0;
    std::uint64_t Offset = 0;
    std::uint32_t Field = 0; // byte offset of the 32-bit number in the descriptor
    std::uint32_t Unit = 0;  // sector size the number counts: 512 or 2048
    bool BigEndian = true;
};

// Every place among the descriptors' uninterpreted bytes where a 32-bit
// number, in either byte order and counted in 512- or 2048-byte sectors,
// names chunkOffset.
std::vector<CatalogueMatch> MatchCatalogue(std::span<const CatalogueEntry> entries, std::uint64_t chunkOffset);
