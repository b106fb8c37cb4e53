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

// One piece of the image on its way from being read to the chunk builder.
struct Piece {
    std::unique_ptr<std::byte[]> Bytes = std::make_unique_for_overwrite<std::byte[]>(SectorSurvey::PieceBytes);
    std::vector<SectorFacts> Facts = std::vector<SectorFacts>(SectorSurvey::PieceBytes / PackBytes + 1);
    bool Ready = false; // read and recognised, waiting for the builder
    bool Free = true;
    std::uint64_t Offset = 0;
    std::size_t Length = 0; // bytes asked for
    std::size_t Got = 0;    // bytes there; less than Length when the image shrank
};

// Reading and recognising are the costly part and need no order, so each
// thread reads and recognises a piece at a time; the chunk builder must take
// the pieces strictly in disk order, so whichever thread finds the next
// piece ready builds it, one at a time. No thread sits idle while there is
// work, and no more threads run than the processor has.
class Survey {
public:
    Survey(ImageSource& source, SurveyResult& result) : Source_(source), Result_(result), Builder_(result.Chunks) {}

    void Run(const std::function<void(const SurveyProgress&)>& progress, const std::atomic<bool>* cancel)
    {
        Cancel_ = cancel;
        Size_ = Source_.Size();
        Count_ = (Size_ + SectorSurvey::PieceBytes - 1) / SectorSurvey::PieceBytes;
        Progress_ = &progress;
        const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 2u);
        Pieces_.resize(std::size_t {threads} * 2);
        std::vector<std::thread> helpers;
        for (unsigned helper = 1; helper < threads && helper < Count_; ++helper)
            helpers.emplace_back([this] { Work(); });
        Work();
        for (std::thread& helper : helpers)
            helper.join();
        Builder_.Finish();
    }

private:
    void Work()
    {
        std::unique_lock lock(Lock_);
        while (NextTake_ < Count_ && !Stopped_) {
            if (Cancel_ != nullptr && Cancel_->load(std::memory_order_relaxed)) {
                Stopped_ = true;
                Result_.End = SurveyEnd::Cancelled;
                break;
            }
            Piece& next = Pieces_[NextTake_ % Pieces_.size()];
            if (!Building_ && next.Ready) {
                Building_ = true;
                lock.unlock();
                const bool goOn = Take(next);
                const std::uint64_t done = std::min<std::uint64_t>(next.Offset + next.Length, Size_);
                if (*Progress_)
                    (*Progress_)({done, Size_, Result_.Chunks.size()});
                lock.lock();
                Stopped_ = !goOn;
                next.Ready = false;
                next.Free = true;
                ++NextTake_;
                Building_ = false;
                Changed_.notify_all();
                continue;
            }
            Piece& claim = Pieces_[NextClaim_ % Pieces_.size()];
            if (NextClaim_ < Count_ && claim.Free) {
                claim.Free = false;
                claim.Offset = NextClaim_ * SectorSurvey::PieceBytes;
                claim.Length = static_cast<std::size_t>(
                    std::min<std::uint64_t>(SectorSurvey::PieceBytes, Size_ - claim.Offset));
                ++NextClaim_;
                lock.unlock();
                Read(claim);
                lock.lock();
                claim.Ready = true;
                Changed_.notify_all();
                continue;
            }
            Changed_.wait(lock);
        }
        Changed_.notify_all();
    }

    void Read(Piece& piece)
    {
        const std::span<std::byte> bytes(piece.Bytes.get(), piece.Length);
        const SourceRead read = Source_.ReadAt(piece.Offset, bytes);
        piece.Got = piece.Length;
        if (!read.Failed()) {
            piece.Got = read.Bytes;
            Recognise(piece, 0, read.Bytes, true);
            return;
        }
        // Sector by sector, what still fails is left out.
        for (std::size_t at = 0; at < piece.Length; at += PackBytes) {
            const std::span<std::byte> sector = bytes.subspan(at, std::min(PackBytes, piece.Length - at));
            const SourceRead again = Source_.ReadAt(piece.Offset + at, sector);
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

    // False when the image shrank: the survey ends there.
    bool Take(const Piece& piece)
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
            Result_.PacksFound += facts.Pack.IsPack ? 1 : 0;
            if (facts.Pack.IsPack)
                Builder_.Pack(offset, facts.Pack, facts.Video, {piece.Bytes.get() + at, length});
            else
                Builder_.NotPack();
        }
        if (piece.Got == piece.Length)
            return true;
        Result_.End = SurveyEnd::Shrank;
        Result_.Error = "The image ended at byte " + std::to_string(piece.Offset + piece.Got) + " although it had " +
                        std::to_string(Source_.Size()) + " bytes when opened: it shrank during the survey.";
        return false;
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
    const std::function<void(const SurveyProgress&)>* Progress_ = nullptr;
    const std::atomic<bool>* Cancel_ = nullptr;
    std::uint64_t Size_ = 0;
    std::uint64_t Count_ = 0;
    std::vector<Piece> Pieces_;
    std::mutex Lock_;
    std::condition_variable Changed_;
    std::uint64_t NextClaim_ = 0; // the next piece to read
    std::uint64_t NextTake_ = 0;  // the next piece to build
    bool Building_ = false;
    bool Stopped_ = false;
};

} // namespace

SurveyResult SectorSurvey::Run(const std::function<void(const SurveyProgress&)>& progress,
                               const std::atomic<bool>* cancel)
{
    SurveyResult result;
    Survey(Source_, result).Run(progress, cancel);
    return result;
}
