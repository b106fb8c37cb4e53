#pragma once

#include "VideoStartCodes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// Where one piece of the video elementary stream stops and the next one
// starts lies the best evidence that two packs follow one another: a start
// code may even be cut in two between them. So each pack's video payload is
// summed up by its first and last start codes and the few bytes right at
// its edges, and that is all the chunk builder and the joiner look at.
struct VideoEdges {
    video::StartCodes Codes; // within the payload alone
    // Pictures whose start code lies wholly in the payload. Multiplexers
    // need not stamp every picture, so a picture's decoding time may only
    // follow from the pictures counted since the last stamp.
    std::uint8_t Pictures = 0;
    std::uint8_t HeadLength = 0;
    std::array<std::byte, 3> Head {};
    std::uint8_t TailLength = 0;
    std::array<std::byte, 3> Tail {};

    std::span<const std::byte> HeadBytes() const { return std::span(Head).first(HeadLength); }
    std::span<const std::byte> TailBytes() const { return std::span(Tail).first(TailLength); }
};

VideoEdges EdgesOf(std::span<const std::byte> payload);

// The start codes of next's payload following a stream whose last bytes
// are tail, counting one that the packet boundary cut in two.
video::StartCodes CodesAfter(std::span<const std::byte> tail, const VideoEdges& next);

// The pictures that begin in next's payload following a stream whose last
// bytes are tail, counting one whose code the packet boundary cut in two.
unsigned PicturesAfter(std::span<const std::byte> tail, const VideoEdges& next);

// The last bytes of the stream (at most three: enough to hold the start of
// a code) once next's payload follows them.
struct StreamTail {
    std::uint8_t Length = 0;
    std::array<std::byte, 3> Bytes {};

    std::span<const std::byte> View() const { return std::span(Bytes).first(Length); }
    void Append(const VideoEdges& next);
};
