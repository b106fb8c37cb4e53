#include "SectorSurvey.h"

#include "ChunkBuilder.h"
#include "PackRecogniser.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

namespace {

// The grids packs may lie on are this far apart.
constexpr std::size_t GridStep = 512;
constexpr std::size_t Grids = PackBytes / GridStep;
// Packs on another grid, with none on the one followed, before the survey
// moves to that grid. Packs of a recording come by the thousand; a few
// strays from a deleted stream do not move the survey.
constexpr std::uint32_t PacksToMove = 32;
// Packs on another grid further back than this are too far apart to count
// together, so moving never goes back more than this.
constexpr std::uint64_t FurthestBack = 1 << 20;

// What a worker learns about one sector, so the chunk builder only decides.
struct SectorFacts {
    bool Readable = false;
    // In a sector that is not a pack: bit k - 1 set where a pack starts
    // k * GridStep bytes into it.
    std::uint8_t PacksOffGrid = 0;
    PackInfo Pack;
};

// One piece of the image on its way from being read to the chunk builder.
struct Piece {
    std::unique_ptr<std::byte[]> Bytes = std::make_unique_for_overwrite<std::byte[]>(SectorSurvey::PieceBytes);
    std::vector<SectorFacts> Facts = std::vector<SectorFacts>(SectorSurvey::PieceBytes / PackBytes + 1);
    bool Ready = false; // read and recognised, waiting for the builder
    bool Free = true;
    bool Abandoned = false; // reading it stopped for a cancel
    std::uint64_t Grid = 0; // pieces read for a grid given up are dropped
    std::uint64_t Offset = 0;
    std::size_t Length = 0; // bytes asked for
    std::size_t Got = 0;    // bytes there; less than Length when the image shrank
};

// A pack header where an MPEG-2 pack may start: the start code and the
// '01' and marker bit of the byte after it.
bool PackHeaderAt(const std::byte* at)
{
    return at[0] == std::byte {0} && at[1] == std::byte {0} && at[2] == std::byte {1} && at[3] == std::byte {0xBA} &&
           (at[4] & std::byte {0xC4}) == std::byte {0x44};
}

std::string Why(const std::exception_ptr& error)
{
    if (!error)
        return "an unexpected error";
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return "there was not enough memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unexpected error";
    }
}

// Reading and recognising are the costly part and need no order, so each
// thread reads and recognises a piece at a time; the chunk builder must take
// the pieces strictly in disk order, so whichever thread finds the next
// piece ready builds it, one at a time. No thread sits idle while there is
// work, and no more threads run than the processor has.
class Survey {
public:
    Survey(ImageSource& source, SurveyResult& result, const std::atomic<bool>* cancel)
        : Source_(source), Result_(result), Builder_(result.Chunks), Cancel_(cancel)
    {
    }

    void Run(const std::function<void(const SurveyProgress&)>& progress)
    {
        Size_ = Source_.Size();
        Progress_ = &progress;
        const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 2u);
        Pieces_.resize(std::size_t {threads} * 2);
        std::vector<std::thread> helpers;
        try {
            for (unsigned helper = 1; helper < threads && Size_ > SectorSurvey::PieceBytes; ++helper)
                helpers.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            // Fewer threads only take longer.
        }
        Work();
        for (std::thread& helper : helpers)
            helper.join();
        try {
            Builder_.Finish();
        } catch (...) {
            Stop(SurveyEnd::Failed, std::current_exception());
        }
        Result_.End = End_;
        if (End_ == SurveyEnd::Failed)
            Result_.Error = "The survey stopped " + std::to_string(BytesDone_) + " bytes into the image: " +
                            Why(Failure_) + ". The recordings found before it are kept.";
        for (std::size_t grid = 0; grid < Grids; ++grid)
            Result_.PacksFound += PacksOnGrid_[grid];
        const auto most = std::max_element(PacksOnGrid_.begin(), PacksOnGrid_.end());
        Result_.Alignment = static_cast<std::uint32_t>(
            *most != 0 ? static_cast<std::uint64_t>(most - PacksOnGrid_.begin()) * GridStep : MoveTo_ % PackBytes);
    }

private:
    enum class Taken { GoOn, Shrank, Moved };

    // Whatever a thread throws stops both; neither may leave the other
    // waiting for a piece it will never finish.
    void Work()
    {
        try {
            Loop();
        } catch (...) {
            Stop(SurveyEnd::Failed, std::current_exception());
        }
    }

    void Stop(SurveyEnd end, const std::exception_ptr& failure = {})
    {
        const std::scoped_lock hold(Lock_);
        StopHeld(end, failure);
    }

    // The first reason to stop is the one told.
    void StopHeld(SurveyEnd end, const std::exception_ptr& failure = {})
    {
        if (!Stopped_) {
            End_ = end;
            Failure_ = failure;
        }
        Stopped_ = true;
        Changed_.notify_all();
    }

    bool Cancelled() const { return Cancel_ != nullptr && Cancel_->load(std::memory_order_relaxed); }

    void Loop()
    {
        std::unique_lock lock(Lock_);
        while (!Stopped_) {
            if (Cancelled()) {
                StopHeld(SurveyEnd::Cancelled);
                break;
            }
            if (NextTake_ == NextClaim_ && ClaimAt_ >= Size_)
                break; // all read and built
            Piece& next = Pieces_[NextTake_ % Pieces_.size()];
            if (!Building_ && NextTake_ != NextClaim_ && next.Ready) {
                if (next.Abandoned) {
                    StopHeld(SurveyEnd::Cancelled);
                    break;
                }
                Building_ = true;
                const bool current = next.Grid == Grid_;
                lock.unlock();
                Taken taken = Taken::GoOn;
                if (current) {
                    taken = Take(next);
                    BytesDone_ = std::max(BytesDone_, std::min<std::uint64_t>(next.Offset + next.Length, Size_));
                    if (*Progress_ && taken == Taken::GoOn)
                        (*Progress_)({BytesDone_, Size_, Result_.Chunks.size()});
                }
                lock.lock();
                if (taken == Taken::Shrank)
                    StopHeld(SurveyEnd::Shrank);
                if (taken == Taken::Moved) {
                    // The pieces read ahead on the old grid are dropped as
                    // they come.
                    ++Grid_;
                    ClaimAt_ = MoveTo_;
                }
                next.Ready = false;
                next.Free = true;
                ++NextTake_;
                Building_ = false;
                Changed_.notify_all();
                continue;
            }
            Piece& claim = Pieces_[NextClaim_ % Pieces_.size()];
            if (ClaimAt_ < Size_ && claim.Free) {
                claim.Free = false;
                claim.Abandoned = false;
                claim.Grid = Grid_;
                claim.Offset = ClaimAt_;
                claim.Length =
                    static_cast<std::size_t>(std::min<std::uint64_t>(SectorSurvey::PieceBytes, Size_ - ClaimAt_));
                ClaimAt_ += claim.Length;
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
        // Sector by sector, what still fails is left out. A failing disk may
        // take seconds over each, so a cancel is heeded between them.
        for (std::size_t at = 0; at < piece.Length; at += PackBytes) {
            if (Cancelled()) {
                piece.Abandoned = true;
                return;
            }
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

    // Within [from, from + length) of the piece, which was read.
    static void Recognise(Piece& piece, std::size_t from, std::size_t length, bool readable)
    {
        const std::size_t end = from + length;
        for (std::size_t at = from; at < end; at += PackBytes) {
            SectorFacts& facts = piece.Facts[at / PackBytes];
            facts.Readable = readable;
            facts.PacksOffGrid = 0;
            if (!readable)
                continue;
            const std::span<const std::byte> sector(piece.Bytes.get() + at, std::min(PackBytes, end - at));
            facts.Pack = RecognisePack(sector);
            if (facts.Pack.IsPack)
                continue;
            // Only a sector that is no pack on this grid may hide one on
            // another; most are zeros or junk and cost three looks.
            for (std::size_t grid = 1; grid < Grids; ++grid) {
                const std::size_t start = at + grid * GridStep;
                if (start + 14 > end || !PackHeaderAt(piece.Bytes.get() + start))
                    continue;
                // Where the whole sector is at hand it must be a pack;
                // else the header alone counts.
                if (start + PackBytes > end ||
                    RecognisePack(std::span<const std::byte>(piece.Bytes.get() + start, PackBytes)).IsPack)
                    facts.PacksOffGrid = static_cast<std::uint8_t>(facts.PacksOffGrid | (1u << (grid - 1)));
            }
        }
    }

    // Packs seen on another grid since the last pack on the grid followed.
    struct OffGrid {
        std::uint32_t Packs = 0;
        std::uint64_t First = 0; // the sector of this grid the first lay in
        // What the survey had counted before that sector.
        std::uint64_t SectorsRead = 0;
        std::size_t Unreadable = 0;
    };

    // Notes packs on other grids in the sector at offset; true when the
    // survey moves to one of them, from MoveTo_ on.
    bool NoteOffGrid(std::uint64_t offset, std::uint8_t grids, bool atEnd)
    {
        for (std::size_t grid = 1; grid < Grids; ++grid) {
            if ((grids & (1u << (grid - 1))) == 0)
                continue;
            OffGrid& seen = OffGrid_[grid];
            SeenOffGrid_ = true;
            if (seen.Packs == 0 || offset - seen.First > FurthestBack) {
                seen.Packs = 0;
                seen.First = offset;
                seen.SectorsRead = Result_.SectorsRead - 1;
                seen.Unreadable = Result_.Unreadable.size();
            }
            ++seen.Packs;
        }
        // At the image's end any packs on another grid, not too far back,
        // beat none.
        std::size_t best = 0;
        for (std::size_t grid = 1; grid < Grids; ++grid)
            if (OffGrid_[grid].Packs > (best == 0 ? 0 : OffGrid_[best].Packs) &&
                offset - OffGrid_[grid].First <= FurthestBack)
                best = grid;
        if (best == 0 || (OffGrid_[best].Packs < PacksToMove && !atEnd))
            return false;
        // The chunk builder has seen no pack since that sector, so no
        // chunk reaches past it: the sectors from there on are taken again
        // on the new grid, and count once.
        const OffGrid& seen = OffGrid_[best];
        MoveTo_ = seen.First + best * GridStep;
        Result_.SectorsRead = seen.SectorsRead;
        Result_.Unreadable.resize(seen.Unreadable);
        ForgetOffGrid();
        return true;
    }

    void ForgetOffGrid()
    {
        if (SeenOffGrid_)
            OffGrid_ = {};
        SeenOffGrid_ = false;
    }

    Taken Take(const Piece& piece)
    {
        // Only whole sectors of a piece that came up short count: the rest
        // of the image is gone.
        const std::size_t end = piece.Got < piece.Length ? piece.Got - piece.Got % PackBytes : piece.Length;
        std::uint64_t& packsOnGrid = PacksOnGrid_[piece.Offset % PackBytes / GridStep];
        for (std::size_t at = 0; at < end; at += PackBytes) {
            const SectorFacts& facts = piece.Facts[at / PackBytes];
            const std::uint64_t offset = piece.Offset + at;
            const std::size_t length = std::min(PackBytes, end - at);
            if (!facts.Readable) {
                Lost(offset, length);
                continue;
            }
            ++Result_.SectorsRead;
            if (facts.Pack.IsPack) {
                ++packsOnGrid;
                ForgetOffGrid();
                Builder_.Pack(offset, facts.Pack);
                continue;
            }
            Builder_.NotPack();
            if (facts.PacksOffGrid != 0 && NoteOffGrid(offset, facts.PacksOffGrid, false))
                return Taken::Moved;
        }
        if (piece.Got == piece.Length) {
            if (piece.Offset + piece.Length == Size_ && NoteOffGrid(Size_, 0, true))
                return Taken::Moved;
            return Taken::GoOn;
        }
        Result_.Error = "The image ended at byte " + std::to_string(piece.Offset + piece.Got) + " although it had " +
                        std::to_string(Source_.Size()) + " bytes when opened: it shrank during the survey.";
        return Taken::Shrank;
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
    const std::atomic<bool>* Cancel_;
    const std::function<void(const SurveyProgress&)>* Progress_ = nullptr;
    std::uint64_t Size_ = 0;
    std::vector<Piece> Pieces_;
    std::mutex Lock_;
    std::condition_variable Changed_;
    std::uint64_t ClaimAt_ = 0;   // where the next piece to read starts
    std::uint64_t NextClaim_ = 0; // pieces claimed so far
    std::uint64_t NextTake_ = 0;  // pieces built or dropped so far
    std::uint64_t Grid_ = 0;      // how often the survey moved to another grid
    bool Building_ = false;
    bool Stopped_ = false;
    SurveyEnd End_ = SurveyEnd::Complete;
    std::exception_ptr Failure_;

    // The builder's own, touched by one thread at a time.
    std::uint64_t BytesDone_ = 0;
    std::array<std::uint64_t, Grids> PacksOnGrid_ {};
    std::array<OffGrid, Grids> OffGrid_ {};
    bool SeenOffGrid_ = false;
    std::uint64_t MoveTo_ = 0;
};

} // namespace

SurveyResult SectorSurvey::Run(const std::function<void(const SurveyProgress&)>& progress,
                               const std::atomic<bool>* cancel)
{
    SurveyResult result;
    try {
        Survey(Source_, result, cancel).Run(progress);
    } catch (...) {
        // Before any thread started: nothing found yet.
        result.End = SurveyEnd::Failed;
        result.Error = "The survey could not start: " + Why(std::current_exception()) + ".";
    }
    return result;
}
