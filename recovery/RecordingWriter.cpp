#include "RecordingWriter.h"

#include "OutputFolder.h"
#include "PackRecogniser.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

constexpr std::size_t PieceBytes = 1 << 20;

class PackCopier {
public:
    PackCopier(ImageSource& source, int fd) : Source_(source), Fd_(fd), Buffer_(std::make_unique_for_overwrite<std::byte[]>(PieceBytes))
    {
        Out_.reserve(PieceBytes);
    }

    bool Chunk(const ChunkRecord& chunk)
    {
        for (std::uint64_t done = 0; done < chunk.Sectors * PackBytes;) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(PieceBytes, chunk.Sectors * PackBytes - done));
            const std::span<std::byte> piece(Buffer_.get(), want);
            const std::uint64_t offset = chunk.Offset + done;
            const SourceRead read = Source_.ReadAt(offset, piece);
            if (!read.Failed() && read.Bytes == want) {
                if (!Packs(piece))
                    return false;
            } else {
                for (std::size_t at = 0; at < want; at += PackBytes) {
                    const std::span<std::byte> sector = piece.subspan(at, PackBytes);
                    const SourceRead again = Source_.ReadAt(offset + at, sector);
                    if (!again.Failed() && again.Bytes == PackBytes && !Packs(sector))
                        return false;
                }
            }
            done += want;
        }
        return true;
    }

    bool Flush()
    {
        std::size_t written = 0;
        Result.Error = WriteAll(Fd_, Out_, written);
        Result.Bytes += written;
        Out_.clear();
        return Result.Error.empty();
    }

    CopyResult Result;

private:
    bool Packs(std::span<const std::byte> bytes)
    {
        for (std::size_t at = 0; at < bytes.size(); at += PackBytes) {
            const std::span<const std::byte> sector = bytes.subspan(at, PackBytes);
            const PackInfo pack = RecognisePack(sector);
            if (!pack.IsPack)
                continue;
            if (Out_.size() + pack.Length > PieceBytes && !Flush())
                return false;
            Out_.insert(Out_.end(), sector.begin(), sector.begin() + pack.Length);
        }
        return true;
    }

    ImageSource& Source_;
    int Fd_;
    std::unique_ptr<std::byte[]> Buffer_;
    std::vector<std::byte> Out_;
};

} // namespace

CopyResult CopyPacks(ImageSource& source, std::span<const ChunkRecord> chunks, std::span<const std::size_t> order,
                     int fd)
{
    PackCopier copier(source, fd);
    for (const std::size_t chunk : order)
        if (!copier.Chunk(chunks[chunk]))
            return copier.Result;
    copier.Flush();
    return copier.Result;
}
