#include "RecordingPicture.h"

#include "DecoderLog.h"
#include "PackRecogniser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace {

// Reads go out in pieces of this size: small enough that a picture a few
// seconds in costs little more than the packs before it.
constexpr std::size_t PieceBytes = 128 * 1024;
// The bytes allowed before the first picture, and then per second wanted.
// DVD video peaks at 10.08 Mbit/s; twice that leaves room for the sound and
// the padding.
constexpr std::uint64_t FirstBytes = 4ull << 20;
constexpr std::uint64_t BytesPerSecond = 5ull << 19; // 2.5 MiB
// Pictures (frames or fields) handed to the decoder: a few seconds' worth
// more than the time asked for at the highest rate.
constexpr double PicturesPerSecond = 120;
constexpr std::uint64_t FirstPictures = 300;
// The most bytes one picture may take before the rest counts as junk: the
// largest decoder buffer MPEG-2 allows at any level is under 1.2 MiB. The
// parser holds a picture whole until it ends, so this bounds its memory.
constexpr std::uint64_t LargestPictureBytes = 4ull << 20;
// Pictures held until the wanted moment is near: a group of pictures is at
// most a second, and a recorder's far less; more means no key frames, and
// then everything is decoded as it comes.
constexpr std::size_t LargestHeldBytes = 6u << 20;
constexpr std::size_t LargestHeldPictures = 120;
// A sequence header with its extensions and quantiser matrices.
constexpr std::size_t LargestSequenceHeader = 1024;
// A disk that fails this many reads of one recording is not asked again.
constexpr int FailedReadsAllowed = 8;
// The longest time asked for that makes sense: a day.
constexpr double LongestSeconds = 24 * 3600;
// Larger outputs than this are not a thumbnail nor a check of a cut.
constexpr int LargestSide = 4096;
// Pictures beyond high definition are no recorder's.
constexpr std::int64_t LargestPixels = 1920 * 1088;

constexpr std::int64_t ClockTicks = 90000;
constexpr std::int64_t ClockWrap = std::int64_t {1} << 33;

std::uint8_t At(std::span<const std::byte> bytes, std::size_t index) { return static_cast<std::uint8_t>(bytes[index]); }

bool StartCodeAt(std::span<const std::byte> bytes, std::size_t index)
{
    return index + 4 <= bytes.size() && At(bytes, index) == 0 && At(bytes, index + 1) == 0 && At(bytes, index + 2) == 1;
}

std::int64_t ReadStamp(std::span<const std::byte> bytes, std::size_t index)
{
    return (static_cast<std::int64_t>(At(bytes, index) & 0x0E) << 29) | (std::int64_t {At(bytes, index + 1)} << 22) |
           (static_cast<std::int64_t>(At(bytes, index + 2) & 0xFE) << 14) | (std::int64_t {At(bytes, index + 3)} << 7) |
           (At(bytes, index + 4) >> 1);
}

// The difference of two 33-bit clock values, across a wrap.
std::int64_t ClockDifference(std::int64_t later, std::int64_t earlier)
{
    std::int64_t difference = (later - earlier) % ClockWrap;
    if (difference < 0)
        difference += ClockWrap;
    return difference >= ClockWrap / 2 ? difference - ClockWrap : difference;
}

struct ContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct ParserFree {
    void operator()(AVCodecParserContext* parser) const { av_parser_close(parser); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ScalerFree {
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};

// What a sequence header says, read from the start of a picture's bytes.
struct Sequence {
    int Width = 0;
    int Height = 0;
    std::uint8_t Aspect = 0;
    std::uint8_t RateCode = 0;
};

// The sequence header in front of a picture, if the picture has one: the
// parser hands a picture out with the headers that lead into it.
std::optional<Sequence> SequenceBefore(std::span<const std::byte> picture)
{
    for (std::size_t at = 0; at + 8 <= picture.size(); ++at) {
        if (!StartCodeAt(picture, at))
            continue;
        const std::uint8_t code = At(picture, at + 3);
        if (code <= 0xAF)
            return std::nullopt; // the picture or its slices: no header before them
        if (code != 0xB3) {
            at += 3;
            continue;
        }
        Sequence sequence;
        sequence.Width = (At(picture, at + 4) << 4) | (At(picture, at + 5) >> 4);
        sequence.Height = ((At(picture, at + 5) & 0x0F) << 8) | At(picture, at + 6);
        sequence.Aspect = At(picture, at + 7) >> 4;
        sequence.RateCode = At(picture, at + 7) & 0x0F;
        if (sequence.Width == 0 || sequence.Height == 0)
            return std::nullopt;
        return sequence;
    }
    return std::nullopt;
}

// Whether a picture's slices reach its last row of macroblocks: one cut
// short where the recording's readable bytes end, or whose last packs were
// lost, decodes with the rest made up, and is not shown.
bool ReachesLastRow(std::span<const std::byte> picture, int height)
{
    int structure = 3; // a frame, unless its coding extension says a field
    std::size_t at = 0;
    for (; at + 7 <= picture.size(); ++at) {
        if (!StartCodeAt(picture, at))
            continue;
        const std::uint8_t code = At(picture, at + 3);
        if (code >= 0x01 && code <= 0xAF)
            break;
        if (code == 0xB5 && (At(picture, at + 4) >> 4) == 8)
            structure = At(picture, at + 6) & 3;
    }
    int last = 0;
    for (std::size_t end = picture.size(); end >= at + 4; --end) {
        const std::size_t code = end - 4;
        if (StartCodeAt(picture, code) && At(picture, code + 3) >= 0x01 && At(picture, code + 3) <= 0xAF) {
            last = At(picture, code + 3);
            break;
        }
    }
    const int rows = structure == 1 || structure == 2 ? (height + 31) / 32 : (height + 15) / 16;
    return last != 0 && last >= std::min(rows, 0xAF);
}

// Walks a recording's packs in play order and hands out the payloads of
// its video packets, each with the time stamps of its packet.
class VideoPackets {
public:
    VideoPackets(ImageSource& source, std::span<const ChunkRecord> chunks, std::span<const std::size_t> order,
                 std::uint64_t budget)
        : Source_(source), Chunks_(chunks), Order_(order), Budget_(budget),
          Piece_(std::make_unique_for_overwrite<std::byte[]>(PieceBytes))
    {
    }

    // Calls take(payload, pts, dts) for the video packets of the next piece
    // of the recording, a stamp AV_NOPTS_VALUE where the packet has none.
    // False once there is nothing more to read or reading must stop.
    template <typename Take> bool Next(const Take& take)
    {
        std::span<const std::byte> piece;
        if (!Read(piece))
            return false;
        for (std::size_t at = 0; at + PackBytes <= piece.size(); at += PackBytes)
            Packets(piece.subspan(at, PackBytes), take);
        return true;
    }

private:
    bool Read(std::span<const std::byte>& piece)
    {
        while (Failed_ < FailedReadsAllowed && Spent_ + PackBytes <= Budget_ && Chunk_ < Order_.size()) {
            const std::uint64_t left = LeftInChunk();
            if (left < PackBytes) {
                NextChunk();
                continue;
            }
            const std::uint64_t offset = Chunks_[Order_[Chunk_]].Offset + Done_;
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>({PieceBytes, left, Budget_ - Spent_}));
            const std::span<std::byte> buffer(Piece_.get(), want - want % PackBytes);
            Done_ += buffer.size();
            Spent_ += buffer.size();
            const SourceRead read = Source_.ReadAt(offset, buffer);
            if (!read.Failed()) {
                if (read.Bytes < buffer.size())
                    NextChunk(); // the image ends early, and so does the chunk
                piece = buffer.first(read.Bytes - read.Bytes % PackBytes);
                return true;
            }
            // Only the sectors that cannot be read are lost, as when the
            // recording is written.
            std::size_t kept = 0;
            for (std::size_t at = 0; at < buffer.size() && Failed_ < FailedReadsAllowed; at += PackBytes) {
                const std::span<std::byte> sector = buffer.subspan(at, PackBytes);
                const SourceRead again = Source_.ReadAt(offset + at, sector);
                if (again.Failed() || again.Bytes != PackBytes) {
                    ++Failed_;
                    continue;
                }
                if (kept != at)
                    std::memmove(buffer.data() + kept, sector.data(), PackBytes);
                kept += PackBytes;
            }
            piece = buffer.first(kept);
            return true;
        }
        return false;
    }

    // Bytes of the current chunk still to read, as far as the image goes;
    // none for a chunk the list names wrongly.
    std::uint64_t LeftInChunk() const
    {
        const std::size_t index = Order_[Chunk_];
        if (index >= Chunks_.size())
            return 0;
        const ChunkRecord& chunk = Chunks_[index];
        const std::uint64_t size = Source_.Size();
        if (chunk.Offset >= size)
            return 0;
        const std::uint64_t length = std::min(chunk.Sectors, (size - chunk.Offset) / PackBytes) * PackBytes;
        return length > Done_ ? length - Done_ : 0;
    }

    void NextChunk()
    {
        ++Chunk_;
        Done_ = 0;
    }

    // The packets of one pack of the first video stream the recording
    // shows; anything that is no pack is left out.
    template <typename Take> void Packets(std::span<const std::byte> sector, const Take& take)
    {
        const PackInfo pack = RecognisePack(sector);
        if (!pack.IsPack || (pack.Streams & VideoStream) == 0)
            return;
        sector = sector.first(pack.Length);
        std::size_t at = 14 + (At(sector, 13) & 7u);
        while (at + 6 <= sector.size() && StartCodeAt(sector, at)) {
            const std::uint8_t id = At(sector, at + 3);
            const std::size_t end = at + 6 + ((std::size_t {At(sector, at + 4)} << 8) | At(sector, at + 5));
            if (id < 0xBB || end > sector.size())
                return;
            if (id >= 0xE0 && id <= 0xEF && (VideoId_ == 0 || VideoId_ == id) && at + 9 <= end) {
                VideoId_ = id;
                const unsigned stamps = At(sector, at + 7) >> 6;
                const std::size_t headerLength = At(sector, at + 8);
                const std::size_t payload = at + 9 + headerLength;
                std::int64_t pts = AV_NOPTS_VALUE;
                std::int64_t dts = AV_NOPTS_VALUE;
                if (stamps >= 2 && headerLength >= 5)
                    pts = ReadStamp(sector, at + 9);
                if (stamps == 3 && headerLength >= 10)
                    dts = ReadStamp(sector, at + 14);
                if (payload < end)
                    take(sector.subspan(payload, end - payload), pts, dts);
            }
            at = end;
        }
    }

    ImageSource& Source_;
    std::span<const ChunkRecord> Chunks_;
    std::span<const std::size_t> Order_;
    std::uint64_t Budget_;
    std::unique_ptr<std::byte[]> Piece_;
    std::size_t Chunk_ = 0;   // index into Order_
    std::uint64_t Done_ = 0;  // bytes of that chunk already read
    std::uint64_t Spent_ = 0; // bytes read over all
    int Failed_ = 0;
    std::uint8_t VideoId_ = 0;
};

// Cuts the video elementary stream into pictures, decodes what the one
// wanted needs and keeps it.
//
// Until the wanted moment is near, the pictures since the last key frame
// are only held: a later key frame no later than that moment replaces them
// all, so a picture far into a recording costs the decoding of one group of
// pictures, not of everything before it.
class PictureDecoder {
public:
    PictureDecoder(double seconds, int maxWidth, int maxHeight, std::uint64_t pictureBudget)
        : Wanted_(static_cast<std::int64_t>(std::llround(seconds * ClockTicks))), MaxWidth_(maxWidth),
          MaxHeight_(maxHeight), PictureBudget_(pictureBudget)
    {
    }

    bool Ready() const { return Codec_ != nullptr && Parser_ && Context_ && Packet_ && Frame_ && Kept_; }
    bool Done() const { return Done_; }

    bool Open()
    {
        Codec_ = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
        Parser_.reset(av_parser_init(AV_CODEC_ID_MPEG2VIDEO));
        Context_.reset(avcodec_alloc_context3(Codec_));
        Packet_.reset(av_packet_alloc());
        Frame_.reset(av_frame_alloc());
        Kept_.reset(av_frame_alloc());
        return Ready();
    }

    // The bytes of one video packet, and its time stamps.
    void Feed(std::span<const std::byte> payload, std::int64_t pts, std::int64_t dts)
    {
        if (Done_)
            return;
        if (pts != AV_NOPTS_VALUE && !HasOrigin_) {
            Origin_ = pts;
            HasOrigin_ = true;
        }
        const auto* data = reinterpret_cast<const std::uint8_t*>(payload.data());
        int size = static_cast<int>(payload.size());
        while (size > 0 && !Done_) {
            std::uint8_t* picture = nullptr;
            int pictureSize = 0;
            const int used = av_parser_parse2(Parser_.get(), Context_.get(), &picture, &pictureSize, data, size, pts,
                                              dts, 0);
            if (used < 0 || (used == 0 && pictureSize == 0))
                return;
            data += used;
            size -= used;
            pts = dts = AV_NOPTS_VALUE;
            PictureBytes_ += static_cast<std::uint64_t>(used);
            if (pictureSize > 0) {
                PictureBytes_ = 0;
                Parsed(picture, pictureSize);
            } else if (PictureBytes_ > LargestPictureBytes) {
                Stop();
            }
        }
    }

    // The end of the bytes: what the parser and the decoder still hold.
    void Finish()
    {
        if (Done_)
            return;
        std::uint8_t* picture = nullptr;
        int pictureSize = 0;
        av_parser_parse2(Parser_.get(), Context_.get(), &picture, &pictureSize, nullptr, 0, AV_NOPTS_VALUE,
                         AV_NOPTS_VALUE, 0);
        if (pictureSize > 0)
            Parsed(picture, pictureSize);
        Release();
        if (Opened_ && !Done_ && avcodec_send_packet(Context_.get(), nullptr) >= 0)
            Receive();
    }

    std::optional<Picture> Result()
    {
        if (!HasKept_)
            return std::nullopt;
        const PictureSize size = FittedSize(KeptSequence_.Width, KeptSequence_.Height, KeptSequence_.Aspect,
                                            MaxWidth_, MaxHeight_);
        std::unique_ptr<SwsContext, ScalerFree> scaler(
            sws_getContext(Kept_->width, Kept_->height, static_cast<AVPixelFormat>(Kept_->format), size.Width,
                           size.Height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!scaler)
            return std::nullopt;
        Picture result;
        result.Width = size.Width;
        result.Height = size.Height;
        result.Rgb.resize(static_cast<std::size_t>(size.Width) * static_cast<std::size_t>(size.Height) * 3);
        result.Seconds = static_cast<double>(std::max<std::int64_t>(KeptTicks_ - Start_, 0)) / ClockTicks;
        std::uint8_t* planes[4] = {result.Rgb.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {size.Width * 3, 0, 0, 0};
        if (sws_scale(scaler.get(), Kept_->data, Kept_->linesize, 0, Kept_->height, planes, strides) != size.Height)
            return std::nullopt;
        return result;
    }

private:
    struct Held {
        std::vector<std::uint8_t> Bytes;
        std::int64_t Ticks;
        int Type;
    };

    // One picture as the parser cut it, with the headers that lead into it.
    void Parsed(const std::uint8_t* picture, int pictureSize)
    {
        const std::span<const std::uint8_t> bytes(picture, static_cast<std::size_t>(pictureSize));
        const std::int64_t ticks = PictureTicks(Parser_->pts);
        const std::optional<Sequence> sequence = SequenceBefore(std::as_bytes(bytes));
        if (sequence) {
            // The first header decides how finely to decode; later ones only
            // how the picture is shown.
            if (!Opened_ && !OpenDecoder(*sequence))
                return Stop();
            Sequence_ = *sequence;
            KeepSequenceHeader(bytes);
        }
        if (!Opened_)
            return; // no picture decodes before a sequence header
        if (++Pictures_ > PictureBudget_)
            return Stop();
        const int type = Parser_->pict_type;
        if (!Holding_)
            return Send(bytes, ticks, type);

        if (type == AV_PICTURE_TYPE_I && ticks != AV_NOPTS_VALUE && ticks - Start_ <= Wanted_ &&
            ReachesLastRow(std::as_bytes(bytes), Sequence_.Height)) {
            Held_.clear();
            HeldBytes_ = 0;
        }
        Held held {{}, ticks, type};
        // A key frame held first needs the sequence header even where the
        // recording sent it only with an earlier one.
        if (Held_.empty() && !sequence)
            held.Bytes = SequenceHeader_;
        held.Bytes.insert(held.Bytes.end(), bytes.begin(), bytes.end());
        HeldBytes_ += held.Bytes.size();
        Held_.push_back(std::move(held));
        if ((ticks != AV_NOPTS_VALUE && ticks - Start_ > Wanted_) || HeldBytes_ > LargestHeldBytes ||
            Held_.size() > LargestHeldPictures)
            Release();
    }

    // The sequence header with its extensions, up to the group or picture
    // that follows.
    void KeepSequenceHeader(std::span<const std::uint8_t> bytes)
    {
        const std::span<const std::byte> all = std::as_bytes(bytes);
        std::size_t begin = 0;
        while (begin + 4 <= all.size() && !(StartCodeAt(all, begin) && At(all, begin + 3) == 0xB3))
            ++begin;
        std::size_t end = begin + 4;
        while (end + 4 <= all.size() && !(StartCodeAt(all, end) && (At(all, end + 3) == 0xB8 || At(all, end + 3) <= 0xAF)))
            ++end;
        end = std::min(end, all.size());
        if (begin < end && end - begin <= LargestSequenceHeader)
            SequenceHeader_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(end));
    }

    // A picture's time on the recording's own clock, in 90 kHz ticks from
    // its first stamp: a stamp that jumps by more than a second, where the
    // recording was cut or its clock started again, goes on from the last.
    std::int64_t PictureTicks(std::int64_t pts)
    {
        if (pts == AV_NOPTS_VALUE || !HasOrigin_)
            return AV_NOPTS_VALUE;
        std::int64_t ticks = ClockDifference(pts, Origin_) + Shift_;
        if (HasLastStamp_ && std::abs(ticks - LastStamp_) > ClockTicks) {
            const std::int64_t next = LastStamp_ + Period();
            Shift_ += next - ticks;
            ticks = next;
        }
        // Pictures come in the order they are decoded: one shown before
        // the first that came moves the recording's start back.
        if (!HasLastStamp_ || ticks - Start_ > -ClockTicks)
            Start_ = std::min(Start_, ticks);
        HasLastStamp_ = true;
        LastStamp_ = ticks;
        return ticks;
    }

    std::int64_t Period() const
    {
        const std::uint32_t period = PicturePeriod(Sequence_.RateCode);
        return period != 0 ? period : ClockTicks / 25;
    }

    // The held pictures go to the decoder, and so does every picture after
    // them.
    void Release()
    {
        Holding_ = false;
        for (const Held& held : Held_)
            if (!Done_)
                Send(held.Bytes, held.Ticks, held.Type);
        Held_ = {};
        HeldBytes_ = 0;
    }

    void Send(std::span<const std::uint8_t> bytes, std::int64_t ticks, int type)
    {
        // Nothing builds on a B-picture: one shown before the wanted moment
        // is not needed at all.
        if (type == AV_PICTURE_TYPE_B && ticks != AV_NOPTS_VALUE && ticks - Start_ < Wanted_)
            return;
        av_packet_unref(Packet_.get());
        if (av_new_packet(Packet_.get(), static_cast<int>(bytes.size())) < 0)
            return Stop();
        std::memcpy(Packet_->data, bytes.data(), bytes.size());
        Packet_->pts = ticks;
        if (ticks != AV_NOPTS_VALUE) {
            Sent_[SentNext_] = {ticks, ReachesLastRow(std::as_bytes(bytes), Sequence_.Height)};
            SentNext_ = (SentNext_ + 1) % Sent_.size();
        }
        // A decoder that holds pictures not yet taken refuses more until
        // they are; once taken, it has room.
        const int sent = avcodec_send_packet(Context_.get(), Packet_.get());
        Receive();
        if (sent == AVERROR(EAGAIN) && !Done_ && avcodec_send_packet(Context_.get(), Packet_.get()) >= 0)
            Receive();
    }

    bool OpenDecoder(const Sequence& sequence)
    {
        // A thumbnail needs no more of the picture than its own size: the
        // decoder can leave out the finer detail and works that much less.
        const PictureSize out = FittedSize(sequence.Width, sequence.Height, sequence.Aspect, MaxWidth_, MaxHeight_);
        int lowres = 0;
        while (lowres < Codec_->max_lowres && ((sequence.Width + (2 << lowres) - 1) >> (lowres + 1)) >= out.Width &&
               ((sequence.Height + (2 << lowres) - 1) >> (lowres + 1)) >= out.Height)
            ++lowres;
        Context_->lowres = lowres;
        Context_->thread_count = 1;
        Context_->max_pixels = LargestPixels;
        if (avcodec_open2(Context_.get(), Codec_, nullptr) < 0)
            return false;
        Opened_ = true;
        return true;
    }

    void Receive()
    {
        while (!Done_ && avcodec_receive_frame(Context_.get(), Frame_.get()) >= 0) {
            Take();
            av_frame_unref(Frame_.get());
        }
    }

    // One decoded picture, in the order they are shown.
    void Take()
    {
        const AVFrame& frame = *Frame_;
        std::int64_t ticks = frame.pts;
        if (ticks == AV_NOPTS_VALUE)
            ticks = HasLast_ ? LastTicks_ + Period() * (2 + std::clamp(frame.repeat_pict, 0, 4)) / 2 : Start_;
        HasLast_ = true;
        LastTicks_ = ticks;

        if (!SeenKey_) {
            if (frame.pict_type != AV_PICTURE_TYPE_I)
                return; // built on pictures from before the recording begins
            SeenKey_ = true;
        }
        if (frame.decode_error_flags != 0 || (frame.flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame.width <= 0 ||
            frame.height <= 0 || !Whole(frame.pts))
            return;
        av_frame_unref(Kept_.get());
        av_frame_move_ref(Kept_.get(), Frame_.get());
        HasKept_ = true;
        KeptTicks_ = ticks;
        KeptSequence_ = Sequence_;
        if (ticks - Start_ >= Wanted_)
            Stop();
    }

    // Pictures without a stamp of their own cannot be told apart: they
    // count as whole.
    bool Whole(std::int64_t pts) const
    {
        if (pts == AV_NOPTS_VALUE)
            return true;
        for (const SentPicture& sent : Sent_)
            if (sent.Ticks == pts)
                return sent.Whole;
        return true;
    }

    void Stop() { Done_ = true; }

    const std::int64_t Wanted_;
    const int MaxWidth_;
    const int MaxHeight_;
    const std::uint64_t PictureBudget_;
    const AVCodec* Codec_ = nullptr;
    std::unique_ptr<AVCodecParserContext, ParserFree> Parser_;
    std::unique_ptr<AVCodecContext, ContextFree> Context_;
    std::unique_ptr<AVPacket, PacketFree> Packet_;
    std::unique_ptr<AVFrame, FrameFree> Frame_;
    std::unique_ptr<AVFrame, FrameFree> Kept_;
    bool Opened_ = false;
    bool Done_ = false;
    std::uint64_t Pictures_ = 0;
    std::uint64_t PictureBytes_ = 0; // fed since the parser last gave a picture
    Sequence Sequence_;
    Sequence KeptSequence_;
    std::vector<std::uint8_t> SequenceHeader_;

    bool Holding_ = true;
    std::vector<Held> Held_;
    std::size_t HeldBytes_ = 0;

    bool HasOrigin_ = false;
    std::int64_t Origin_ = 0; // the first stamp
    std::int64_t Shift_ = 0;  // added to stamps since the clock jumped
    std::int64_t Start_ = 0;  // the earliest picture's time
    bool HasLastStamp_ = false;
    std::int64_t LastStamp_ = 0;

    // The last pictures sent to the decoder, which hands them back in the
    // order they are shown, at most a few pictures later.
    struct SentPicture {
        std::int64_t Ticks = AV_NOPTS_VALUE;
        bool Whole = false;
    };
    std::array<SentPicture, 16> Sent_ {};
    std::size_t SentNext_ = 0;

    bool HasLast_ = false;
    std::int64_t LastTicks_ = 0; // of the last picture decoded
    bool SeenKey_ = false;
    bool HasKept_ = false;
    std::int64_t KeptTicks_ = 0;
};

// What the sequence header's aspect ratio code means for the picture's
// shape on the screen, width over height.
double DisplayAspect(int width, int height, std::uint8_t aspectCode)
{
    switch (aspectCode) {
    case 2: return 4.0 / 3.0;
    case 3: return 16.0 / 9.0;
    case 4: return 2.21;
    default: break;
    }
    // Square samples, or a code no one defined. On a recorder's disk a
    // picture of the television lines is still shown 4:3.
    if (height == 576 || height == 480 || height == 288 || height == 240)
        return 4.0 / 3.0;
    return static_cast<double>(width) / static_cast<double>(height);
}

} // namespace

PictureSize FittedSize(int width, int height, std::uint8_t aspectCode, int maxWidth, int maxHeight)
{
    if (width <= 0 || height <= 0 || maxWidth <= 0 || maxHeight <= 0)
        return {1, 1};
    const double aspect = DisplayAspect(width, height, aspectCode);
    PictureSize size {maxWidth, static_cast<int>(std::lround(maxWidth / aspect))};
    if (size.Height > maxHeight)
        size = {static_cast<int>(std::lround(maxHeight * aspect)), maxHeight};
    size.Width = std::clamp(size.Width, 1, maxWidth);
    size.Height = std::clamp(size.Height, 1, maxHeight);
    return size;
}

std::optional<Picture> PictureFrom(ImageSource& source, std::span<const ChunkRecord> chunks,
                                   std::span<const std::size_t> order, double seconds, int maxWidth, int maxHeight)
{
    if (maxWidth <= 0 || maxHeight <= 0 || maxWidth > LargestSide || maxHeight > LargestSide)
        return std::nullopt;
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    seconds = std::min(seconds, LongestSeconds);
    QuietenDecoders();

    const auto bytes = FirstBytes + static_cast<std::uint64_t>(seconds * static_cast<double>(BytesPerSecond));
    const auto pictures = FirstPictures + static_cast<std::uint64_t>(seconds * PicturesPerSecond);
    PictureDecoder decoder(seconds, maxWidth, maxHeight, pictures);
    if (!decoder.Open())
        return std::nullopt;
    VideoPackets packets(source, chunks, order, bytes);
    const auto take = [&](std::span<const std::byte> payload, std::int64_t pts, std::int64_t dts) {
        decoder.Feed(payload, pts, dts);
    };
    while (!decoder.Done() && packets.Next(take)) {
    }
    decoder.Finish();
    return decoder.Result();
}
