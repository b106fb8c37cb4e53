#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

// What came back of a disk's recordings, told by the packs of the files
// written: a pack is known by its bytes, so a file shows which recording
// and which stretch of it it holds without trusting anything the recovery
// says about itself.
struct RecoveryTally {
    std::size_t Recordings = 0;
    std::size_t Whole = 0;      // back as exactly one file, byte for byte
    std::size_t Split = 0;      // back in several files, each a run of its consecutive packs
    std::size_t SplitFiles = 0; // the files those came back in
    std::size_t Mixed = 0;      // files with packs of more than one recording
    std::size_t Skipping = 0;   // files of one recording whose packs are not consecutive in it: gaps, or out of order
    std::size_t PacksLost = 0;  // packs of the recordings found in no file
    std::vector<std::size_t> FilesPerRecording; // runs of consecutive packs of each recording
    // Where in each recording (its pack index) a file other than the first
    // begins: the cuts a split made, for whoever looks for their cause.
    std::vector<std::vector<std::size_t>> Cuts;

    bool Clean() const { return Mixed == 0 && Skipping == 0 && PacksLost == 0; }
    bool AllWhole() const { return Clean() && Whole == Recordings; }
    // One line of figures, for a failure's message and the stress table.
    std::string Figures() const;
};

// Recordings are whole sectors of packs, as the made streams are.
RecoveryTally TallyRecovery(std::span<const std::vector<std::byte>* const> recordings,
                            std::span<const std::vector<std::byte>> files);
