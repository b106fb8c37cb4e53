// Pictures taken out of recordings found on a disk, compared with what
// ffmpeg shows of the same stream at the same moment; and recordings that
// hold no picture, or a disk that cannot be read, that give none.

#include "ChunkJoiner.h"
#include "ImageSource.h"
#include "ProgramRun.h"
#include "RecordingPicture.h"
#include "RecoveryImage.h"
#include "SectorSurvey.h"
#include "TempImage.h"
#include "TestStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <numeric>
#include <sstream>

namespace {

using Bytes = std::vector<std::byte>;

// Counts what is read, and fails every read once told to.
class WatchedSource final : public ImageSource {
public:
    explicit WatchedSource(ImageSource& inner, bool failing = false) : Inner_(inner), Failing_(failing) {}
    std::uint64_t Size() const override { return Inner_.Size(); }
    SourceRead ReadAt(std::uint64_t offset, std::span<std::byte> destination) override
    {
        ++Reads;
        if (Failing_)
            return {0, EIO};
        const SourceRead read = Inner_.ReadAt(offset, destination);
        BytesRead += read.Bytes;
        return read;
    }

    std::uint64_t BytesRead = 0;
    std::uint64_t Reads = 0;

private:
    ImageSource& Inner_;
    bool Failing_;
};

// A disk with one recording on it, cut into pieces laid out of order with
// junk between, found again by the survey and the joiner.
struct FoundRecording {
    TempFolder Folder;
    std::unique_ptr<FileImageSource> Source;
    SurveyResult Survey;
    std::vector<std::vector<std::size_t>> Recordings;
};

std::unique_ptr<FoundRecording> LayAndFind(const Bytes& recording)
{
    auto found = std::make_unique<FoundRecording>();
    RecoveryImage image;
    const std::vector<std::uint64_t> pieces = CutIntoPieces(SectorsOf(recording), std::vector<std::uint64_t> {37, 53, 29});
    std::vector<std::uint64_t> firsts(pieces.size());
    std::exclusive_scan(pieces.begin(), pieces.end(), firsts.begin(), std::uint64_t {0});
    for (std::size_t i = pieces.size(); i-- > 0;) {
        image.Piece(recording, firsts[i], pieces[i]);
        image.Junk(3);
    }
    const std::string path = found->Folder.PathOf("disk.img");
    image.Save(path);
    found->Source = FileImageSource::Open(path);
    if (found->Source) {
        found->Survey = SectorSurvey(*found->Source).Run();
        found->Recordings = JoinChunks(found->Survey.Chunks);
    }
    return found;
}

// The picture ffmpeg itself shows at the given frame of a stream file,
// scaled to width x height.
std::vector<std::uint8_t> FfmpegPicture(const std::string& stream, int frame, int width, int height)
{
    TempFolder folder;
    const std::string out = folder.PathOf("picture.rgb");
    const ProgramResult made =
        RunProgram(FindProgram("ffmpeg"),
                   {"-v", "error", "-nostdin", "-i", stream, "-vf",
                    "select=gte(n\\," + std::to_string(frame) + "),scale=" + std::to_string(width) + ":" +
                        std::to_string(height),
                    "-fps_mode", "passthrough", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", out});
    if (made.ExitStatus != 0)
        return {};
    const Bytes bytes = ReadWholeFile(out);
    std::vector<std::uint8_t> rgb(bytes.size());
    std::transform(bytes.begin(), bytes.end(), rgb.begin(), [](std::byte b) { return static_cast<std::uint8_t>(b); });
    return rgb;
}

double MeanDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int {a[i]} - int {b[i]});
    return sum / static_cast<double>(a.size());
}

double Spread(const std::vector<std::uint8_t>& values)
{
    const double mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    double sum = 0;
    for (const std::uint8_t value : values)
        sum += (value - mean) * (value - mean);
    return std::sqrt(sum / static_cast<double>(values.size()));
}

// What ffprobe says of each picture of a stream, in the order shown.
struct FrameFacts {
    std::int64_t Pts = -1;
    std::int64_t Position = -1; // of its first packet in the file; -1 when unknown
    bool Key = false;
};

std::vector<FrameFacts> FramesOf(const std::string& stream)
{
    const ProgramResult probe = RunProgram(FindProgram("ffprobe"), {"-v", "error", "-select_streams", "v", "-show_entries",
                                                                    "frame=pts,pkt_pos,pict_type", "-of", "csv=p=0", stream});
    std::vector<FrameFacts> frames;
    std::istringstream lines(probe.Out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string pts, position, type;
        std::getline(fields, pts, ',');
        std::getline(fields, position, ',');
        std::getline(fields, type, ',');
        if (type != "I" && type != "P" && type != "B")
            continue; // the lines of a picture's side data
        FrameFacts frame;
        frame.Pts = std::atoll(pts.c_str());
        frame.Position = position == "N/A" ? -1 : std::atoll(position.c_str());
        frame.Key = type == "I";
        frames.push_back(frame);
    }
    return frames;
}

struct PictureCase {
    const char* Name;
    TestStream Stream;
    double Wanted;     // seconds asked for
    int Frame;         // of the stream, counted from 0, that must come back
    double FrameRate;  // pictures per second
    int Width;
    int Height;
    // Where the recording begins within the stream; when not at its start,
    // the frame is the first key frame whose packets all follow.
    std::uint64_t FromSector = 0;
    std::uint64_t ToSector = 0; // where the recording is cut short; 0: its end
};

void PrintTo(const PictureCase& pictureCase, std::ostream* out) { *out << pictureCase.Name; }

// ffmpeg scales its picture from the whole one; the picture taken here is
// decoded at a quarter of the size first, so they differ a little at every
// edge: by 2 to 3 on average. The moving cards' neighbouring pictures
// differ by 4.5 or more, a second away by 8.
constexpr double Tolerance = 4;

class PictureCases : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PictureCases, ShowsWhatFfmpegShowsAtThatMoment)
{
    const PictureCase& pictureCase = GetParam();
    const std::optional<std::string> path = StreamPath(pictureCase.Stream);
    if (!path)
        REQUIRE_TEST_STREAMS();
    const Bytes& stream = StreamBytes(pictureCase.Stream);
    int frame = pictureCase.Frame;
    double seconds = frame / pictureCase.FrameRate;
    if (pictureCase.FromSector != 0) {
        const std::vector<FrameFacts> frames = FramesOf(*path);
        const auto cut = static_cast<std::int64_t>(pictureCase.FromSector * PackBytes);
        const auto first = std::find_if(frames.begin(), frames.end(), [&](const FrameFacts& f) { return f.Position >= cut; });
        const auto key = std::find_if(first, frames.end(), [](const FrameFacts& f) { return f.Key; });
        ASSERT_NE(key, frames.end());
        frame = static_cast<int>(key - frames.begin());
        seconds = static_cast<double>(key->Pts - first->Pts) / 90000;
    }
    const std::unique_ptr<FoundRecording> found = LayAndFind(
        Bytes(stream.begin() + static_cast<std::ptrdiff_t>(pictureCase.FromSector * PackBytes),
              pictureCase.ToSector != 0 ? stream.begin() + static_cast<std::ptrdiff_t>(pictureCase.ToSector * PackBytes)
                                        : stream.end()));
    ASSERT_TRUE(found->Source);
    ASSERT_EQ(found->Recordings.size(), 1u);

    const std::optional<Picture> picture = PictureFrom(*found->Source, found->Survey.Chunks, found->Recordings[0],
                                                       pictureCase.Wanted);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->Width, pictureCase.Width);
    EXPECT_EQ(picture->Height, pictureCase.Height);
    ASSERT_EQ(picture->Rgb.size(), static_cast<std::size_t>(pictureCase.Width * pictureCase.Height * 3));
    EXPECT_NEAR(picture->Seconds, seconds, 0.001);
    EXPECT_GT(Spread(picture->Rgb), 30) << "the picture is nearly one colour";

    const std::vector<std::uint8_t> expected = FfmpegPicture(*path, frame, pictureCase.Width, pictureCase.Height);
    ASSERT_EQ(expected.size(), picture->Rgb.size());
    EXPECT_LT(MeanDifference(picture->Rgb, expected), Tolerance);
    // The tolerance tells moments apart: the moving card a second earlier
    // is outside it.
    if (pictureCase.Stream != TestStream::TestCard && pictureCase.Stream != TestStream::ColourBars) {
        const std::vector<std::uint8_t> earlier =
            FfmpegPicture(*path, frame - static_cast<int>(pictureCase.FrameRate), pictureCase.Width, pictureCase.Height);
        EXPECT_GT(MeanDifference(picture->Rgb, earlier), 1.5 * Tolerance);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, PictureCases,
    ::testing::Values(PictureCase {"PalTestCard", TestStream::TestCard, 2.0, 50, 25, 160, 120},
                      PictureCase {"PalColourBarsFirstPicture", TestStream::ColourBars, 0, 0, 25, 160, 120},
                      PictureCase {"Ntsc", TestStream::Ntsc, 1.0, 30, 30000.0 / 1001, 160, 120},
                      PictureCase {"Widescreen", TestStream::Widescreen, 1.5, 38, 25, 160, 90},
                      PictureCase {"ShorterThanWantedGivesTheLastPicture", TestStream::TestCard, 10, 74, 25, 160, 120},
                      PictureCase {"NtscShorterThanWanted", TestStream::Ntsc, 3, 59, 30000.0 / 1001, 160, 120},
                      // Sector 90 cuts key frame 30 short: the last whole
                      // picture is the one before.
                      PictureCase {"CutShortInAPicture", TestStream::TestCard, 10, 29, 25, 160, 120, 0, 90},
                      // Pictures that build on ones from before the recording's
                      // start are left out: the first shown is a key frame.
                      PictureCase {"BeginsBetweenKeyFrames", TestStream::TestCard, 0, 0, 25, 160, 120, 40},
                      PictureCase {"NtscBeginsBetweenKeyFrames", TestStream::Ntsc, 0, 0, 30000.0 / 1001, 160, 120, 100},
                      // Pictures shown in another order than they come.
                      PictureCase {"BPicturesReference", TestStream::BPictures, 1.32, 33, 25, 160, 120},
                      PictureCase {"BPicturesB", TestStream::BPictures, 1.4, 35, 25, 160, 120},
                      PictureCase {"BPicturesKeyFrame", TestStream::BPictures, 2.4, 60, 25, 160, 120},
                      PictureCase {"BPicturesShorterThanWanted", TestStream::BPictures, 10, 74, 25, 160, 120},
                      PictureCase {"BPicturesBeginBetweenKeyFrames", TestStream::BPictures, 0, 0, 25, 160, 120, 300}),
    [](const ::testing::TestParamInfo<PictureCase>& info) { return info.param.Name; });

// Recordings and disks that show no picture: each must come back with
// nothing, quickly, whatever the chunk list says.
struct NothingCase {
    const char* Name;
    std::function<std::optional<Picture>(TempFolder&)> Take;
};

void PrintTo(const NothingCase& nothingCase, std::ostream* out) { *out << nothingCase.Name; }

std::optional<Picture> FromLaid(TestStream stream, const std::function<std::optional<Picture>(FoundRecording&)>& take)
{
    const std::unique_ptr<FoundRecording> found = LayAndFind(StreamBytes(stream));
    if (!found->Source || found->Recordings.size() != 1) {
        ADD_FAILURE() << "the recording was not found as one";
        return std::nullopt;
    }
    return take(*found);
}

// Chunk records laid over whatever the disk holds there, as a wrong list
// would.
std::optional<Picture> FromChunks(TempFolder& folder, RecoveryImage& image,
                                  const std::vector<std::pair<std::uint64_t, std::uint64_t>>& places)
{
    std::vector<ChunkRecord> chunks(places.size());
    for (std::size_t i = 0; i < places.size(); ++i) {
        chunks[i].Offset = places[i].first;
        chunks[i].Sectors = places[i].second;
    }
    const std::string path = folder.PathOf("disk.img");
    image.Save(path);
    std::unique_ptr<FileImageSource> source = FileImageSource::Open(path);
    std::vector<std::size_t> order(chunks.size() + 2);
    std::iota(order.begin(), order.end(), 0); // and two past the end
    return PictureFrom(*source, chunks, order);
}

const std::vector<NothingCase>& NothingCases()
{
    static const std::vector<NothingCase> cases = {
        {"SoundOnly",
         [](TempFolder&) {
             return FromLaid(TestStream::ToneOnly, [](FoundRecording& found) {
                 return PictureFrom(*found.Source, found.Survey.Chunks, found.Recordings[0]);
             });
         }},
        {"EveryReadFails",
         [](TempFolder&) {
             return FromLaid(TestStream::TestCard, [](FoundRecording& found) {
                 WatchedSource failing(*found.Source, true);
                 std::optional<Picture> picture = PictureFrom(failing, found.Survey.Chunks, found.Recordings[0]);
                 EXPECT_LT(failing.Reads, 20u) << "a failing disk is asked again and again";
                 return picture;
             });
         }},
        {"ChunksOverJunkAndZeros",
         [](TempFolder& folder) {
             RecoveryImage image;
             image.Junk(300).Zeros(50).Junk(20);
             return FromChunks(folder, image, {{16 * PackBytes, 300}, {316 * PackBytes, 70}});
         }},
        {"ChunksBeyondTheImage",
         [](TempFolder& folder) {
             RecoveryImage image;
             image.Junk(10);
             return FromChunks(folder, image,
                               {{~std::uint64_t {0} - 100, ~std::uint64_t {0} / 2}, {20 * PackBytes, 1000000}, {1, 5}});
         }},
        {"CutShortInTheFirstPicture",
         [](TempFolder&) {
             static const Bytes cut(StreamBytes(TestStream::TestCard).begin(),
                                    StreamBytes(TestStream::TestCard).begin() + 8 * PackBytes);
             const std::unique_ptr<FoundRecording> found = LayAndFind(cut);
             EXPECT_EQ(found->Recordings.size(), 1u);
             return found->Recordings.empty() ? std::nullopt
                                              : PictureFrom(*found->Source, found->Survey.Chunks, found->Recordings[0], 1);
         }},
        {"NoRoomForAPicture",
         [](TempFolder&) {
             return FromLaid(TestStream::TestCard, [](FoundRecording& found) {
                 return PictureFrom(*found.Source, found.Survey.Chunks, found.Recordings[0], 1, 0, 120);
             });
         }},
    };
    return cases;
}

class NoPicture : public ::testing::TestWithParam<NothingCase> {};

TEST_P(NoPicture, ComesBackWithNothing)
{
    for (const TestStream stream : {TestStream::TestCard, TestStream::ToneOnly})
        if (StreamBytes(stream).empty())
            REQUIRE_TEST_STREAMS();
    TempFolder folder;
    EXPECT_FALSE(GetParam().Take(folder));
}

INSTANTIATE_TEST_SUITE_P(Recordings, NoPicture, ::testing::ValuesIn(NothingCases()),
                         [](const ::testing::TestParamInfo<NothingCase>& info) { return info.param.Name; });

// A recording many times longer than the moment asked for: it is read only
// as far as that moment, and the time goes on across the place where its
// clock starts again.
TEST(RecordingPicture, ReadsOnlyAsFarAsTheMomentAndCountsOnAcrossAClockJump)
{
    const std::optional<std::string> path = StreamPath(TestStream::TestCard);
    if (!path)
        REQUIRE_TEST_STREAMS();
    const Bytes& card = StreamBytes(TestStream::TestCard);
    const std::unique_ptr<FoundRecording> found = LayAndFind(card);
    ASSERT_EQ(found->Recordings.size(), 1u);
    std::vector<std::size_t> twentyTimes;
    for (int i = 0; i < 20; ++i)
        twentyTimes.insert(twentyTimes.end(), found->Recordings[0].begin(), found->Recordings[0].end());

    WatchedSource watched(*found->Source);
    const std::optional<Picture> early = PictureFrom(watched, found->Survey.Chunks, twentyTimes, 1.0);
    ASSERT_TRUE(early);
    EXPECT_NEAR(early->Seconds, 1.0, 0.001);
    EXPECT_LT(watched.BytesRead, card.size()) << "more than the first 3 s were read for a picture 1 s in";

    // The card is 75 pictures long; the 126th is its 51st again.
    watched.BytesRead = 0;
    const std::optional<Picture> later = PictureFrom(watched, found->Survey.Chunks, twentyTimes, 5.0);
    ASSERT_TRUE(later);
    EXPECT_NEAR(later->Seconds, 5.0, 0.001);
    EXPECT_LT(watched.BytesRead, 3 * card.size());
    const std::vector<std::uint8_t> expected = FfmpegPicture(*path, 50, 160, 120);
    ASSERT_EQ(expected.size(), later->Rgb.size());
    EXPECT_LT(MeanDifference(later->Rgb, expected), Tolerance);
}

// Streams damaged in every way the fuzzing of a few bytes finds: whatever
// comes back is a whole picture of the size asked for, and the decoder's
// complaints about the damage are not printed.
TEST(RecordingPicture, DamagedStreamsGiveAWholePictureOrNothingQuietly)
{
    const Bytes& card = StreamBytes(TestStream::TestCard);
    if (card.empty())
        REQUIRE_TEST_STREAMS();
    std::uint32_t state = 99;
    const auto next = [&](std::uint32_t below) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % below;
    };
    int pictures = 0;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Bytes damaged = card;
        for (int flip = 0; flip < 400; ++flip)
            damaged[next(static_cast<std::uint32_t>(damaged.size()))] = static_cast<std::byte>(next(256));
        const std::unique_ptr<FoundRecording> found = LayAndFind(damaged);
        ASSERT_TRUE(found->Source);
        for (const std::vector<std::size_t>& recording : found->Recordings) {
            ::testing::internal::CaptureStderr();
            const std::optional<Picture> picture = PictureFrom(*found->Source, found->Survey.Chunks, recording, 2.0, 100, 100);
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
            if (!picture)
                continue;
            ++pictures;
            EXPECT_EQ(picture->Width, 100);
            EXPECT_EQ(picture->Height, 75);
            EXPECT_EQ(picture->Rgb.size(), 100u * 75u * 3u);
            EXPECT_GE(picture->Seconds, 0);
            EXPECT_LT(picture->Seconds, 3.0);
        }
    }
    EXPECT_GT(pictures, 0) << "a few damaged bytes should still leave pictures";
}

// How a sequence header's picture is shown, fitted into the room given.
TEST(RecordingPicture, FitsTheDisplayedShape)
{
    struct Fit {
        int Width, Height;
        std::uint8_t Aspect;
        int MaxWidth, MaxHeight;
        PictureSize Expected;
    };
    for (const Fit& fit : std::initializer_list<Fit> {
             {720, 576, 2, 160, 120, {160, 120}}, // 4:3
             {720, 576, 3, 160, 120, {160, 90}},  // 16:9 in a 4:3 room
             {720, 576, 1, 160, 120, {160, 120}}, // D1 without an aspect is 4:3
             {352, 288, 1, 160, 120, {160, 120}}, // and so is CIF
             {720, 480, 3, 90, 160, {90, 51}},    // 16:9 in a tall room
             {704, 576, 2, 160, 90, {120, 90}},   // 4:3 in a wide room
             {640, 360, 1, 160, 120, {160, 90}},  // square samples
             {1920, 1080, 4, 221, 200, {221, 100}}, // 2.21:1
             {720, 576, 3, 1, 1, {1, 1}},
         }) {
        SCOPED_TRACE(std::to_string(fit.Width) + "x" + std::to_string(fit.Height) + " aspect " +
                     std::to_string(fit.Aspect) + " into " + std::to_string(fit.MaxWidth) + "x" +
                     std::to_string(fit.MaxHeight));
        EXPECT_EQ(FittedSize(fit.Width, fit.Height, fit.Aspect, fit.MaxWidth, fit.MaxHeight), fit.Expected);
    }
}

} // namespace
