#pragma once

#include "ChunkRecord.h"
#include "ImageSource.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

struct CopyResult {
    std::uint64_t Bytes = 0;
    std::string Error; // the system's reason a write failed; empty when all went out
};

// Writes to fd exactly the bytes of the packs of the given chunks, in the
// given order, read again from the image. Sectors that cannot be read now,
// or are no pack now, are left out, as the survey left them out.
CopyResult CopyPacks(ImageSource& source, std::span<const ChunkRecord> chunks, std::span<const std::size_t> order,
                     int fd);
