#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// Why a catalogue scan stopped early. The messages are what the user reads.
enum class ScanFault {
    RangeCheck,         // a block sector number that does not fit 16 bits
    ArithmeticOverflow, // a count or offset that would not fit its type
    ReadBeyondEnd,      // a catalogue structure lies wholly or partly past the image's end
    ImageRead,          // the system could not give us the image's bytes
};

const char* ScanFaultMessage(ScanFault fault);

// Thrown out of the scan; whatever the consumer received before it stays
// received.
class ScanError;

// Where the scan stopped, in the one line users read wherever it is told:
// "Range check error at byte 614408".
std::string ScanStoppedLine(const ScanError& error);

class ScanError : public std::runtime_error {
public:
    // detail: the system's or a library's reason, for people who can use it;
    // what() stays the text the user reads.
    ScanError(ScanFault fault, std::uint64_t offset, std::string detail = {});

    ScanFault Fault() const { return Fault_; }
    const std::string& Detail() const { return Detail_; }
    // The image offset of the structure being read when the scan stopped.
    std::uint64_t Offset() const { return Offset_; }

private:
    ScanFault Fault_;
    std::uint64_t Offset_;
    std::string Detail_;
};
