// Writes the fuzzers' seed inputs: the demo catalogue and the catalogue
// shapes the tests care about, each cut to the bytes that matter, recordings
// made up pack by pack, and a real stream where ffmpeg can make one.

#include "ImageBuilder.h"
#include "RecoveryImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn below, so the ffmpeg child inherits this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Everything a seed holds lies in the first 32 sectors, so inputs stay small.
constexpr std::uint64_t SeedBytes = 32 * SectorSize;
// This is the catalogue table sector for every image seed that sets an anchor.
constexpr std::uint16_t TableSector = 2;

// Trailing zero bytes are dropped before writing. This costs nothing, because the image fuzzer
// fills everything after its input with zeros and the row fuzzer zero-pads short input.
void Write(const fs::path& path, std::vector<std::byte> bytes)
{
    while (!bytes.empty() && bytes.back() == std::byte {0})
        bytes.pop_back();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Fills slots 0 to used-1 of one block with descriptors titled "Seed", each with day slot+1 so the
// rows differ. The seeds below pass at most 16.
void PutFull(ImageBuilder& image, std::uint32_t sector, int used)
{
    for (int slot = 0; slot < used; ++slot)
        image.PutDescriptor(sector, slot, MakeDescriptor({.Day = static_cast<std::uint8_t>(slot + 1), .Title = "Seed"}));
}

// Turns a brace list into a vector that PutBlockTable can take as its span of entries.
std::vector<std::uint32_t> Table(std::initializer_list<std::uint32_t> blocks) { return blocks; }

void WriteImageSeeds(const fs::path& folder)
{
    // Each seed builds one image of SeedBytes. Bytes drops any patch that starts past that size.
    const std::vector<std::pair<const char*, std::function<void(ImageBuilder&)>>> seeds = {
        {"demo", [](ImageBuilder& image) { PutCatalogue(image, DemoRecordings(24), TableSector, 4, 2, 9); }},
        {"empty-table", [](ImageBuilder& image) { image.SetAnchor(TableSector); }},
        {"anchor-zero",
         [](ImageBuilder& image) {
             // There is no SetAnchor call here, so the anchor bytes stay zero, and the table is
             // put at sector 0.
             image.PutBlockTable(0, Table({5, 6}));
             PutFull(image, 5, 16);
             PutFull(image, 6, 3);
         }},
        {"range-error",
         [](ImageBuilder& image) {
             image.SetAnchor(TableSector);
             // 65536 is one more than a 16-bit sector number can hold, so this entry names a
             // sector the table cannot reach.
             image.PutBlockTable(TableSector, Table({5, 65536}));
             PutFull(image, 5, 2);
         }},
        {"empty-slot-in-the-middle",
         [](ImageBuilder& image) {
             image.SetAnchor(TableSector);
             image.PutBlockTable(TableSector, Table({5}));
             PutFull(image, 5, 16);
             // These four zero bytes land on the start of slot 2 after its descriptor was put
             // there. Bytes applies patches in order, so they win, leaving a blank slot between
             // filled ones.
             image.Put(5 * SectorSize + 2 * DescriptorSize, std::vector<std::byte>(4));
         }},
        {"block-listed-twice",
         [](ImageBuilder& image) {
             image.SetAnchor(TableSector);
             // Block 7 is listed twice, followed by block 8 holding a single descriptor.
             image.PutBlockTable(TableSector, Table({7, 7, 8}));
             PutFull(image, 7, 16);
             PutFull(image, 8, 1);
         }},
        {"block-past-the-end",
         [](ImageBuilder& image) {
             image.SetAnchor(TableSector);
             // Sectors 17089 and 60000 lie far past the SeedBytes cut, so nothing written here
             // reaches the seed.
             image.PutBlockTable(TableSector, Table({5, 17089, 60000}));
             PutFull(image, 5, 1);
         }},
        {"odd-fields",
         [](ImageBuilder& image) {
             image.SetAnchor(TableSector);
             image.PutBlockTable(TableSector, Table({5}));
             // Every field is pushed to an extreme: year 65535, month and day 255, a title of 64
             // bytes of 0x81, lock flag 2, and genre 255.
             image.PutDescriptor(5, 0, MakeDescriptor({.Year = 65535, .Month = 255, .Day = 255, .SourceCode = 131,
                                                       .Title = std::string(64, '\x81'), .LockFlag = 2,
                                                       .GenreCode = 255}));
         }},
    };
    for (const auto& [name, build] : seeds) {
        ImageBuilder image(SeedBytes);
        build(image);
        // Only the first SeedBytes are kept, and Write then trims the trailing zeros.
        Write(folder / name, image.Bytes(SeedBytes));
    }
}

void WriteRowSeeds(const fs::path& folder)
{
    // Sixteen demo rows come first, followed by four edge cases. These are all-zero fields, maxed
    // numbers with a title wrapped in blanks and control bytes, a full 64-byte title, and bytes
    // above 127.
    std::vector<RecordingFields> recordings = DemoRecordings(16);
    recordings.push_back({.Year = 0, .Month = 0, .Day = 0, .SourceCode = 0, .Title = "", .LockFlag = 2});
    recordings.push_back({.Year = 65535, .Month = 99, .Day = 99, .Hour = 255, .SourceCode = 255,
                     .Title = "  \t Spaced out \x1F ", .LockFlag = 255, .GenreCode = 255});
    recordings.push_back({.Title = std::string(64, 'W')});
    recordings.push_back({.Title = "\x81\x8D\x8F\x90\x9D\x80\xFF"});
    // Each seed holds only the descriptor bytes, never the four number bytes, so the row fuzzer
    // uses running number 1 for all of them.
    for (std::size_t i = 0; i < recordings.size(); ++i) {
        const TRecordingDesc descriptor = MakeDescriptor(recordings[i]);
        Write(folder / ("row-" + std::to_string(i)),
              std::vector<std::byte>(descriptor.Bytes().begin(), descriptor.Bytes().end()));
    }
}

// Sectors of a made-up recording: a navigation pack, then packs of video
// (a sequence header, then slices) and AC-3 frames with clocks running on.
std::vector<std::byte> RecordingPacks(std::uint64_t scr, int packs, std::uint8_t tone)
{
    std::vector<std::byte> bytes;
    // Wraps the given packets into one pack stamped with the current scr, appends it, and then
    // advances scr by 43800 for the next pack.
    const auto add = [&](std::vector<std::vector<std::byte>> packets) {
        const std::vector<std::byte> pack = MakePack(scr, 25200, packets);
        bytes.insert(bytes.end(), pack.begin(), pack.end());
        scr += 43800;
    };
    // The first pack carries two stream 0xBF packets, of 980 and 1000 zero bytes.
    add({MakePesPacket(0xBF, std::vector<std::byte>(980)), MakePesPacket(0xBF, std::vector<std::byte>(1000))});
    // Every third pack (i = 2, 5, 8, ...) is sound and the rest are video. So 10 packs give 3
    // sound and 7 video, 11 packs in all with the first.
    for (int i = 0; i < packs; ++i) {
        std::vector<std::byte> payload(1400, std::byte {tone});
        if (i % 3 == 2) {
            // The payload is four header bytes followed by 1900 tone bytes. Frame starts are
            // marked at offsets 4 and 1796, which are 1792 bytes apart.
            payload = {std::byte {0x80}, std::byte {2}, std::byte {0}, std::byte {1}};
            payload.resize(4 + 1900, std::byte {tone});
            for (const std::size_t frame : {std::size_t {4}, std::size_t {4 + 1792}}) {
                payload[frame] = std::byte {0x0B};
                payload[frame + 1] = std::byte {0x77};
                payload[frame + 4] = std::byte {0x1E};
            }
            // Each sound packet's stamp is 2880 times the pack index, so i = 2 gives 5760.
            add({MakePesPacket(0xBD, payload, 2880LL * i)});
            continue;
        }
        // Twelve header bytes go in front of the 1400 tone bytes, giving 1412 bytes in all.
        const std::uint8_t head[] = {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x23, 0, 0, 1, 0x01};
        payload.insert(payload.begin(), reinterpret_cast<const std::byte*>(head),
                       reinterpret_cast<const std::byte*>(head) + sizeof head);
        // Bytes 600 to 603 get a start-code prefix followed by a value that runs from 2 to 31 with
        // i. This makes the video differ from pack to pack.
        payload[600] = std::byte {0};
        payload[601] = std::byte {0};
        payload[602] = std::byte {1};
        payload[603] = std::byte {static_cast<std::uint8_t>(2 + i % 30)};
        // Only the first video packet gets a stamp (3600); all later ones are passed -1.
        add({MakePesPacket(0xE0, payload, i == 0 ? 3600 : -1)});
    }
    return bytes;
}

void WriteRecoverySeeds(const fs::path& folder)
{
    // Unlike Write, this keeps trailing zeros. Its first byte is the recovery fuzzer's mode: odd
    // means chunk records, even means an image, and bit 1 on an image makes the fourth sector
    // unreadable.
    const auto write = [&](const char* name, std::uint8_t mode, const std::vector<std::byte>& rest) {
        std::vector<std::byte> bytes = {std::byte {mode}};
        bytes.insert(bytes.end(), rest.begin(), rest.end());
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    const std::vector<std::byte> one = RecordingPacks(0, 10, 0x11);
    // Mode 0 surveys the recording as an image in which every sector reads.
    write("one-recording", 0, one);
    // Mode 2 is even, so the rest is still an image, but bit 1 makes the fourth sector unreadable.
    write("one-recording-unreadable", 2, one);
    std::vector<std::byte> two = RecordingPacks(0, 5, 0x22);
    // Both parts start their clocks at 0, so the clock restarts partway through the image.
    const std::vector<std::byte> other = RecordingPacks(0, 8, 0x33);
    two.insert(two.end(), other.begin(), other.end());
    write("two-recordings-same-clock", 0, two);
    // Twelve 40-byte records for the joiner, filled with a fixed pattern so every field varies.
    // Byte 1 is 37, and byte 40 is (1480 + 1) & 0xFF = 201.
    std::vector<std::byte> records(40 * 12);
    for (std::size_t i = 0; i < records.size(); ++i)
        records[i] = static_cast<std::byte>((i * 37 + i / 40) & 0xFF);
    // Mode 1 is odd, so the fuzzer passes the rest straight to JoinRecords.
    write("chunk-records", 1, records);
}

// A real stream when ffmpeg is there to make one: small pictures of every
// kind in groups of six, without sound, in 20 sectors; or with the given
// sound, a few tones, in about twice that.
std::vector<std::byte> MadeStream(const fs::path& folder, const std::vector<std::string>& sound = {})
{
    // Without an executable ffmpeg at this path, no stream is made, and callers skip the seeds
    // that need one.
    const char* ffmpeg = "/usr/bin/ffmpeg";
    if (::access(ffmpeg, X_OK) != 0)
        return {};
    // The stream is made under a .part name in the seed folder and removed once it has been read.
    const std::string path = (folder / "made.mpg.part").string();
    std::vector<std::string> arguments = {ffmpeg, "-v", "error", "-y", "-nostdin", "-f", "lavfi", "-i",
                                          "testsrc=size=176x144:rate=25"};
    if (!sound.empty())
        arguments.insert(arguments.end(), {"-f", "lavfi", "-i",
                                           "aevalsrc=0.3*sin(2*PI*440*t)+0.2*sin(2*PI*1234*t):s=48000"});
    // 0.6 seconds at 25 pictures a second makes 15 pictures.
    arguments.insert(arguments.end(), {"-t", "0.6", "-target", "pal-dvd", "-s", "176x144", "-b:v", "200k", "-bf", "2",
                                       "-g", "6"});
    if (sound.empty())
        arguments.push_back("-an");
    // Any codec options from the caller go in just before the output format and path.
    arguments.insert(arguments.end(), sound.begin(), sound.end());
    arguments.insert(arguments.end(), {"-f", "dvd", path});
    // argv points into the strings held by arguments, which outlive the spawn. The list ends with
    // the null that execution requires.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    // A failed spawn, an abnormal exit or a nonzero status all give an empty result, the same as a
    // missing ffmpeg.
    if (::posix_spawn(&pid, ffmpeg, nullptr, nullptr, argv.data(), environ) != 0 || ::waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(path);
    std::vector<std::byte> bytes(chars.size());
    std::memcpy(bytes.data(), chars.data(), chars.size());
    return bytes;
}

void WritePictureSeeds(const fs::path& folder)
{
    // In the picture fuzzer's mode byte, the low three bits are half seconds, the next two pick
    // the room, and bit 5 marks a bad stretch.
    const auto write = [&](const char* name, std::uint8_t mode, const std::vector<std::byte>& rest) {
        std::vector<std::byte> bytes = {std::byte {mode}};
        bytes.insert(bytes.end(), rest.begin(), rest.end());
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    // 0x02 asks for 1 second into the stream with room 160x120.
    write("made-up-packs", 0x02, RecordingPacks(0, 10, 0x11));
    const std::vector<std::byte> made = MadeStream(folder);
    if (made.empty())
        return;
    // 0x00 asks for the first picture, 0 seconds in, with room 160x120.
    write("made-first-picture", 0x00, made);
    write("made-half-second", 0x01, made);
    // 0x1F asks for 7 × 0.5 = 3.5 seconds, well past a 0.6-second stream, with room 3, which is
    // 720x576.
    write("made-past-the-end-large", 0x1F, made);
    // 0x21 asks for 0.5 seconds with room 160x120, and bit 5 makes the fourth sector unreadable.
    write("made-unreadable", 0x21, made);
}

// Cuts of real streams: the first byte says how many packs come before the
// cut, and its high bit that the pictures' settings are known.
void WriteCutSeeds(const fs::path& folder)
{
    const auto write = [&](const std::string& name, std::uint8_t mode, std::span<const std::byte> before,
                           std::span<const std::byte> after) {
        std::ofstream out(folder / name, std::ios::binary);
        // The low seven bits count the whole sectors before the cut, capped at 127, and mode
        // supplies the high bit. A five-sector prefix with 0x80 gives 0x85.
        const char first = static_cast<char>(mode | static_cast<std::uint8_t>(std::min<std::size_t>(before.size() / SectorSize, 0x7F)));
        out.write(&first, 1);
        out.write(reinterpret_cast<const char*>(before.data()), static_cast<std::streamsize>(before.size()));
        out.write(reinterpret_cast<const char*>(after.data()), static_cast<std::streamsize>(after.size()));
    };
    const std::vector<std::byte> packs = RecordingPacks(0, 10, 0x11);
    // The cut falls after five of the eleven packs: the first pack and four recording packs.
    write("made-up-packs", 0x80, std::span(packs).first(5 * SectorSize), std::span(packs).subspan(5 * SectorSize));
    const std::vector<std::pair<std::string, std::vector<std::string>>> kinds = {
        {"pictures", {}},
        {"ac3", {"-acodec", "ac3", "-b:a", "192k"}},
        {"mpeg-audio", {"-acodec", "mp2", "-b:a", "192k"}},
        {"lpcm", {"-acodec", "pcm_s16be"}},
    };
    for (const auto& [name, sound] : kinds) {
        const std::vector<std::byte> made = MadeStream(folder, sound);
        // Bytes past the last whole sector are dropped. Streams of fewer than 8 sectors are
        // skipped, which includes the empty result when ffmpeg is missing.
        const std::size_t sectors = made.size() / SectorSize;
        if (sectors < 8)
            continue;
        const std::span<const std::byte> all(made.data(), sectors * SectorSize);
        // For a 20-sector stream, half is 10. The true cut splits at sector 10, the jump resumes
        // at 13 so three sectors go missing, and settings-unknown repeats the true cut with the
        // high bit clear.
        const std::size_t half = sectors / 2;
        write(name + "-true-cut", 0x80, all.first(half * SectorSize), all.subspan(half * SectorSize));
        write(name + "-jump", 0x80, all.first(half * SectorSize), all.subspan((half + 3) * SectorSize));
        write(name + "-settings-unknown", 0x00, all.first(half * SectorSize), all.subspan(half * SectorSize));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvaro-fuzz-seeds FOLDER\n");
        // A wrong argument count exits with status 64.
        return 64;
    }
    const fs::path root = argv[1];
    // Each fuzzer gets its own subfolder, created before its seeds are written.
    fs::create_directories(root / "image_scan");
    fs::create_directories(root / "format_row");
    WriteImageSeeds(root / "image_scan");
    WriteRowSeeds(root / "format_row");
    fs::create_directories(root / "recovery");
    WriteRecoverySeeds(root / "recovery");
    fs::create_directories(root / "picture");
    WritePictureSeeds(root / "picture");
    fs::create_directories(root / "cut_judge");
    WriteCutSeeds(root / "cut_judge");
    return 0;
}
