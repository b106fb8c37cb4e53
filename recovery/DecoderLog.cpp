#include "DecoderLog.h"

#include <cstdarg>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace {

thread_local DecoderComplaints* Listening = nullptr;

// A picture built on one the decoder never saw is no fault of the bytes
// given to it: cut-outs of a recording start anywhere.
bool NotTheBytesFault(const char* format)
{
    return std::strstr(format, "keyframe") != nullptr || std::strstr(format, "dummy") != nullptr;
}

void Log(void*, int level, const char* format, va_list)
{
    if (Listening != nullptr && level <= AV_LOG_ERROR && format != nullptr && !NotTheBytesFault(format))
        CountDecoderError(*Listening);
}

} // namespace

void CountDecoderError(DecoderComplaints& complaints) { ++complaints.Errors_; }

void QuietenDecoders()
{
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_QUIET);
        av_log_set_callback(Log);
    });
}

DecoderComplaints::DecoderComplaints()
{
    QuietenDecoders();
    Listening = this;
}

DecoderComplaints::~DecoderComplaints() { Listening = nullptr; }

int DecoderComplaints::Take()
{
    const int errors = Errors_;
    Errors_ = 0;
    return errors;
}
