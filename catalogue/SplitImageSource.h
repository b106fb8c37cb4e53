#pragma once

#include "ImageSource.h"

#include <memory>
#include <string>
#include <vector>

// The pieces of a raw image split into numbered files, NAME.001, NAME.002
// and on, found from the name of the first.
struct SplitSet {
    std::vector<std::string> Pieces; // in order; just the path when it is no set
    std::string Missing;             // the first piece missing from the numbering, if any
};

// A path ending in a number 1 of three or more digits starts a set when the
// piece numbered 2 lies beside it; anything else is a set of one.
SplitSet FindSplitSet(const std::string& path);

// The pieces read as one image: the size is their sum, and a read that
// straddles two pieces is served whole.
class SplitImageSource final : public ImageSource {
public:
    [[nodiscard]] static std::unique_ptr<SplitImageSource> Open(const std::vector<std::string>& pieces,
                                                                std::string* whyNot = nullptr);

    std::uint64_t Size() const override { return Size_; }
    SourceRead ReadAt(std::uint64_t offset, std::span<std::byte> destination) override;

private:
    struct Piece {
        std::unique_ptr<FileImageSource> Source;
        std::uint64_t Start; // image offset of its first byte
    };

    SplitImageSource(std::vector<Piece> pieces, std::uint64_t size) : Pieces_(std::move(pieces)), Size_(size) {}

    std::vector<Piece> Pieces_;
    std::uint64_t Size_;
};
