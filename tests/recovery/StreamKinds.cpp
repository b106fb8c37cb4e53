/*
 * Makes each StreamKind's test recording on demand and hands out its path or bytes. It writes a
 * shell script, either for ffmpeg alone or for ffmpeg, mpeg2enc and mplex (plus dvdauthor for the
 * VOB maker), runs it through sh in a work folder of its own, and moves the result into the test
 * stream folder under NameOf's name. KindPath checks for the file, then for the tools, takes a
 * file lock, checks again and only then builds. KindBytes keeps each stream's bytes per name for
 * the rest of the run.
 */
#include "StreamKinds.h"

#include "ProgramRun.h"
#include "TestStreams.h"

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The empty string after the switch is reached only for a value outside the enum.
const char* EncoderName(Encoder encoder)
{
    switch (encoder) {
    case Encoder::Ffmpeg:
        return "ffmpeg";
    case Encoder::Mjpegtools:
        return "mplex";
    case Encoder::MjpegtoolsVob:
        return "vob";
    }
    return "";
}

// Besides naming, this word becomes the ending of the sound file MjpegtoolsScript hands to mplex,
// which knows the stream's type by that ending, so each word must be one mplex accepts.
const char* SoundName(Sound sound)
{
    switch (sound) {
    case Sound::Ac3:
        return "ac3";
    case Sound::LayerII:
        return "mp2";
    case Sound::Lpcm:
        return "lpcm";
    }
    return "";
}

const char* PictureName(PictureSource pictures)
{
    switch (pictures) {
    case PictureSource::TestPattern:
        return "pattern";
    case PictureSource::Mandelbrot:
        return "mandelbrot";
    case PictureSource::Life:
        return "life";
    case PictureSource::CellularAutomaton:
        return "bigcells";
    case PictureSource::MovingBars:
        return "noisybars";
    }
    return "";
}

const char* SoundSourceName(SoundSource sounds)
{
    switch (sounds) {
    case SoundSource::Noise:
        return "noise";
    case SoundSource::Tones:
        return "tones";
    case SoundSource::Sweep:
        return "sweep";
    case SoundSource::Silence:
        return "silence";
    }
    return "";
}

// The exact NTSC rate as a fraction, about 29.97 pictures a second.
std::string Rate(const StreamKind& kind) { return kind.Ntsc ? "30000/1001" : "25"; }

// A lavfi source description, e.g. a PAL 720x576 TestPattern kind gives
// "testsrc2=size=720x576:rate=25".
std::string PictureFilter(const StreamKind& kind)
{
    const std::string size = std::to_string(kind.Width) + "x" + std::to_string(kind.Height);
    const std::string common = "size=" + size + ":rate=" + Rate(kind);
    switch (kind.Pictures) {
    case PictureSource::TestPattern:
        return "testsrc2=" + common;
    case PictureSource::Mandelbrot:
        return "mandelbrot=" + common;
    case PictureSource::Life:
        return "life=" + common + ":seed=3:mold=10:ratio=0.4:life_color=#00ff80:death_color=#802000";
    case PictureSource::CellularAutomaton: {
        // Cells of 4 by 4 pixels: at one pixel each they are noise that no
        // DVD bit rate holds, and mplex refuses the stream.
        const std::string cells = std::to_string(kind.Width / 4) + "x" + std::to_string(kind.Height / 4);
        // For 352x288 the automaton runs at 88x72 and is scaled back by nearest neighbour, so each
        // cell stays a 4 by 4 block.
        return "cellauto=size=" + cells + ":rate=" + Rate(kind) + ":seed=7:rule=30:random_fill_ratio=0.5,scale=" +
               std::to_string(kind.Width) + ":" + std::to_string(kind.Height) + ":flags=neighbor";
    }
    // The crop window moves 40 pixels right and 16 down each second, and the noise changes with
    // every picture.
    case PictureSource::MovingBars:
        // A window sliding over a larger pattern, with the grain of a
        // received broadcast: flat bars alone cost the encoder next to
        // nothing, and a recording of a few hundred packs tests little.
        return "smptehdbars=size=1920x1080:rate=" + Rate(kind) + ",crop=" + std::to_string(kind.Width) + ":" +
               std::to_string(kind.Height) + ":t*40:t*16,noise=alls=4:allf=t";
    }
    return "";
}

// Every source runs at 48 kHz, the rate SoundCoding also asks for.
std::string SoundFilter(const StreamKind& kind)
{
    switch (kind.Sounds) {
    case SoundSource::Noise:
        return "anoisesrc=sample_rate=48000:color=pink:amplitude=0.3:seed=11";
    case SoundSource::Tones:
        return "aevalsrc=0.2*sin(2*PI*440*t)+0.15*sin(2*PI*1250*t)+0.1*sin(2*PI*3300*t):s=48000";
    case SoundSource::Sweep:
        // 200 to 1800 Hz and back every five seconds.
        return "aevalsrc=0.3*sin(2*PI*1000*t-4000*cos(0.4*PI*t)):s=48000";
    case SoundSource::Silence:
        return "anullsrc=r=48000:cl=stereo";
    }
    return "";
}

// POSIX single quoting: an embedded quote closes the quotes, adds an escaped quote and reopens
// them, so it's becomes 'it'\''s'.
std::string ShellQuoted(const std::string& word)
{
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Each word reaches the program as one argument, so filters holding ':', ',', '#', '*' or
// parentheses pass through sh untouched.
std::string Command(const std::vector<std::string>& words)
{
    std::string line;
    for (const std::string& word : words)
        line += (line.empty() ? "" : " ") + ShellQuoted(word);
    return line;
}

// LPCM takes 16-bit big-endian samples and no bit rate, so AudioKbps is ignored for it.
std::vector<std::string> SoundCoding(const StreamKind& kind)
{
    std::vector<std::string> coding = {"-ar", "48000", "-ac", std::to_string(kind.Channels)};
    switch (kind.Audio) {
    case Sound::Ac3:
        coding.insert(coding.end(), {"-acodec", "ac3", "-b:a", std::to_string(kind.AudioKbps) + "k"});
        break;
    case Sound::LayerII:
        coding.insert(coding.end(), {"-acodec", "mp2", "-b:a", std::to_string(kind.AudioKbps) + "k"});
        break;
    case Sound::Lpcm:
        coding.insert(coding.end(), {"-acodec", "pcm_s16be"});
        break;
    }
    return coding;
}

// ffmpeg's DVD target starts the clock at 0 and the pictures half a second
// later; a shorter preload puts the first picture where mplex puts it, four
// picture times in (one of them the reordering delay).
std::string Preload(const StreamKind& kind) { return kind.Ntsc ? "0.1001" : "0.12"; }

// The DVD target sets the usual DVD settings; the size, bit rate and aspect after it override them
// for this kind.
std::string FfmpegScript(const StreamKind& kind, const std::string& out)
{
    std::vector<std::string> words = {"ffmpeg", "-v", "error", "-y", "-nostdin", "-f", "lavfi", "-i",
                                      PictureFilter(kind), "-f", "lavfi", "-i", SoundFilter(kind), "-t",
                                      std::to_string(kind.Seconds), "-target", kind.Ntsc ? "ntsc-dvd" : "pal-dvd",
                                      "-s", std::to_string(kind.Width) + "x" + std::to_string(kind.Height), "-b:v",
                                      std::to_string(kind.VideoKbps) + "k", "-aspect", kind.Wide ? "16:9" : "4:3"};
    const std::vector<std::string> sound = SoundCoding(kind);
    words.insert(words.end(), sound.begin(), sound.end());
    words.insert(words.end(), {"-muxpreload", Preload(kind), "-f", "dvd", out});
    return Command(words);
}

// Pictures go as raw frames through a pipe into mpeg2enc, which writes video.m2v; -a and -F are
// the MPEG-2 aspect and frame rate codes (2 or 3 for 4:3 or 16:9, 3 or 4 for 25 or 29.97). Every
// name is relative to the work folder KindPath changes into.
std::string MjpegtoolsScript(const StreamKind& kind, const std::string& out)
{
    const std::string seconds = std::to_string(kind.Seconds);
    const std::string pictures =
        Command({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", PictureFilter(kind), "-t", seconds,
                 "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe", "-"}) +
        " | " +
        Command({"mpeg2enc", "-v", "0", "-f", "8", "-a", kind.Wide ? "3" : "2", "-b", std::to_string(kind.VideoKbps),
                 "-F", kind.Ntsc ? "4" : "3", "-n", kind.Ntsc ? "n" : "p", "-o", "video.m2v"});
    // mplex knows a sound stream by its name's ending; LPCM comes without
    // any header, so its layout is told on the command line.
    const std::string audio = std::string("audio.") + SoundName(kind.Audio);
    std::vector<std::string> sound = {"ffmpeg", "-v", "error", "-y", "-nostdin", "-f", "lavfi", "-i",
                                      SoundFilter(kind), "-t", seconds};
    const std::vector<std::string> coding = SoundCoding(kind);
    sound.insert(sound.end(), coding.begin(), coding.end());
    // Raw samples with no container, as mplex expects of an LPCM file.
    if (kind.Audio == Sound::Lpcm)
        sound.insert(sound.end(), {"-f", "s16be"});
    sound.push_back(audio);
    std::vector<std::string> multiplex = {"mplex", "-v", "0", "-f", "8", "-R", "3"};
    // The layout as rate:channels:bits, e.g. 48000:2:16 for stereo.
    if (kind.Audio == Sound::Lpcm)
        multiplex.insert(multiplex.end(), {"-L", "48000:" + std::to_string(kind.Channels) + ":16"});
    // For a VOB, mplex's output is only an input to dvdauthor: its first run builds the title set
    // in dvd/, the second (-T) adds the table of contents, and the title set's first VOB is moved
    // to out.
    const std::string multiplexed = kind.Maker == Encoder::MjpegtoolsVob ? "title.mpg" : out;
    multiplex.insert(multiplex.end(), {"-o", multiplexed, "video.m2v", audio});
    // Joined by &&, the first failing step stops the script, and its failure reaches KindPath as a
    // nonzero exit status.
    std::string script = pictures + " && " + Command(sound) + " && " + Command(multiplex);
    if (kind.Maker == Encoder::MjpegtoolsVob) {
        const std::string format = std::string("VIDEO_FORMAT=") + (kind.Ntsc ? "NTSC" : "PAL") + " ";
        script += " && " + format + Command({"dvdauthor", "-o", "dvd", "-t", multiplexed}) + " && " + format +
                  Command({"dvdauthor", "-o", "dvd", "-T"}) + " && " +
                  Command({"mv", "dvd/VIDEO_TS/VTS_01_1.VOB", out});
    }
    return script;
}

// ffmpeg and sh are needed by every maker; mpeg2enc and mplex only by the two mjpegtools makers,
// and dvdauthor only by the VOB one.
bool ToolsFor(const StreamKind& kind)
{
    if (FindProgram("ffmpeg").empty() || FindProgram("sh").empty())
        return false;
    if (kind.Maker == Encoder::Ffmpeg)
        return true;
    if (FindProgram("mpeg2enc").empty() || FindProgram("mplex").empty())
        return false;
    return kind.Maker != Encoder::MjpegtoolsVob || !FindProgram("dvdauthor").empty();
}

// Held while a stream is made: tests run side by side, and an mpeg2enc run
// costs far more than waiting for another process's.
class MakerLock {
public:
    // flock blocks until no other process holds the lock, retrying after a signal; if the file
    // cannot be opened, the stream is made without waiting.
    explicit MakerLock(const std::string& path) : Fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        if (Fd_ >= 0)
            while (::flock(Fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    // Closing the descriptor releases the lock; the lock file itself stays in the folder.
    ~MakerLock()
    {
        if (Fd_ >= 0)
            ::close(Fd_);
    }
    MakerLock(const MakerLock&) = delete;
    MakerLock& operator=(const MakerLock&) = delete;

private:
    int Fd_;
};

} // namespace

// E.g. the table's first row gives "ffmpeg_720x576p_4x3_6000k_ac3192k_stereo"; LPCM leaves out a
// bit rate.
std::string SettingsName(const StreamKind& kind)
{
    std::string name = std::string(EncoderName(kind.Maker)) + "_" + std::to_string(kind.Width) + "x" +
                       std::to_string(kind.Height) + (kind.Ntsc ? "n" : "p") + (kind.Wide ? "_16x9" : "_4x3") + "_" +
                       std::to_string(kind.VideoKbps) + "k_" + SoundName(kind.Audio);
    if (kind.Audio != Sound::Lpcm)
        name += std::to_string(kind.AudioKbps) + "k";
    return name + (kind.Channels == 1 ? "_mono" : "_stereo");
}

// The first row then becomes "ffmpeg_720x576p_4x3_6000k_ac3192k_stereo_pattern_noise_12s", the
// name of its cached file.
std::string NameOf(const StreamKind& kind)
{
    return SettingsName(kind) + "_" + PictureName(kind.Pictures) + "_" + SoundSourceName(kind.Sounds) + "_" +
           std::to_string(kind.Seconds) + "s";
}

// Pictures cycle through all five sources, sounds only through the first three, so a silent kind
// stays silent and no other kind turns silent. E.g. Life with Tones at variant 3: pictures (2 + 3)
// % 5 = 0, TestPattern; sound (1 + 3) % 3 = 1, Tones again.
StreamKind VariantOf(const StreamKind& kind, int variant)
{
    StreamKind other = kind;
    other.Pictures = static_cast<PictureSource>((static_cast<int>(kind.Pictures) + variant) % PictureSources);
    if (kind.Sounds != SoundSource::Silence)
        other.Sounds = static_cast<SoundSource>((static_cast<int>(kind.Sounds) + variant) % 3);
    return other;
}

std::optional<std::string> KindPath(const StreamKind& kind)
{
    const std::string folder = TestStreamFolder();
    const std::string path = folder + "/" + NameOf(kind) + ".mpg";
    if (fs::exists(path))
        return path;
    if (!ToolsFor(kind))
        return std::nullopt;
    // Errors here are left to show later as a missing or empty stream.
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    const MakerLock lock(path + ".lock");
    // Checked again under the lock: another process may have made the stream while this one
    // waited.
    if (fs::exists(path))
        return path;
    // Each maker works in a folder of its own: mplex and dvdauthor leave
    // files beside the stream.
    const std::string work = path + ".work." + std::to_string(::getpid());
    fs::remove_all(work, ignored);
    fs::create_directories(work, ignored);
    const std::string made = work + "/made.mpg";
    const std::string script = kind.Maker == Encoder::Ffmpeg ? FfmpegScript(kind, made) : MjpegtoolsScript(kind, made);
    // Changing into the work folder puts every file a tool leaves beside its output there, to be
    // removed with it.
    const ProgramResult run = RunProgram(FindProgram("sh"), {"-c", "cd " + ShellQuoted(work) + " && " + script});
    // A zero exit status alone is not taken as success: an empty or absent output fails too.
    const bool good = run.ExitStatus == 0 && fs::exists(made) && fs::file_size(made, ignored) > 0;
    if (good)
        fs::rename(made, path, ignored);
    fs::remove_all(work, ignored);
    // The rename's error is ignored, so the final file's presence decides success.
    if (!good || !fs::exists(path))
        return std::nullopt;
    return path;
}

// The mutex is held while a stream is made, so threads make one stream at a time. A failed stream
// is kept as an empty vector and not retried in this run. Returned references stay valid, since
// map entries never move.
const std::vector<std::byte>& KindBytes(const StreamKind& kind)
{
    static std::mutex lock;
    static std::map<std::string, std::vector<std::byte>> streams;
    const std::scoped_lock hold(lock);
    const std::string name = NameOf(kind);
    auto found = streams.find(name);
    if (found == streams.end()) {
        const std::optional<std::string> path = KindPath(kind);
        found = streams.emplace(name, path ? ReadWholeFile(*path) : std::vector<std::byte> {}).first;
    }
    return found->second;
}

// Fields follow StreamKind's order: maker, width, height, NTSC, wide, video kb/s, sound, sound
// kb/s, channels, pictures, sound source, seconds. LPCM rows carry 0 kb/s, which nothing reads.
// The tests pick rows by index, so reordering rows changes what they cover.
const std::vector<StreamKind>& KindTable()
{
    using E = Encoder;
    using S = Sound;
    using P = PictureSource;
    using N = SoundSource;
    // mpeg2enc takes about three seconds for each second of full-size
    // pictures, so its recordings are shorter and fewer of them full size.
    static const std::vector<StreamKind> kinds = {
        {E::Ffmpeg, 720, 576, false, false, 6000, S::Ac3, 192, 2, P::TestPattern, N::Noise, 12},
        {E::Ffmpeg, 704, 576, false, true, 8000, S::Ac3, 448, 2, P::Mandelbrot, N::Sweep, 12},
        {E::Ffmpeg, 352, 576, false, false, 3500, S::Ac3, 256, 1, P::Life, N::Tones, 12},
        {E::Ffmpeg, 352, 288, false, false, 2000, S::LayerII, 192, 2, P::CellularAutomaton, N::Noise, 12},
        {E::Ffmpeg, 720, 576, false, true, 8800, S::LayerII, 384, 2, P::MovingBars, N::Tones, 12},
        {E::Ffmpeg, 720, 480, true, true, 7000, S::Lpcm, 0, 2, P::MovingBars, N::Tones, 12},
        {E::Ffmpeg, 352, 480, true, false, 4000, S::LayerII, 256, 2, P::TestPattern, N::Sweep, 12},
        {E::Ffmpeg, 352, 240, true, false, 2000, S::Ac3, 192, 1, P::Mandelbrot, N::Noise, 12},
        {E::Mjpegtools, 720, 576, false, false, 6000, S::Ac3, 256, 2, P::TestPattern, N::Sweep, 8},
        {E::Mjpegtools, 352, 288, false, true, 2500, S::LayerII, 224, 2, P::Life, N::Noise, 10},
        {E::Mjpegtools, 720, 480, true, false, 5000, S::Lpcm, 0, 2, P::Mandelbrot, N::Tones, 8},
        {E::Mjpegtools, 352, 240, true, true, 2000, S::Ac3, 448, 2, P::CellularAutomaton, N::Sweep, 10},
        {E::MjpegtoolsVob, 704, 576, false, true, 7000, S::Ac3, 192, 1, P::MovingBars, N::Tones, 8},
        {E::MjpegtoolsVob, 352, 576, false, false, 3000, S::LayerII, 384, 2, P::Mandelbrot, N::Noise, 10},
    };
    return kinds;
}
