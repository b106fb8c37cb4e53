#include "SectorSurvey.h"

#include "ChunkBuilder.h"
#include "PackRecogniser.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// What a worker learns about one sector, so the chunk builder only decides.
struct SectorFacts {
    bool Readable = false;
    PackInfo Pack;
    ChunkBuilder::VideoEdges Video;
};

// One piece of the image on its way from a worker to the builder.
struct Piece {
    std::unique_ptr<std::byte[]> Bytes = std::make_unique<std::byte[]>(SectorSurvey::PieceBytes);
    std::vector<SectorFacts> Facts = std::vector<SectorFacts>(SectorSurvey::PieceBytes / PackBytes + 1);
    std::uint64_t Number = 0;
    bool Ready = false;
    bool Free = true;
    std::uint64_t Offset = 0;
    std::size_t Length = 0; // bytes asked for
    std::size_t Got = 0;    // bytes there; less than Length when the image shrank
};

// Reading and recognising are the costly part and need no order, so two
// workers do them a piece at a time, side by side, while the chunk builder
// on the calling thread takes the pieces strictly in disk order; its share
// of the work is small.
class Survey {
public:
    Survey(ImageSource& source, SurveyResult& result) : Source_(source), Result_(result), Builder_(result.Chunks) {}

    void Run(const std::function<void(const SurveyProgress&)>& progress)
    {
        const std::uint64_t size = Source_.Size();
        const std::uint64_t count = (size + SectorSurvey::PieceBytes - 1) / SectorSurvey::PieceBytes;
        const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 2u);
        Pieces_.resize(std::size_t {workers} * 2);
        std::vector<std::thread> threads;
        for (unsigned worker = 0; worker < workers && worker < count; ++worker)
            threads.emplace_back([this, worker, workers, count, size] { Work(worker, workers, count, size); });

        for (std::uint64_t number = 0; number < count && Result_.Error.empty(); ++number) {
            Piece& piece = Pieces_[number % Pieces_.size()];
            {
                std::unique_lock lock(Lock_);
                Changed_.wait(lock, [&] { return piece.Ready && piece.Number == number; });
            }
            Take(piece);
            const std::uint64_t done = std::min(piece.Offset + piece.Length, size);
            {
                const std::scoped_lock lock(Lock_);
                piece.Ready = false;
                piece.Free = true;
            }
            Changed_.notify_all();
            if (progress)
                progress({done, size, Result_.Chunks.size()});
        }
        {
            const std::scoped_lock lock(Lock_);
            Stop_ = true;
        }
        Changed_.notify_all();
        for (std::thread& thread : threads)
            thread.join();
        Builder_.Finish();
    }

private:
    void Work(unsigned worker, unsigned workers, std::uint64_t count, std::uint64_t size)
    {
        for (std::uint64_t number = worker; number < count; number += workers) {
            Piece& piece = Pieces_[number % Pieces_.size()];
            {
                std::unique_lock lock(Lock_);
                Changed_.wait(lock, [&] { return Stop_ || piece.Free; });
                if (Stop_)
                    return;
                piece.Free = false;
            }
            piece.Number = number;
            piece.Offset = number * SectorSurvey::PieceBytes;
            piece.Length =
                static_cast<std::size_t>(std::min<std::uint64_t>(SectorSurvey::PieceBytes, size - piece.Offset));
            Read(piece);
            {
                const std::scoped_lock lock(Lock_);
                piece.Ready = true;
            }
            Changed_.notify_all();
        }
    }

    // Reads go to the image one at a time: a source need not be safe to
    // share between threads (an EWF reader keeps state between reads).
    SourceRead ReadAt(std::uint64_t offset, std::span<std::byte> bytes)
    {
        const std::scoped_lock lock(ReadLock_);
        return Source_.ReadAt(offset, bytes);
    }

    void Read(Piece& piece)
    {
        const std::span<std::byte> bytes(piece.Bytes.get(), piece.Length);
        const SourceRead read = ReadAt(piece.Offset, bytes);
        piece.Got = piece.Length;
        if (!read.Failed()) {
            piece.Got = read.Bytes;
            Recognise(piece, 0, read.Bytes, true);
            return;
        }
        // Sector by sector, what still fails is left out.
        for (std::size_t at = 0; at < piece.Length; at += PackBytes) {
            const std::span<std::byte> sector = bytes.subspan(at, std::min(PackBytes, piece.Length - at));
            const SourceRead again = ReadAt(piece.Offset + at, sector);
            if (again.Failed()) {
                Recognise(piece, at, sector.size(), false);
            } else if (again.Bytes < sector.size()) {
                piece.Got = at + again.Bytes;
                Recognise(piece, at, again.Bytes, true);
                return;
            } else {
                Recognise(piece, at, sector.size(), true);
            }
        }
    }

    static void Recognise(Piece& piece, std::size_t from, std::size_t length, bool readable)
    {
        for (std::size_t at = from; at < from + length; at += PackBytes) {
            SectorFacts& facts = piece.Facts[at / PackBytes];
            facts.Readable = readable;
            if (!readable)
                continue;
            const std::span<const std::byte> sector(piece.Bytes.get() + at, std::min(PackBytes, from + length - at));
            facts.Pack = RecognisePack(sector);
            facts.Video = facts.Pack.IsPack ? ChunkBuilder::EdgesOf(facts.Pack, sector) : ChunkBuilder::VideoEdges {};
        }
    }

    void Take(const Piece& piece)
    {
        // Only whole sectors of a piece that came up short count: the rest
        // of the image is gone.
        const std::size_t end = piece.Got < piece.Length ? piece.Got - piece.Got % PackBytes : piece.Length;
        for (std::size_t at = 0; at < end; at += PackBytes) {
            const SectorFacts& facts = piece.Facts[at / PackBytes];
            const std::uint64_t offset = piece.Offset + at;
            const std::size_t length = std::min(PackBytes, end - at);
            if (!facts.Readable) {
                Lost(offset, length);
                continue;
            }
            ++Result_.SectorsRead;
            if (facts.Pack.IsPack)
                Builder_.Pack(offset, facts.Pack, facts.Video, {piece.Bytes.get() + at, length});
            else
                Builder_.NotPack();
        }
        if (piece.Got < piece.Length)
            Result_.Error = "The image ended at byte " + std::to_string(piece.Offset + piece.Got) +
                            " although it had " + std::to_string(Source_.Size()) +
                            " bytes when opened: it shrank during the survey.";
    }

    void Lost(std::uint64_t offset, std::uint64_t bytes)
    {
        std::vector<UnreadableRange>& lost = Result_.Unreadable;
        if (!lost.empty() && lost.back().Offset + lost.back().Bytes == offset)
            lost.back().Bytes += bytes;
        else
            lost.push_back({offset, bytes});
        Builder_.Unreadable(1);
    }

    ImageSource& Source_;
    SurveyResult& Result_;
    ChunkBuilder Builder_;
    std::vector<Piece> Pieces_;
    std::mutex Lock_;
    std::mutex ReadLock_;
    std::condition_variable Changed_;
    bool Stop_ = false;
};

} // namespace

SurveyResult SectorSurvey::Run(const std::function<void(const SurveyProgress&)>& progress)
{
    SurveyResult result;
    Survey(Source_, result).Run(progress);
    return result;
}
