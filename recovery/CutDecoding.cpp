#include "CutDecoding.h"

#include "Ac3Frame.h"
#include "DecoderLog.h"
#include "MpegCodes.h"
#include "VideoStartCodes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace {

using Bytes = std::span<const std::uint8_t>;

// Pictures decoded before the cut's own: one, to see that the stream before
// the cut decodes cleanly. The references are missing, so pictures decode
// into a likeness of nothing; but a slice that cannot be read shows without
// them, and going back to a key picture would cost a dozen pictures for no
// better verdict (measured; nor did two pictures on either side do better
// than one, at twice the cost).
constexpr std::size_t LeadPictures = 1;
// Pictures whose order is read before the cut's own.
constexpr std::size_t OrderLead = 16;
// How rows that do not go on from the ones above weigh in ranking rivals.
// A picture's own edges on macroblock boundaries make true cuts reach a
// dozen times the usual step, so it decides nothing alone, and weighs
// less than one slice the decoder could not read.
constexpr double RowWeight = 1.0 / 16;
constexpr double MostRowBreak = 0.9;
// A picture out of its place in the group, or one whose rows do not run
// from top to bottom, weighs as several such slices.
constexpr double OrderBreak = 4;
// Whole pictures decoded, and put in their order, after the one the cut
// lies in.
constexpr std::size_t PicturesAfter = 1;
// Pictures beyond high definition are no recorder's.
constexpr std::int64_t LargestPixels = 1920 * 1088;
// A sequence header with its extensions and quantiser matrices.
constexpr std::size_t LargestSequenceHeader = 1024;
// Start codes read on both sides: a few pictures' slices need a few
// hundred; junk that is all start codes stops here.
constexpr std::size_t MostStartCodes = 16384;

// Sound: frames decoded before the one the cut lies in and after it; at
// least one before, as DVD streams carry little sound beside the pictures.
constexpr std::size_t SoundFramesBefore = 4;
constexpr std::size_t LeastSoundFramesBefore = 1;
constexpr std::size_t SoundFramesAfter = 2;
// The fewest samples on each side to learn how the sound goes on.
constexpr std::size_t LeastSoundBefore = 512;
// Each sample foretold from this many before it, which follows a handful
// of tones; the error looked at in windows of a millisecond or less.
constexpr int PredictionOrder = 16;
constexpr std::size_t ErrorWindow = 32;
// Samples after the cut where a join shows, beyond the frame it lies in;
// and the samples a decoder takes to settle, as its filters start empty.
constexpr std::size_t SoundSettle = 512;
// LPCM's samples are not decoded, so nothing needs to settle: a seam shows
// in the first windows after the cut, and the sound after it is learnt
// from fewer samples on each side, as a recording's last packs of sound,
// or the few packets a multiplexer sends between long pictures, hold few.
constexpr std::size_t LpcmSeamSpan = 2 * ErrorWindow;
constexpr std::size_t LeastLpcmSamples = 256;
// Below this (about -60 dB of full scale) sound counts as silence.
constexpr double SilentLevel = 1e-3;
// A level that changes this much across the cut is another sound.
constexpr double LevelJump = 4;
// Sound the past predicts this well (power over the prediction error's)
// shows a join in the error; noise does not.
constexpr double LeastPredictionGain = 10;
// Prediction errors 30 dB below the sound are the coding's own noise, or a
// tone slowly changing its pitch: they do not count. A seam lasts a few
// samples, so there the floor is 20 dB lower still.
constexpr double ErrorFloor = 1e-3;
constexpr double SeamFloor = 1e-2;
// The error after the cut against before it: within this the sound runs
// on, beyond the other it breaks (true cuts reach about 2, false ones
// mostly hundreds).
constexpr double SoundContinues = 3;
constexpr double SoundBreaks = 10;
// How badly sound breaks whose frames do not run on, or do not decode.
constexpr double FramesBreak = 8;

std::uint8_t At(Bytes bytes, std::size_t index) { return bytes[index]; }

bool StartCodeAt(Bytes bytes, std::size_t index)
{
    return index + 4 <= bytes.size() && bytes[index] == 0 && bytes[index + 1] == 0 && bytes[index + 2] == 1;
}

struct ContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Context = std::unique_ptr<AVCodecContext, ContextFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;

enum class SoundKind { None, Ac3, Mpeg, Lpcm };

// The elementary streams of both sides, each joined at the cut.
struct Elementary {
    std::vector<std::uint8_t> Video;
    std::size_t VideoCut = 0;
    std::uint8_t VideoId = 0;

    std::vector<std::uint8_t> Sound;
    std::size_t SoundCut = 0;
    SoundKind Kind = SoundKind::None;
    std::uint8_t SoundId = 0;
    // What the first LPCM packet says: its quantisation, rate and channels
    // byte. Packets that say otherwise belong to other sound.
    std::uint8_t LpcmFormat = 0;
    bool SoundDiffers = false;
};

// Takes the payloads of one pack's packets, as the first packets of each
// kind chose the streams. Anything that breaks the rules ends the pack.
void TakePack(Bytes pack, Elementary& streams)
{
    if (!StartCodeAt(pack, 0) || At(pack, 3) != mpeg::PackStartCode || (At(pack, 4) & 0xC0) != 0x40)
        return;
    std::size_t at = 14 + (At(pack, 13) & 7u);
    while (at + 6 <= pack.size() && StartCodeAt(pack, at)) {
        const std::uint8_t id = At(pack, at + 3);
        if (id < mpeg::LowestStreamId)
            return;
        const std::size_t end = at + 6 + ((std::size_t {At(pack, at + 4)} << 8) | At(pack, at + 5));
        if (end > pack.size())
            return;
        const bool carries = id == mpeg::PrivateStream1 || (id >= mpeg::FirstAudioStream && id <= mpeg::LastVideoStream);
        // Only packets with the MPEG-2 header carry anything here.
        if (!carries || at + mpeg::PesFixedBytes > end || (At(pack, at + 6) & 0xC0) != 0x80) {
            at = end;
            continue;
        }
        const std::size_t payload = at + mpeg::PesFixedBytes + At(pack, at + 8);
        if (payload >= end) {
            at = end;
            continue;
        }
        Bytes data = pack.subspan(payload, end - payload);
        if (id >= mpeg::FirstVideoStream) {
            if (streams.VideoId == 0)
                streams.VideoId = id;
            if (id == streams.VideoId)
                streams.Video.insert(streams.Video.end(), data.begin(), data.end());
        } else {
            SoundKind kind = SoundKind::Mpeg;
            std::uint8_t soundId = id;
            std::size_t head = 0;
            std::uint8_t format = 0;
            if (id == mpeg::PrivateStream1) {
                soundId = At(data, 0);
                if (soundId >= mpeg::FirstAc3Substream && soundId <= mpeg::LastAc3Substream) {
                    kind = SoundKind::Ac3;
                    head = mpeg::Ac3HeadBytes;
                } else if (soundId >= mpeg::FirstLpcmSubstream && soundId <= mpeg::LastLpcmSubstream) {
                    kind = SoundKind::Lpcm;
                    head = mpeg::LpcmHeadBytes;
                    format = data.size() > mpeg::LpcmFormatByte ? At(data, mpeg::LpcmFormatByte) : 0;
                } else {
                    kind = SoundKind::None; // subpictures and the like
                }
            }
            if (kind != SoundKind::None && data.size() > head) {
                if (streams.Kind == SoundKind::None) {
                    streams.Kind = kind;
                    streams.SoundId = soundId;
                    streams.LpcmFormat = format;
                }
                if (kind == streams.Kind && soundId == streams.SoundId) {
                    if (format != streams.LpcmFormat)
                        streams.SoundDiffers = true;
                    else
                        streams.Sound.insert(streams.Sound.end(), data.begin() + static_cast<std::ptrdiff_t>(head),
                                             data.end());
                }
            }
        }
        at = end;
    }
}

void TakePacks(std::span<const std::byte> packs, Elementary& streams)
{
    const Bytes bytes(reinterpret_cast<const std::uint8_t*>(packs.data()), packs.size());
    for (std::size_t at = 0; at + PackBytes <= bytes.size(); at += PackBytes)
        TakePack(bytes.subspan(at, PackBytes), streams);
}

// ---- Pictures ----

struct Code {
    std::size_t At;
    std::uint8_t Value;
};

std::vector<Code> StartCodes(Bytes bytes)
{
    std::vector<Code> codes;
    for (std::size_t at = 0; at + 4 <= bytes.size() && codes.size() < MostStartCodes; ++at) {
        if (bytes[at + 2] > 1) {
            at += 2;
            continue;
        }
        if (StartCodeAt(bytes, at)) {
            codes.push_back({at, bytes[at + 3]});
            at += 3;
        }
    }
    return codes;
}

bool IsSlice(std::uint8_t code) { return code >= 0x01 && code <= video::LastSliceCode; }

struct CodedPicture {
    std::size_t Begin = 0; // with the sequence and group headers before it
    std::size_t Header = 0;
    std::size_t End = 0;
    int Type = 0; // 1 I, 2 P, 3 B
    int Order = 0; // temporal reference
    bool Group = false;
    bool Sequence = false;
    int Structure = 3; // a frame, unless its coding extension says a field
    bool Complete = false; // another picture or the end of the sequence follows
};

std::vector<CodedPicture> Pictures(Bytes stream, const std::vector<Code>& codes)
{
    std::vector<CodedPicture> pictures;
    // Where the headers before the next picture began; NoHeaders when none.
    constexpr std::size_t NoHeaders = SIZE_MAX;
    std::size_t headers = NoHeaders;
    bool group = false;
    bool sequence = false;
    for (std::size_t index = 0; index < codes.size(); ++index) {
        const Code code = codes[index];
        if (IsSlice(code.Value)) {
            headers = NoHeaders;
            group = sequence = false;
            continue;
        }
        if (code.Value == video::SequenceCode || code.Value == video::GroupCode || code.Value == video::SequenceEndCode) {
            if (!pictures.empty() && !pictures.back().Complete) {
                pictures.back().End = code.At;
                pictures.back().Complete = true;
            }
            if (headers == NoHeaders)
                headers = code.At;
            group = group || code.Value == video::GroupCode;
            sequence = sequence || code.Value == video::SequenceCode;
            continue;
        }
        if (code.Value == video::ExtensionCode && !pictures.empty() && code.At + 7 <= stream.size() &&
            (At(stream, code.At + 4) >> 4) == 8 && pictures.back().Header + 4 <= code.At && !pictures.back().Complete)
            pictures.back().Structure = At(stream, code.At + 6) & 3;
        if (code.Value != video::PictureCode)
            continue;
        if (!pictures.empty() && !pictures.back().Complete) {
            pictures.back().End = (headers != NoHeaders ? headers : code.At);
            pictures.back().Complete = true;
        }
        CodedPicture picture;
        picture.Header = code.At;
        picture.Begin = (headers != NoHeaders ? headers : code.At);
        picture.Group = group;
        picture.Sequence = sequence;
        if (code.At + 6 <= stream.size()) {
            picture.Order = (At(stream, code.At + 4) << 2) | (At(stream, code.At + 5) >> 6);
            picture.Type = (At(stream, code.At + 5) >> 3) & 7;
        }
        picture.End = stream.size();
        pictures.push_back(picture);
        headers = NoHeaders;
        group = sequence = false;
    }
    return pictures;
}

// The sequence header and its extensions last seen before `limit`.
std::vector<std::uint8_t> SequenceHeaderBefore(Bytes stream, const std::vector<Code>& codes, std::size_t limit)
{
    for (std::size_t index = codes.size(); index-- > 0;) {
        if (codes[index].At >= limit || codes[index].Value != video::SequenceCode)
            continue;
        std::size_t end = stream.size();
        for (std::size_t next = index + 1; next < codes.size(); ++next) {
            const std::uint8_t value = codes[next].Value;
            if (value != video::ExtensionCode && value != video::UserDataCode) {
                end = codes[next].At;
                break;
            }
        }
        if (end - codes[index].At > LargestSequenceHeader)
            return {};
        return {stream.begin() + static_cast<std::ptrdiff_t>(codes[index].At),
                stream.begin() + static_cast<std::ptrdiff_t>(end)};
    }
    return {};
}

// A sequence header as a DVD recorder writes one, from what the packs'
// headers said: main profile at main level, 4:2:0, interlaced, the default
// quantiser matrices, the largest buffer and rate.
std::vector<std::uint8_t> MadeSequenceHeader(const VideoSettings& video)
{
    if (!video.Known() || video.Width == 0 || video.Height == 0 || video.Width > 4095 || video.Height > 4095)
        return {};
    const unsigned width = video.Width;
    const unsigned height = video.Height;
    return {0x00, 0x00, 0x01, video::SequenceCode,
            static_cast<std::uint8_t>(width >> 4), static_cast<std::uint8_t>(((width & 15) << 4) | (height >> 8)),
            static_cast<std::uint8_t>(height & 0xFF),
            static_cast<std::uint8_t>(((video.Aspect & 15) << 4) | (video.RateCode & 15)),
            // bit rate 0x3FFFF, marker, buffer size 112 (in 16 kbit), no
            // constraints, no matrices of its own
            0xFF, 0xFF, 0xE0 | (112 >> 5), static_cast<std::uint8_t>((112 & 31) << 3),
            0x00, 0x00, 0x01, video::ExtensionCode,
            0x14, 0x82, 0x00, 0x01, 0x00, 0x00};
}

// Keeps the temporal references of the pictures in coded order: the
// B-pictures between two references come in the order they are shown and
// fill the gap between them, and the next reference is a few pictures
// later: no later than the references before were apart. A group header
// starts them again.
class PictureOrder {
public:
    // False when the picture cannot follow the ones before it. Learning,
    // it also finds how far apart references are.
    bool Follows(const CodedPicture& picture, bool learning)
    {
        if (picture.Type < 1 || picture.Type > 3)
            return false;
        if (picture.Group) {
            if (picture.Type == 3)
                return false; // a group starts with a key picture
            // The B-pictures shown before it come next, from the first.
            Anchored_ = true;
            LastAnchor_ = picture.Order;
            HasNext_ = true;
            Next_ = 0;
            return true;
        }
        if (picture.Type == 3) {
            bool fits = true;
            if (HasNext_)
                fits = picture.Order == Next_;
            else if (Anchored_)
                fits = Ahead(picture.Order, LastAnchor_) >= 1 && Ahead(picture.Order, LastAnchor_) <= MostGap;
            HasNext_ = true;
            Next_ = (picture.Order + 1) % OrderRange;
            return fits;
        }
        bool fits = true;
        if (Anchored_) {
            if (HasNext_ && Next_ != LastAnchor_)
                fits = false; // B-pictures left out
            const int gap = Ahead(LastAnchor_, picture.Order);
            fits = fits && gap >= 1 && gap <= (Gap_ != 0 ? Gap_ : MostGap);
            if (learning && fits)
                Gap_ = std::max(Gap_, gap);
            HasNext_ = true;
            Next_ = (LastAnchor_ + 1) % OrderRange;
        } else {
            HasNext_ = false; // the B-pictures that follow fill a gap not seen
        }
        Anchored_ = true;
        LastAnchor_ = picture.Order;
        return fits;
    }

private:
    static constexpr int OrderRange = 1024;
    // More B-pictures in a row than this are no recorder's.
    static constexpr int MostGap = 8;

    static int Ahead(int from, int to) { return (to - from + OrderRange) % OrderRange; }

    int Gap_ = 0;
    bool Anchored_ = false;
    int LastAnchor_ = 0;
    bool HasNext_ = false; // the next B-picture's reference is known
    int Next_ = 0;
};

// How much more the luminance steps across the boundary above a row of
// macroblocks than it does on the lines either side of it, per sample: a
// picture's own edges run over several lines, a seam does not. Each field
// apart, as interlaced pictures differ from line to line anyway.
double BoundaryStep(const AVFrame& frame, int boundary)
{
    const int y = boundary * 16;
    if (y < 4 || y + 2 >= frame.height)
        return 0;
    const auto line = [&](int row) { return frame.data[0] + static_cast<std::ptrdiff_t>(row) * frame.linesize[0]; };
    double sum = 0;
    for (int field = 0; field < 2; ++field) {
        const std::uint8_t* up2 = line(y - 4 + field);
        const std::uint8_t* up = line(y - 2 + field);
        const std::uint8_t* down = line(y + field);
        const std::uint8_t* down2 = line(std::min(y + 2 + field, frame.height - 1));
        for (int x = 0; x < frame.width; ++x) {
            const int across = std::abs(int {down[x]} - int {up[x]});
            const int around = (std::abs(int {up[x]} - int {up2[x]}) + std::abs(int {down2[x]} - int {down[x]})) / 2;
            sum += std::max(across - around, 0);
        }
    }
    return sum / (2.0 * frame.width);
}

// The steps at the boundaries around the cut's row against the middle one
// elsewhere; negative when the picture is too small to tell.
double RowBreak(const AVFrame& frame, int cutRow)
{
    const int rows = frame.height / 16;
    if (rows < 6 || frame.width < 16 || frame.format != AV_PIX_FMT_YUV420P || cutRow < 0 || cutRow >= rows)
        return -1;
    std::vector<double> others;
    for (int boundary = 1; boundary < rows; ++boundary)
        if (boundary != cutRow && boundary != cutRow + 1)
            others.push_back(BoundaryStep(frame, boundary));
    std::nth_element(others.begin(), others.begin() + static_cast<std::ptrdiff_t>(others.size() / 2), others.end());
    const double usual = std::max(others[others.size() / 2], 0.5);
    double step = 0;
    if (cutRow >= 1)
        step = BoundaryStep(frame, cutRow);
    if (cutRow + 1 < rows)
        step = std::max(step, BoundaryStep(frame, cutRow + 1));
    return step / usual;
}

// Whether a picture's slices start at its top row, go down at most a row
// at a time, and reach its last row: a recorder leaves no row out, and the
// slices of another picture joined on start their rows elsewhere. rows is
// the picture's height in macroblock rows, 0 when unknown.
bool SlicesCover(const std::vector<Code>& codes, const CodedPicture& picture, unsigned rows)
{
    if (picture.Structure != 3)
        rows = (rows + 1) / 2; // a field has half the rows
    auto code = std::lower_bound(codes.begin(), codes.end(), picture.Header,
                                 [](const Code& code, std::size_t at) { return code.At <= at; });
    unsigned last = 0;
    for (; code != codes.end() && code->At < picture.End; ++code) {
        if (!IsSlice(code->Value))
            continue;
        if (last == 0 ? code->Value != 1 : code->Value < last || code->Value > last + 1)
            return false;
        last = code->Value;
    }
    return last != 0 && (rows == 0 || last == std::min(rows, unsigned {video::LastSliceCode}));
}

struct PictureJudgement {
    CutVerdict Verdict = CutVerdict::Unknown;
    double Break = -1;
};

PictureJudgement JudgePictures(Bytes stream, std::size_t cut, const VideoSettings& video)
{
    if (cut == 0 || cut >= stream.size())
        return {};
    const std::vector<Code> codes = StartCodes(stream);
    const std::vector<CodedPicture> pictures = Pictures(stream, codes);
    // The picture the cut lies in, or the last one before it.
    std::size_t cutPicture = pictures.size();
    for (std::size_t index = 0; index < pictures.size() && pictures[index].Header < cut; ++index)
        cutPicture = index;
    if (cutPicture == pictures.size() || !pictures[cutPicture].Complete ||
        (cut >= pictures[cutPicture].End && (cutPicture + 1 >= pictures.size() || !pictures[cutPicture + 1].Complete)))
        return {}; // not from the cut's picture's header to its end
    const bool insidePicture = cut < pictures[cutPicture].End;
    int cutRow = -1;
    // A cut at a slice's start code joins whole slices: they decode however
    // wrongly they are joined, and only the pictures after them can tell.
    // So it is with B-pictures, whose slices are mostly skipped blocks that
    // any bits decode into (measured: joins into another stream that
    // decoded without a fault were all in B-pictures).
    bool betweenSlices = false;
    for (const Code& code : codes) {
        if (code.At > pictures[cutPicture].Header && code.At < cut && IsSlice(code.Value))
            cutRow = code.Value - 1;
        betweenSlices = betweenSlices || (code.At + 3 >= cut && code.At <= cut && IsSlice(code.Value));
    }

    const std::size_t first = cutPicture >= LeadPictures ? cutPicture - LeadPictures : 0;
    std::size_t last = cutPicture + 1; // past the last picture decoded
    while (last < pictures.size() && last <= cutPicture + PicturesAfter && pictures[last].Complete)
        ++last;

    std::vector<std::uint8_t> sequence;
    if (!pictures[first].Sequence) {
        sequence = SequenceHeaderBefore(stream, codes, pictures[first].Begin);
        if (sequence.empty())
            sequence = MadeSequenceHeader(video);
        if (sequence.empty())
            return {};
    }

    // The order is read from farther back than pictures are decoded: it
    // costs only the headers.
    PictureOrder order;
    bool orderKnown = true;
    bool orderBreaks = false;
    bool restarts = false; // a group header after the cut: its order tells nothing
    for (std::size_t index = cutPicture > OrderLead ? cutPicture - OrderLead : 0; index < last; ++index) {
        const bool fits = order.Follows(pictures[index], index <= cutPicture);
        if (index <= cutPicture)
            orderKnown = orderKnown && fits;
        else {
            orderBreaks = orderBreaks || !fits;
            restarts = restarts || pictures[index].Group;
        }
    }

    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    Context context(codec ? avcodec_alloc_context3(codec) : nullptr);
    Packet packet(av_packet_alloc());
    Frame frame(av_frame_alloc());
    Frame cutFrame(av_frame_alloc());
    if (!context || !packet || !frame || !cutFrame)
        return {};
    context->thread_count = 1;
    context->max_pixels = LargestPixels;
    // Every check the decoder has: a recorder's pictures pass them all
    // (measured), and each one more catches bits that are not theirs.
    context->err_recognition =
        AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_COMPLIANT | AV_EF_AGGRESSIVE | AV_EF_CAREFUL;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return {};

    DecoderComplaints complaints;
    int errorsBefore = 0;
    int errorsAfter = 0;
    bool haveCutFrame = false;
    const auto count = [&](std::int64_t index, int errors) {
        if (index >= static_cast<std::int64_t>(cutPicture))
            errorsAfter += errors;
        else
            errorsBefore += errors;
    };
    const auto receive = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) >= 0) {
            const bool damaged = frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0;
            count(frame->pts, damaged ? 1 : 0);
            if (frame->pts == static_cast<std::int64_t>(cutPicture) && !damaged) {
                av_frame_unref(cutFrame.get());
                av_frame_move_ref(cutFrame.get(), frame.get());
                haveCutFrame = true;
            }
            av_frame_unref(frame.get());
        }
    };
    for (std::size_t index = first; index < last; ++index) {
        const CodedPicture& picture = pictures[index];
        const std::size_t length = picture.End - picture.Begin + (index == first ? sequence.size() : 0);
        av_packet_unref(packet.get());
        if (av_new_packet(packet.get(), static_cast<int>(length)) < 0)
            return {};
        std::uint8_t* to = packet->data;
        if (index == first && !sequence.empty()) {
            std::memcpy(to, sequence.data(), sequence.size());
            to += sequence.size();
        }
        std::memcpy(to, stream.data() + picture.Begin, picture.End - picture.Begin);
        packet->pts = static_cast<std::int64_t>(index);
        const int sent = avcodec_send_packet(context.get(), packet.get());
        count(static_cast<std::int64_t>(index), complaints.Take() + (sent < 0 && sent != AVERROR(EAGAIN) ? 1 : 0));
        receive();
    }
    if (avcodec_send_packet(context.get(), nullptr) >= 0)
        receive();
    count(static_cast<std::int64_t>(cutPicture), complaints.Take());

    if (errorsBefore > 0)
        return {}; // the stream is damaged before the cut already
    // The rows of the pictures before the cut show whether the encoder
    // covers every row; then those from the cut on must too.
    const unsigned height = context->height > 0 ? static_cast<unsigned>(context->height) : video.Height;
    const unsigned sliceRows = (height + 15) / 16;
    bool slicesKnown = true;
    bool slicesBreak = false;
    for (std::size_t index = first; index < last; ++index) {
        const bool covers = SlicesCover(codes, pictures[index], sliceRows);
        if (index < cutPicture)
            slicesKnown = slicesKnown && covers;
        else
            slicesBreak = slicesBreak || !covers;
    }
    slicesBreak = slicesBreak && slicesKnown;

    double rows = -1;
    // Pictures built on references the decoder never had are all seams.
    if (insidePicture && haveCutFrame && pictures[first].Type == 1 && pictures[cutPicture].Structure == 3 &&
        cutRow >= 0)
        rows = RowBreak(*cutFrame, cutRow);
    const bool orderSays = orderKnown && !restarts;
    PictureJudgement judgement;
    judgement.Break = errorsAfter + (orderSays && orderBreaks ? OrderBreak : 0.0) + (slicesBreak ? OrderBreak : 0.0) +
                      std::min(std::max(rows - 1, 0.0) * RowWeight, MostRowBreak);
    if (errorsAfter > 0 || (orderSays && orderBreaks) || slicesBreak)
        judgement.Verdict = CutVerdict::Breaks;
    else if ((insidePicture && cutRow >= 0 && !betweenSlices && pictures[cutPicture].Type != 3) ||
             (orderSays && last > cutPicture + 1 && (!insidePicture || cutRow >= 0)))
        judgement.Verdict = CutVerdict::Continues;
    else
        judgement.Break = -1;
    return judgement;
}

// ---- Sound ----

struct SoundFrame {
    std::size_t Begin;
    std::size_t Length;
};

// The length of the frame that starts at `at`, 0 where none does.
std::size_t FrameLength(Bytes sound, std::size_t at, SoundKind kind)
{
    if (kind == SoundKind::Ac3) {
        if (at + ac3::HeaderBytes > sound.size() || At(sound, at) != 0x0B || At(sound, at + 1) != 0x77)
            return 0;
        return ac3::FrameBytes(At(sound, at + 4));
    }
    if (at + 4 > sound.size() || At(sound, at) != 0xFF || (At(sound, at + 1) & 0xE6) != 0xE4)
        return 0; // not layer II
    static constexpr std::array<int, 15> Mpeg1Rates = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    static constexpr std::array<int, 15> Mpeg2Rates = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static constexpr std::array<int, 3> SampleRates = {44100, 48000, 32000};
    const int version = (At(sound, at + 1) >> 3) & 3; // 3 MPEG-1, 2 MPEG-2
    const int rateIndex = At(sound, at + 2) >> 4;
    const int sampleIndex = (At(sound, at + 2) >> 2) & 3;
    if ((version != 3 && version != 2) || rateIndex == 0 || rateIndex == 15 || sampleIndex == 3)
        return 0;
    const int bitRate = (version == 3 ? Mpeg1Rates : Mpeg2Rates)[static_cast<std::size_t>(rateIndex)] * 1000;
    const int sampleRate = SampleRates[static_cast<std::size_t>(sampleIndex)] >> (version == 3 ? 0 : 1);
    return static_cast<std::size_t>(144 * bitRate / sampleRate + ((At(sound, at + 2) >> 1) & 1));
}

// Whether a frame starts at `at` and another where it ends (or the bytes
// end there): a sync word alone turns up in any sound now and then.
bool NextFrameFollows(Bytes sound, std::size_t at, SoundKind kind)
{
    const std::size_t length = FrameLength(sound, at, kind);
    return length != 0 && (at + length + 4 > sound.size() || FrameLength(sound, at + length, kind) != 0);
}

struct Samples {
    std::vector<float> Values; // one channel: the mean of all
    std::size_t Settled = 0;   // where the decoder's warm-up ends
    std::size_t Cut = 0;       // where the cut's frame starts, or the cut
    std::size_t Span = 0;      // samples after Cut in which a join shows
    // The fewest samples before the cut and after Span to learn how the
    // sound goes on from.
    std::size_t Least = LeastSoundBefore;
    bool Breaks = false;       // the frames themselves do not run on
    bool Usable = false;
};

void AddMean(const AVFrame& frame, std::vector<float>& to)
{
    const int channels = frame.ch_layout.nb_channels;
    if (channels <= 0 || frame.nb_samples <= 0)
        return;
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const auto sample = [&](int channel, int index) -> float {
        const std::uint8_t* plane = frame.extended_data[planar ? channel : 0];
        const int at = planar ? index : index * channels + channel;
        switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_S16: return reinterpret_cast<const std::int16_t*>(plane)[at] / 32768.0f;
        case AV_SAMPLE_FMT_S32: return static_cast<float>(reinterpret_cast<const std::int32_t*>(plane)[at] / 2147483648.0);
        case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(plane)[at];
        default: return 0;
        }
    };
    for (int index = 0; index < frame.nb_samples; ++index) {
        float sum = 0;
        for (int channel = 0; channel < channels; ++channel)
            sum += sample(channel, index);
        // Junk decoded may say anything; nothing that is no number goes on.
        const float mean = sum / static_cast<float>(channels);
        to.push_back(std::isfinite(mean) ? mean : 0.0f);
    }
}

Samples DecodedSamples(Bytes sound, std::size_t cut, SoundKind kind)
{
    Samples samples;
    // The frames from the first sync word on, each where the one before
    // ends; the sync word looked for again only where one does not.
    std::vector<SoundFrame> frames;
    bool resynced = false;
    std::size_t cutFrame = SIZE_MAX;
    for (std::size_t at = 0; at + 4 <= sound.size();) {
        const std::size_t length = FrameLength(sound, at, kind);
        if (length != 0 && at + length > sound.size())
            break;
        if (frames.empty() && !NextFrameFollows(sound, at, kind)) {
            ++at;
            continue;
        }
        if (length == 0) {
            if (at < cut)
                return {}; // the sound is damaged before the cut
            if (resynced)
                break;
            // The other side's frames start elsewhere: its sound is still
            // decoded, for its level.
            resynced = true;
            if (cutFrame == SIZE_MAX)
                cutFrame = frames.size();
            while (++at + 4 <= sound.size() && !NextFrameFollows(sound, at, kind)) {
            }
            continue;
        }
        if (cutFrame == SIZE_MAX && at + length > cut)
            cutFrame = frames.size();
        frames.push_back({at, length});
        at += length;
        if (cutFrame != SIZE_MAX && frames.size() > cutFrame + SoundFramesAfter)
            break;
    }
    if (cutFrame == SIZE_MAX || cutFrame < LeastSoundFramesBefore)
        return {};

    const AVCodec* codec = avcodec_find_decoder(kind == SoundKind::Ac3 ? AV_CODEC_ID_AC3 : AV_CODEC_ID_MP2);
    Context context(codec ? avcodec_alloc_context3(codec) : nullptr);
    Packet packet(av_packet_alloc());
    Frame frame(av_frame_alloc());
    if (!context || !packet || !frame)
        return {};
    context->thread_count = 1;
    context->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return {};
    DecoderComplaints complaints;
    samples.Settled = SoundSettle;
    const std::size_t firstFrame = cutFrame - std::min(cutFrame, SoundFramesBefore);
    for (std::size_t index = firstFrame; index < frames.size(); ++index) {
        if (index == cutFrame)
            samples.Cut = samples.Values.size();
        av_packet_unref(packet.get());
        if (av_new_packet(packet.get(), static_cast<int>(frames[index].Length)) < 0)
            return {};
        std::memcpy(packet->data, sound.data() + frames[index].Begin, frames[index].Length);
        const std::size_t had = samples.Values.size();
        int errors = avcodec_send_packet(context.get(), packet.get()) < 0 ? 1 : 0;
        while (avcodec_receive_frame(context.get(), frame.get()) >= 0) {
            AddMean(*frame, samples.Values);
            av_frame_unref(frame.get());
        }
        errors += complaints.Take();
        if (errors > 0) {
            if (index < cutFrame)
                return {};
            samples.Breaks = true;
        }
        if (index == cutFrame)
            samples.Span = samples.Values.size() - had + SoundSettle;
    }
    samples.Breaks = samples.Breaks || resynced;
    samples.Usable = true;
    return samples;
}

Samples LpcmSamples(Bytes sound, std::size_t cut, std::uint8_t format)
{
    // 16-bit samples only: the other sizes pack their low bits apart.
    if ((format >> 6) != 0)
        return {};
    const std::size_t channels = (format & 7u) + 1;
    const std::size_t frameBytes = 2 * channels;
    const std::size_t first = cut / frameBytes > 8192 ? (cut / frameBytes - 8192) * frameBytes : 0;
    const std::size_t end = std::min(sound.size(), cut + 8192 * frameBytes);
    Samples samples;
    for (std::size_t at = first; at + frameBytes <= end; at += frameBytes) {
        float sum = 0;
        for (std::size_t channel = 0; channel < channels; ++channel)
            sum += static_cast<float>(static_cast<std::int16_t>((At(sound, at + 2 * channel) << 8) |
                                                                At(sound, at + 2 * channel + 1))) /
                   32768.0f;
        samples.Values.push_back(sum / static_cast<float>(channels));
    }
    samples.Cut = (cut - first) / frameBytes;
    // Samples as they were sent: a seam shows right at the cut, and a
    // recording's last few packs of sound hold a few hundred.
    samples.Span = LpcmSeamSpan;
    samples.Least = LeastLpcmSamples;
    samples.Usable = true;
    return samples;
}

// Prediction coefficients of the given order that best foretell each
// sample from the ones before it, by the autocorrelation of x.
std::optional<std::array<double, PredictionOrder>> Predictor(std::span<const float> x)
{
    std::array<double, PredictionOrder + 1> r {};
    for (int lag = 0; lag <= PredictionOrder; ++lag)
        for (std::size_t n = static_cast<std::size_t>(lag); n < x.size(); ++n)
            r[static_cast<std::size_t>(lag)] += double {x[n]} * x[n - static_cast<std::size_t>(lag)];
    if (!(r[0] > 0))
        return std::nullopt;
    r[0] *= 1.0 + 1e-9; // a little noise floor keeps pure tones solvable
    std::array<double, PredictionOrder + 1> a {};
    std::array<double, PredictionOrder + 1> previous {};
    double error = r[0];
    for (int i = 1; i <= PredictionOrder; ++i) {
        double sum = r[static_cast<std::size_t>(i)];
        for (int j = 1; j < i; ++j)
            sum -= a[static_cast<std::size_t>(j)] * r[static_cast<std::size_t>(i - j)];
        const double k = sum / error;
        previous = a;
        a[static_cast<std::size_t>(i)] = k;
        for (int j = 1; j < i; ++j)
            a[static_cast<std::size_t>(j)] = previous[static_cast<std::size_t>(j)] - k * previous[static_cast<std::size_t>(i - j)];
        error *= 1 - k * k;
        if (!(error > 0))
            break;
    }
    std::array<double, PredictionOrder> coefficients {};
    for (int j = 0; j < PredictionOrder; ++j)
        coefficients[static_cast<std::size_t>(j)] = a[static_cast<std::size_t>(j + 1)];
    return coefficients;
}

double Level(std::span<const float> x)
{
    double sum = 0;
    for (const float value : x)
        sum += double {value} * value;
    return x.empty() ? 0 : std::sqrt(sum / static_cast<double>(x.size()));
}

struct SoundJudgement {
    CutVerdict Verdict = CutVerdict::Unknown;
    double Break = -1;
};

using Predictors = std::array<double, PredictionOrder>;

// The mean square error of predicting x[begin, end) by the predictor, and
// its worst over short windows.
struct PredictionError {
    double Mean = 0;
    double Worst = 0;
};

PredictionError ErrorOf(std::span<const float> x, std::size_t begin, std::size_t end, const Predictors& predictor)
{
    PredictionError result;
    double window = 0;
    std::size_t inWindow = 0;
    for (std::size_t n = begin; n < end; ++n) {
        double error = x[n];
        for (std::size_t j = 0; j < PredictionOrder; ++j)
            error -= predictor[j] * x[n - 1 - j];
        window += error * error;
        result.Mean += error * error;
        if (++inWindow == ErrorWindow) {
            result.Worst = std::max(result.Worst, window / ErrorWindow);
            window = 0;
            inWindow = 0;
        }
    }
    result.Mean /= static_cast<double>(std::max<std::size_t>(end - begin, 1));
    return result;
}

SoundJudgement JudgeWaveform(const Samples& samples)
{
    if (!samples.Usable || samples.Cut > samples.Values.size())
        return {};
    const std::span<const float> x = samples.Values;
    const std::size_t span = samples.Span;
    const std::size_t learning = std::max(2 * span, 2 * LeastSoundBefore);
    const std::size_t pastBegin = std::max(samples.Settled, samples.Cut >= learning ? samples.Cut - learning : 0);
    const std::size_t nextBegin = std::min(samples.Cut + span, x.size());
    const std::size_t nextEnd = std::min(x.size(), nextBegin + learning);
    const double levelBefore = pastBegin < samples.Cut ? Level(x.subspan(pastBegin, samples.Cut - pastBegin)) : 0;
    const double levelAfter = Level(x.subspan(samples.Cut));
    if (levelBefore < SilentLevel && levelAfter < SilentLevel)
        return {};
    if (samples.Breaks)
        return {CutVerdict::Breaks, FramesBreak};
    if (samples.Cut < pastBegin + samples.Least + PredictionOrder || nextEnd < nextBegin + samples.Least)
        return {};
    const std::span<const float> past = x.subspan(pastBegin, samples.Cut - pastBegin);
    const std::span<const float> next = x.subspan(nextBegin - PredictionOrder, nextEnd - nextBegin + PredictionOrder);
    const double jump = std::max(levelBefore, levelAfter) / std::max(std::min(levelBefore, levelAfter), SilentLevel / 4);
    if (jump > LevelJump)
        return {CutVerdict::Breaks, std::log2(jump)};

    const std::optional<Predictors> pastPredictor = Predictor(past);
    const std::optional<Predictors> nextPredictor = Predictor(next);
    if (!pastPredictor || !nextPredictor)
        return {};
    const std::size_t learnt = pastBegin + PredictionOrder;
    // How well the past foretells itself, the samples right after the cut
    // (a seam shows there), and the sound further on, against how well
    // that sound foretells itself (another sound shows there).
    const PredictionError pastByPast = ErrorOf(x, learnt, samples.Cut, *pastPredictor);
    const PredictionError seam = ErrorOf(x, samples.Cut, nextBegin, *pastPredictor);
    const PredictionError nextByPast = ErrorOf(x, nextBegin, nextEnd, *pastPredictor);
    const PredictionError nextByNext = ErrorOf(x, nextBegin, nextEnd, *nextPredictor);
    const PredictionError pastByNext = ErrorOf(x, learnt, samples.Cut, *nextPredictor);
    constexpr double Tiny = 1e-20;
    const double gain = levelBefore * levelBefore / std::max(pastByPast.Mean, Tiny);
    // Errors far below the sound's own level are the decoder's rounding, and
    // a sound that slowly changes its pitch moves its predictor a little:
    // neither counts.
    const double floor = ErrorFloor * std::max(levelBefore * levelBefore, levelAfter * levelAfter);
    const double seamFloor = floor * SeamFloor;
    const double seamRatio = (seam.Worst + seamFloor) / (pastByPast.Worst + seamFloor);
    const double otherSound = std::sqrt((nextByPast.Mean + floor) / (nextByNext.Mean + floor) *
                                        (pastByNext.Mean + floor) / (pastByPast.Mean + floor));
    if (gain < LeastPredictionGain)
        return {}; // noise: any noise of its level and colour would do as well
    const double ratio = std::max(seamRatio, otherSound);
    const double breaks = std::max(std::log2(std::max(ratio, 1e-9)), 0.0);
    if (ratio <= SoundContinues)
        return {CutVerdict::Continues, breaks};
    if (ratio >= SoundBreaks)
        return {CutVerdict::Breaks, breaks};
    return {CutVerdict::Unknown, breaks};
}

SoundJudgement JudgeSound(const Elementary& streams)
{
    if (streams.Kind == SoundKind::None || streams.SoundDiffers || streams.SoundCut == 0 ||
        streams.SoundCut >= streams.Sound.size())
        return {};
    const Bytes sound(streams.Sound);
    if (streams.Kind == SoundKind::Lpcm)
        return JudgeWaveform(LpcmSamples(sound, streams.SoundCut, streams.LpcmFormat));
    return JudgeWaveform(DecodedSamples(sound, streams.SoundCut, streams.Kind));
}

} // namespace

CutEvidence DecodingCutJudge::Judge(std::span<const std::byte> before, std::span<const std::byte> after,
                                    const VideoSettings& video)
{
    QuietenDecoders();
    const std::size_t most = MaxPacks * PackBytes;
    before = before.last(std::min(before.size() - before.size() % PackBytes, most));
    after = after.first(std::min(after.size() - after.size() % PackBytes, most));

    Elementary streams;
    TakePacks(before, streams);
    streams.VideoCut = streams.Video.size();
    streams.SoundCut = streams.Sound.size();
    TakePacks(after, streams);

    CutEvidence evidence;
    const PictureJudgement pictures = JudgePictures(streams.Video, streams.VideoCut, video);
    evidence.Pictures = pictures.Verdict;
    evidence.PictureBreak = pictures.Break;
    const SoundJudgement sound = JudgeSound(streams);
    evidence.Sound = sound.Verdict;
    evidence.SoundBreak = sound.Verdict == CutVerdict::Unknown ? -1 : sound.Break;
    return evidence;
}
