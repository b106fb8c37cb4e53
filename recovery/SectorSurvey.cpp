#include "SectorSurvey.h"

#include "ChunkBuilder.h"
#include "PackRecogniser.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace {

class Survey {
public:
    Survey(ImageSource& source, SurveyResult& result) : Source_(source), Result_(result), Builder_(result.Chunks) {}

    void Run(const std::function<void(const SurveyProgress&)>& progress)
    {
        const std::uint64_t size = Source_.Size();
        const auto buffer = std::make_unique<std::byte[]>(SectorSurvey::PieceBytes);
        std::uint64_t offset = 0;
        while (offset < size && Result_.Error.empty()) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(SectorSurvey::PieceBytes, size - offset));
            const std::span<std::byte> piece(buffer.get(), want);
            const SourceRead read = Source_.ReadAt(offset, piece);
            if (read.Failed())
                ReadSectorBySector(offset, piece);
            else if (read.Bytes < want)
                Shrunk(offset, read.Bytes, piece);
            else
                Classify(offset, piece);
            offset += want;
            if (progress)
                progress({std::min(offset, size), size, Result_.Chunks.size()});
        }
        Builder_.Finish();
    }

private:
    void Classify(std::uint64_t offset, std::span<const std::byte> bytes)
    {
        for (std::size_t at = 0; at < bytes.size(); at += PackBytes) {
            const std::span<const std::byte> sector = bytes.subspan(at, std::min(PackBytes, bytes.size() - at));
            ++Result_.SectorsRead;
            const PackInfo pack = RecognisePack(sector);
            if (pack.IsPack)
                Builder_.Pack(offset + at, pack, sector);
            else
                Builder_.NotPack();
        }
    }

    void ReadSectorBySector(std::uint64_t offset, std::span<std::byte> piece)
    {
        for (std::size_t at = 0; at < piece.size() && Result_.Error.empty(); at += PackBytes) {
            const std::span<std::byte> sector = piece.subspan(at, std::min(PackBytes, piece.size() - at));
            const SourceRead read = Source_.ReadAt(offset + at, sector);
            if (read.Failed()) {
                Lost(offset + at, sector.size());
            } else if (read.Bytes < sector.size()) {
                Shrunk(offset + at, read.Bytes, sector);
            } else {
                Classify(offset + at, sector);
            }
        }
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

    void Shrunk(std::uint64_t offset, std::size_t got, std::span<const std::byte> piece)
    {
        // What did arrive is still looked at, whole sectors only.
        Classify(offset, piece.first(got - got % PackBytes));
        Result_.Error = "The image ended at byte " + std::to_string(offset + got) + " although it had " +
                        std::to_string(Source_.Size()) + " bytes when opened: it shrank during the survey.";
    }

    ImageSource& Source_;
    SurveyResult& Result_;
    ChunkBuilder Builder_;
};

} // namespace

SurveyResult SectorSurvey::Run(const std::function<void(const SurveyProgress&)>& progress)
{
    SurveyResult result;
    Survey(Source_, result).Run(progress);
    return result;
}
