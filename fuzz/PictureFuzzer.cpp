// A disk image, surveyed and joined, and a picture asked of every recording
// found. The first byte says how far in (low three bits, half seconds), how
// large (the next two), and whether one stretch of the disk cannot be read
// (the sixth). Whatever comes back is a whole picture that fits the room.

#include "ChunkJoiner.h"
#include "MemorySource.h"
#include "RecordingPicture.h"
#include "SectorSurvey.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct Room {
    int Width;
    int Height;
};
constexpr Room Rooms[] = {{160, 120}, {64, 64}, {1, 1}, {720, 576}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const double seconds = (data[0] & 7) * 0.5;
    const Room room = Rooms[(data[0] >> 3) & 3];
    MemorySource source(data + 1, size - 1, (data[0] & 32) != 0);
    const SurveyResult survey = SectorSurvey(source).Run();
    const std::vector<std::vector<std::size_t>> recordings = JoinChunks(survey.Chunks);
    for (const std::vector<std::size_t>& recording : recordings) {
        const std::optional<Picture> picture = PictureFrom(source, survey.Chunks, recording, seconds, room.Width, room.Height);
        if (!picture)
            continue;
        if (picture->Width < 1 || picture->Width > room.Width || picture->Height < 1 || picture->Height > room.Height ||
            picture->Rgb.size() != static_cast<std::size_t>(picture->Width) * static_cast<std::size_t>(picture->Height) * 3 ||
            !(picture->Seconds >= 0))
            std::abort();
    }
    return 0;
}
