#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Recordings of every kind a recorder or a DVD may hold, made at test time
// by two encoders and multiplexers, so that a fault of the recovery that
// shows with one kind only is caught. Each is made once and kept in the
// tests' stream folder under a name that says everything it was made with.

enum class Encoder {
    Ffmpeg,        // encoded and multiplexed by ffmpeg as a DVD program stream
    Mjpegtools,    // pictures by mpeg2enc, sound by ffmpeg, multiplexed by mplex
    MjpegtoolsVob, // the same laid out by dvdauthor, navigation packs filled in
};

enum class Sound {
    Ac3,     // private stream 1, substream 0x80
    LayerII, // MPEG-1 Layer II without CRC, stream 0xC0
    Lpcm,    // 16-bit 48 kHz, private stream 1, substream 0xA0
};

// Pictures that move, so that neighbouring pictures differ as a
// broadcast's do, each drawn differently.
enum class PictureSource { TestPattern, Mandelbrot, Life, CellularAutomaton, MovingBars };
inline constexpr int PictureSources = 5;

// Sound that is not one steady tone; Silence leaves the pictures alone to
// tell recordings apart.
enum class SoundSource { Noise, Tones, Sweep, Silence };

struct StreamKind {
    Encoder Maker = Encoder::Ffmpeg;
    int Width = 720;
    int Height = 576;
    bool Ntsc = false; // 29.97 pictures a second instead of 25
    bool Wide = false; // shown 16:9 instead of 4:3
    int VideoKbps = 6000;
    Sound Audio = Sound::Ac3;
    int AudioKbps = 192; // not used for LPCM, whose rate follows from its samples
    int Channels = 2;
    PictureSource Pictures = PictureSource::TestPattern;
    SoundSource Sounds = SoundSource::Noise;
    int Seconds = 12;
};

// Says every setting, so that two kinds share a name only when they share
// a stream: the cache is keyed by it.
std::string NameOf(const StreamKind& kind);
// A short name of the settings a recorder would share between recordings
// (encoder, pictures, sound), for test names and tables.
std::string SettingsName(const StreamKind& kind);

// The same settings with other pictures and sound: another recording as the
// same recorder would make it. Variant 0 is the kind itself.
StreamKind VariantOf(const StreamKind& kind, int variant);

// Empty when a tool is missing or could not make the stream.
std::optional<std::string> KindPath(const StreamKind& kind);
// The stream's bytes, kept for the whole run; empty when it could not be made.
const std::vector<std::byte>& KindBytes(const StreamKind& kind);

// The kinds the tests and the stress program cover: every picture size,
// both frame rates and aspects, video from 2 to 9 Mb/s, AC-3 mono and
// stereo at 192 to 448 kb/s, Layer II at 192 to 384 kb/s and LPCM, from
// each encoder.
const std::vector<StreamKind>& KindTable();

// Every made stream starts its system clock here, as recordings of one
// recorder do, and shows its first picture four picture times later,
// whichever encoder made it.
inline constexpr std::uint64_t KindStartScr = 0;
inline constexpr std::uint64_t KindFirstVideoPts(bool ntsc) { return ntsc ? 4 * 3003 : 4 * 3600; }
