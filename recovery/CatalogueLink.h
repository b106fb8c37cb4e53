#pragma once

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

// The image's catalogue, as far as it can be walked; empty when there is
// none. Never fails.
std::vector<CatalogueEntry> ReadCatalogueEntries(const std::string& imagePath);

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
