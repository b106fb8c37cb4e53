// Takes count pictures from the recordings found on an image, one after
// another, as the desktop does for its list: the benchmark reads this
// program's peak memory for few pictures and for many.
//
//   picture_peak IMAGE COUNT SECONDS

#include "ChunkJoiner.h"
#include "RecordingPicture.h"
#include "SectorSurvey.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    std::unique_ptr<FileImageSource> source = FileImageSource::Open(argv[1]);
    if (!source)
        return 1;
    const long count = std::atol(argv[2]);
    const double seconds = std::atof(argv[3]);
    const SurveyResult survey = SectorSurvey(*source).Run();
    const std::vector<std::vector<std::size_t>> recordings = JoinChunks(survey.Chunks);
    if (recordings.empty())
        return 1;
    for (long i = 0; i < count; ++i)
        if (!PictureFrom(*source, survey.Chunks, recordings[static_cast<std::size_t>(i) % recordings.size()], seconds))
            return 1;
    return 0;
}
