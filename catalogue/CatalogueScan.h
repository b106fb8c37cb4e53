#pragma once

#include "ImageReader.h"
#include "RecordingDesc.h"

#include <cstdint>
#include <functional>

// Receives each recording the moment the scan finds it, before the next slot
// is read. number counts from 1 in catalogue order; offset is where the
// descriptor lies in the image.
using RecordingConsumer =
    std::function<void(std::int32_t number, const TRecordingDesc& descriptor, std::uint64_t offset)>;

// Walks the recorder's catalogue in a mapped image: anchor, the whole block
// table, then every listed block's used slots. Returns how many recordings
// it delivered. Throws ScanError when the catalogue cannot be walked to its
// end; what was delivered before stays delivered.
std::int32_t ScanCatalogue(ImageReader& reader, const RecordingConsumer& consumer);
