/*
 * Maps each scan fault to its user-facing text and builds ScanError with that text as what(). Also
 * builds the one-line stop report from that text and the offset.
 */
#include "ScanError.h"

const char* ScanFaultMessage(ScanFault fault)
{
    switch (fault) {
    case ScanFault::RangeCheck:
        return "Range check error";
    case ScanFault::ArithmeticOverflow:
        return "Arithmetic overflow";
    case ScanFault::ReadBeyondEnd:
        return "Read beyond end of image";
    case ScanFault::ImageRead:
        return "Image read error";
    }
    // A value outside the enumerators falls back to the image-read text.
    return "Image read error";
}

std::string ScanStoppedLine(const ScanError& error)
{
    return std::string(error.what()) + " at byte " + std::to_string(error.Offset());
}

ScanError::ScanError(ScanFault fault, std::uint64_t offset, std::string detail)
    : std::runtime_error(ScanFaultMessage(fault)), Fault_(fault), Offset_(offset), Detail_(std::move(detail))
{
}
