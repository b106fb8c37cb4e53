#pragma once

#include "ChunkRecord.h"
#include "ImageSource.h"
#include "SectorSurvey.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

// One file of a recording: the whole recording, or one of its consecutive
// parts where the output file system cannot hold it in one file.
struct WrittenPart {
    std::string File;
    std::uint64_t Bytes = 0;
    std::uint64_t Checksum = 0; // XXH3, 64 bits, of the file's bytes
};

struct CopyResult {
    std::vector<WrittenPart> Parts; // opened so far, in order
    std::uint64_t Bytes = 0;        // written, over all parts
    // Stretches of the recording's packs that failed when read again, as
    // byte ranges of the image; their packs are not in the file.
    std::vector<UnreadableRange> Unreadable;
    // Packs that read back as something else than the survey saw: the image
    // changed under us. Left out too.
    std::uint64_t ChangedSectors = 0;
    // Why the copy stopped early: a part could not be opened, written or
    // closed (WriteErrno is the system's error number then), or it was
    // cancelled. Empty when every readable pack went out.
    std::string Error;
    int WriteErrno = 0;
    bool Cancelled = false;

    bool Finished() const { return Error.empty() && !Cancelled; }
};

// Where the copy writes: OpenPart(n) opens part n (counted from 1) as a new
// file, returning its descriptor, or -1 with error set. The copier closes it.
struct CopyTarget {
    std::function<int(std::size_t part, std::string& name, std::string& error)> OpenPart;
    std::string Folder; // where the parts go, for the messages
    // The most bytes one file may hold; 0 for no limit. Parts are cut at
    // pack boundaries, where a program stream can be joined again.
    std::uint64_t LargestFile = 0;
    // Called now and then with the bytes written so far.
    std::function<void(std::uint64_t written)> Progress;
    const std::atomic<bool>* Cancel = nullptr;
};

// A target of one file already open, written through a duplicate of fd;
// fd itself stays open.
CopyTarget IntoDescriptor(int fd);

// The bytes the packs of a recording add up to, as the survey found them.
std::uint64_t PackBytesOf(std::span<const ChunkRecord> chunks, std::span<const std::size_t> order);

// Writes exactly the bytes of the packs of the given chunks, in the given
// order, read again from the image. Sectors that cannot be read now, or are
// no pack now, are left out and named in the result.
[[nodiscard]] CopyResult CopyPacks(ImageSource& source, std::span<const ChunkRecord> chunks,
                                   std::span<const std::size_t> order, const CopyTarget& target);

// CopyPacks for one recording after another from the same image, in the
// same memory: a disk of many short recordings would otherwise map and
// fault in fresh buffers for every one of them. Where the processor has a
// second core, a thread of the writer's own writes one piece while the
// next is read and checked.
class RecordingWriter {
public:
    explicit RecordingWriter(ImageSource& source);
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;
    ~RecordingWriter();

    [[nodiscard]] CopyResult Copy(std::span<const ChunkRecord> chunks, std::span<const std::size_t> order,
                                  const CopyTarget& target);

    class WriteBehind;

private:
    ImageSource& Source_;
    std::unique_ptr<WriteBehind> Writing_;
};
