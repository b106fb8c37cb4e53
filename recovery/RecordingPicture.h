#pragma once

#include "ChunkRecord.h"
#include "ImageSource.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// One picture of a recording, ready to be shown: packed RGB, three bytes a
// pixel, rows from the top.
struct Picture {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint8_t> Rgb; // Width * Height * 3
    double Seconds = 0;            // how far into the recording it is shown
};

// A picture from about `seconds` into the recording whose packs are the
// given chunks in the given order: the first one shown at or after that
// time, or the last one that decodes whole when the recording is shorter.
// Pictures that build on ones from before the recording's first key frame
// are left out, and so are pictures whose last rows are missing. It is
// scaled to fit within maxWidth x maxHeight as it is displayed (4:3 or 16:9
// as the sequence header says; a DVD-sized picture without either is 4:3).
// Nothing when no picture decodes, or the room is not 1 to 4096 pixels a
// side.
//
// Reads the recording from its start only as far as that picture needs,
// with a cap on the bytes read and the pictures decoded that grows with
// `seconds`, never with the recording's length; its memory is bounded the
// same way. Failed reads leave their packs out; after a few of them the
// source counts as failing. Calls may run side by side in several threads
// when the source can be read so.
[[nodiscard]] std::optional<Picture> PictureFrom(ImageSource& source, std::span<const ChunkRecord> chunks,
                                                 std::span<const std::size_t> order, double seconds = 3.0,
                                                 int maxWidth = 160, int maxHeight = 120);

// The width and height that fit within maxWidth x maxHeight at the display
// aspect of a picture whose sequence header gives width, height and aspect
// ratio code. Never below 1 x 1.
struct PictureSize {
    int Width = 0;
    int Height = 0;
    friend bool operator==(const PictureSize&, const PictureSize&) = default;
};
PictureSize FittedSize(int width, int height, std::uint8_t aspectCode, int maxWidth, int maxHeight);
