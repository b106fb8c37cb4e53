#include "RecordingWriter.h"

#include "OutputFolder.h"
#include "PackRecogniser.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

namespace {

constexpr std::size_t PieceBytes = 256 << 10;

struct HashState {
    HashState() { XXH3_64bits_reset(State); }
    ~HashState() { XXH3_freeState(State); }
    HashState(const HashState&) = delete;
    HashState& operator=(const HashState&) = delete;
    XXH3_state_t* State = XXH3_createState();
};

} // namespace

// The pieces a copy reads into, and the thread that writes them out. A
// piece is read, checked and hashed on the copier's thread and handed over
// with the stretches of it that go into the file; the copier reads the next
// pieces into the other buffers meanwhile. A few of them, so that either
// thread can be held up for a moment, as on a busy machine, without the
// other stopping at once. Only the writing thread writes,
// and only while the copier waits for nothing from that file: a part is
// opened and closed after everything handed over has been written.
class RecordingWriter::WriteBehind {
public:
    struct Piece {
        std::unique_ptr<std::byte[]> Bytes = std::make_unique_for_overwrite<std::byte[]>(PieceBytes);
        int Fd = -1;
        std::vector<std::span<const std::byte>> Stretches;
        // What became of them, for the copier to take back.
        std::size_t Written = 0;
        std::string Error;
        int Errno = 0;
        bool Handed = false; // the copier's own mark
        bool Queued = false; // the writing thread's, under its lock
    };

    WriteBehind()
    {
        if (std::thread::hardware_concurrency() >= 2)
            Thread_ = std::thread([this] { Run(); });
    }
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;
    ~WriteBehind()
    {
        if (!Thread_.joinable())
            return;
        {
            std::lock_guard lock(Mutex_);
            Stopping_ = true;
        }
        Wake_.notify_all();
        Thread_.join();
    }

    static constexpr std::size_t Count = 4;
    Piece& operator[](std::size_t index) { return Pieces_[index % Count]; }

    // Hands the piece's stretches over to be written. After a piece has
    // failed, nothing more is written until Resume: a file must never go on
    // past a gap.
    void Hand(Piece& piece)
    {
        piece.Handed = true;
        piece.Written = 0;
        piece.Error.clear();
        piece.Errno = 0;
        if (!Thread_.joinable()) {
            WriteOut(piece);
            return;
        }
        {
            std::lock_guard lock(Mutex_);
            piece.Queued = true;
            Queue_.push_back(&piece);
        }
        Wake_.notify_all();
    }

    // Until the piece is written, or left unwritten after a failure.
    void Wait(const Piece& piece)
    {
        std::unique_lock lock(Mutex_);
        Done_.wait(lock, [&] { return !piece.Queued; });
    }

    void Resume() { Failed_ = false; }

private:
    void Run()
    {
        std::unique_lock lock(Mutex_);
        for (;;) {
            Wake_.wait(lock, [&] { return Stopping_ || !Queue_.empty(); });
            if (Queue_.empty())
                return;
            Piece& piece = *Queue_.front();
            lock.unlock();
            WriteOut(piece);
            lock.lock();
            Queue_.pop_front();
            piece.Queued = false;
            Done_.notify_all();
        }
    }

    void WriteOut(Piece& piece)
    {
        for (const std::span<const std::byte> stretch : piece.Stretches) {
            if (Failed_)
                return;
            std::size_t written = 0;
            piece.Error = WriteAll(piece.Fd, stretch, written);
            piece.Errno = errno;
            piece.Written += written;
            Failed_ = !piece.Error.empty();
        }
    }

    std::array<Piece, Count> Pieces_;
    std::thread Thread_;
    std::mutex Mutex_;
    std::condition_variable Wake_;
    std::condition_variable Done_;
    std::deque<Piece*> Queue_;
    bool Stopping_ = false;
    bool Failed_ = false; // only the writing side touches it while pieces are queued
};

namespace {

class PackCopier {
public:
    using Piece = RecordingWriter::WriteBehind::Piece;

    PackCopier(ImageSource& source, const CopyTarget& target, RecordingWriter::WriteBehind& writing)
        : Source_(source), Target_(target), Writing_(writing)
    {
        Writing_.Resume();
    }
    PackCopier(const PackCopier&) = delete;
    PackCopier& operator=(const PackCopier&) = delete;
    ~PackCopier()
    {
        TakeBack();
        if (Fd_ >= 0)
            ::close(Fd_);
    }

    bool Chunk(const ChunkRecord& chunk)
    {
        for (std::uint64_t done = 0; done < chunk.Sectors * PackBytes;) {
            if (Cancelled())
                return false;
            Piece& piece = Writing_[Next_++];
            if (!TakeBack(piece))
                return false;
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(PieceBytes, chunk.Sectors * PackBytes - done));
            const std::span<std::byte> bytes(piece.Bytes.get(), want);
            const std::uint64_t offset = chunk.Offset + done;
            const SourceRead read = Source_.ReadAt(offset, bytes);
            if (!read.Failed() && read.Bytes == want) {
                if (!Packs(piece, bytes))
                    return false;
            } else {
                for (std::size_t at = 0; at < want; at += PackBytes) {
                    const std::span<std::byte> sector = bytes.subspan(at, PackBytes);
                    const SourceRead again = Source_.ReadAt(offset + at, sector);
                    if (again.Failed() || again.Bytes != PackBytes)
                        Lost(offset + at);
                    else if (!Packs(piece, sector))
                        return false;
                }
            }
            Hand(piece);
            done += want;
            if (done < chunk.Sectors * PackBytes && Cancelled())
                return false;
            if (Target_.Progress)
                Target_.Progress(Result.Bytes);
        }
        return true;
    }

    // Closes the last part once everything is written.
    bool Finish()
    {
        if (!TakeBack())
            return false;
        if (Fd_ < 0 && Result.Parts.empty() && !Open())
            return false; // a recording whose packs all failed still gets its (empty) file
        return Close();
    }

    // Waits for every piece handed over, and says whether all of it was
    // written.
    bool TakeBack()
    {
        bool written = true;
        for (std::size_t index = 0; index < RecordingWriter::WriteBehind::Count; ++index)
            written = TakeBack(Writing_[index]) && written;
        return written;
    }

    CopyResult Result;

private:
    // Every piece is handed over as soon as it is read, so what was read
    // before the cancel still goes into the part file.
    bool Cancelled()
    {
        if (Target_.Cancel == nullptr || !Target_.Cancel->load(std::memory_order_relaxed))
            return false;
        Result.Cancelled = true;
        return true;
    }

    // Marks the packs among bytes for writing straight from where they were
    // read: the full packs that follow one another are one stretch, and only
    // a pack that ends short, a sector that is no pack, or the end of a part
    // breaks it.
    bool Packs(Piece& piece, std::span<const std::byte> bytes)
    {
        std::size_t from = 0;
        std::size_t to = 0;
        for (std::size_t at = 0; at < bytes.size(); at += PackBytes) {
            const PackInfo pack = RecognisePack(bytes.subspan(at, PackBytes));
            if (!pack.IsPack) {
                ++Result.ChangedSectors;
                continue;
            }
            if (Target_.LargestFile != 0 && PartBytes_ + (to - from) + pack.Length > Target_.LargestFile &&
                PartBytes_ + (to - from) != 0) {
                if (!Add(piece, bytes.subspan(from, to - from)) || !Close(&piece))
                    return false;
                from = to = at;
            }
            if (to != at) {
                if (!Add(piece, bytes.subspan(from, to - from)))
                    return false;
                from = at;
            }
            to = at + pack.Length;
        }
        return Add(piece, bytes.subspan(from, to - from));
    }

    void Lost(std::uint64_t offset)
    {
        std::vector<UnreadableRange>& lost = Result.Unreadable;
        if (!lost.empty() && lost.back().Offset + lost.back().Bytes == offset)
            lost.back().Bytes += PackBytes;
        else
            lost.push_back({offset, PackBytes});
    }

    // Only while nothing is handed over: a part starts empty.
    bool Open()
    {
        WrittenPart part;
        std::string error;
        Fd_ = Target_.OpenPart(Result.Parts.size() + 1, part.File, error);
        if (Fd_ < 0) {
            Result.WriteErrno = errno;
            Result.Error = "Cannot create " + Target_.Folder + "/" + part.File + ": " + error;
            return false;
        }
        Result.Parts.push_back(std::move(part));
        PartBytes_ = 0;
        XXH3_64bits_reset(Hash_.State);
        return true;
    }

    bool Add(Piece& piece, std::span<const std::byte> bytes)
    {
        if (bytes.empty())
            return true;
        if (Fd_ < 0 && !Open())
            return false;
        XXH3_64bits_update(Hash_.State, bytes.data(), bytes.size());
        PartBytes_ += bytes.size();
        piece.Fd = Fd_;
        piece.Stretches.push_back(bytes);
        return true;
    }

    void Hand(Piece& piece)
    {
        if (!piece.Stretches.empty())
            Writing_.Hand(piece);
    }

    // Counts what the writing thread wrote of a piece, once it has, and
    // takes its error; the piece is free again after.
    bool TakeBack(Piece& piece)
    {
        if (!piece.Handed) {
            piece.Stretches.clear(); // the copy stopped before they were due
            return true;
        }
        Writing_.Wait(piece);
        piece.Handed = false;
        piece.Stretches.clear();
        Result.Bytes += piece.Written;
        Result.Parts.back().Bytes += piece.Written;
        if (piece.Error.empty())
            return true;
        if (Result.Error.empty()) {
            Result.Error = "Cannot write " + Target_.Folder + "/" + Result.Parts.back().File + ": " + piece.Error;
            Result.WriteErrno = piece.Errno;
        }
        return false;
    }

    // What piece, still being read, holds for this part goes out first.
    bool Close(Piece* piece = nullptr)
    {
        if (piece != nullptr)
            Hand(*piece);
        if (!TakeBack())
            return false;
        if (Fd_ < 0)
            return true;
        Result.Parts.back().Checksum = XXH3_64bits_digest(Hash_.State);
        const int fd = Fd_;
        Fd_ = -1;
        PartBytes_ = 0;
        if (::close(fd) == 0)
            return true;
        Result.WriteErrno = errno;
        Result.Error = "Cannot write " + Target_.Folder + "/" + Result.Parts.back().File + ": " + std::strerror(Result.WriteErrno);
        return false;
    }

    ImageSource& Source_;
    const CopyTarget& Target_;
    RecordingWriter::WriteBehind& Writing_;
    std::size_t Next_ = 0; // the piece to read into next
    int Fd_ = -1;
    std::uint64_t PartBytes_ = 0; // handed over for the part, written or not yet
    HashState Hash_;
};

} // namespace

CopyTarget IntoDescriptor(int fd)
{
    CopyTarget target;
    target.OpenPart = [fd](std::size_t, std::string& name, std::string& error) {
        name = "descriptor " + std::to_string(fd);
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            error = std::strerror(errno);
        return copy;
    };
    return target;
}

std::uint64_t PackBytesOf(std::span<const ChunkRecord> chunks, std::span<const std::size_t> order)
{
    std::uint64_t bytes = 0;
    for (const std::size_t chunk : order)
        bytes += chunks[chunk].Bytes;
    return bytes;
}

RecordingWriter::RecordingWriter(ImageSource& source) : Source_(source), Writing_(std::make_unique<WriteBehind>()) {}

RecordingWriter::~RecordingWriter() = default;

CopyResult RecordingWriter::Copy(std::span<const ChunkRecord> chunks, std::span<const std::size_t> order,
                                 const CopyTarget& target)
{
    PackCopier copier(Source_, target, *Writing_);
    bool going = true;
    for (const std::size_t chunk : order)
        if (going)
            going = copier.Chunk(chunks[chunk]);
    // After a failure or a cancel the part is left as it is, with all that
    // was handed over written, for the caller to mark as partial.
    if (going)
        copier.Finish();
    else
        copier.TakeBack();
    return std::move(copier.Result);
}

CopyResult CopyPacks(ImageSource& source, std::span<const ChunkRecord> chunks, std::span<const std::size_t> order,
                     const CopyTarget& target)
{
    return RecordingWriter(source).Copy(chunks, order, target);
}
