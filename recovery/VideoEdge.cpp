/*
 * Sums up one pack's video payload as its start codes, a count of pictures and up to three bytes
 * at each edge, then uses a previous stream tail with those edges to recover a start code that a
 * packet boundary cut in two. StreamTail keeps the stream's last three bytes as payloads are
 * appended, ready for the next CodesAfter or PicturesAfter call.
 */
#include "VideoEdge.h"

#include <algorithm>

VideoEdges EdgesOf(std::span<const std::byte> payload)
{
    VideoEdges edges;
    if (payload.empty())
        return edges;
    const video::CodesSeen seen = video::ReadStartCodes(payload);
    edges.Codes = seen.Codes;
    // The count is held in one byte, so anything above 255 pictures is clamped.
    edges.Pictures = static_cast<std::uint8_t>(std::min(seen.Pictures, 255u));
    // Head and tail are both min(3, size): a two-byte payload gives the same two bytes as head and
    // tail.
    edges.HeadLength = static_cast<std::uint8_t>(std::min<std::size_t>(3, payload.size()));
    std::copy_n(payload.begin(), edges.HeadLength, edges.Head.begin());
    edges.TailLength = edges.HeadLength;
    std::copy_n(payload.end() - edges.TailLength, edges.TailLength, edges.Tail.begin());
    return edges;
}

video::StartCodes CodesAfter(std::span<const std::byte> tail, const VideoEdges& next)
{
    // Three head bytes cannot hold a whole four-byte code, so across only ever reports a code
    // split over the boundary, which comes before every code in next.Codes.
    const video::StartCodes across = video::FindStartCodesAfter(tail, next.HeadBytes());
    video::StartCodes codes = next.Codes;
    if (across.HasFirst) {
        codes.HasFirst = true;
        codes.First = across.First;
        // When next's payload has no code of its own, the split code is its last as well as its
        // first.
        if (!codes.HasLast) {
            codes.HasLast = true;
            codes.Last = across.First;
        }
    }
    return codes;
}

unsigned PicturesAfter(std::span<const std::byte> tail, const VideoEdges& next)
{
    const video::StartCodes across = video::FindStartCodesAfter(tail, next.HeadBytes());
    // Only a split code that is a picture's header adds to the pictures counted in the payload
    // itself.
    return next.Pictures + (across.HasFirst && across.First == video::PictureCode ? 1u : 0u);
}

void StreamTail::Append(const VideoEdges& next)
{
    std::array<std::byte, 6> joint {};
    std::copy_n(Bytes.begin(), Length, joint.begin());
    std::copy_n(next.Tail.begin(), next.TailLength, joint.begin() + Length);
    const std::size_t total = std::size_t {Length} + next.TailLength;
    Length = static_cast<std::uint8_t>(std::min<std::size_t>(3, total));
    // Keeps the last min(3, total) bytes of the join: Length 2 and TailLength 3 give total 5, and
    // bytes 2-4 (all of next's tail) are kept.
    std::copy_n(joint.begin() + static_cast<std::ptrdiff_t>(total - Length), Length, Bytes.begin());
}
