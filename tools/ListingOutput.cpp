/*
 * Buffers listing text in one fixed 64 KiB array and hands it to the descriptor with write(2).
 * Text that does not fit goes through AppendPastBuffer, which flushes first. It then buffers the
 * text, or writes it straight through when it is larger than the whole buffer. The first failure
 * is kept in Error_ and stops every later write.
 */
#include "ListingOutput.h"

#include <cerrno>

#include <poll.h>
#include <unistd.h>

ListingOutput::ListingOutput(int fd) : Fd_(fd), Buffer_(new char[Capacity]) {}

void ListingOutput::AppendPastBuffer(std::string_view text)
{
    Flush();
    if (text.size() <= Capacity)
        return Append(text);
    WriteAll(text);
}

bool ListingOutput::Flush()
{
    WriteAll({Buffer_.get(), Used_});
    Used_ = 0;
    return Error_ == 0;
}

void ListingOutput::WriteAll(std::string_view bytes)
{
    while (Error_ == 0 && !bytes.empty()) {
        const ssize_t step = ::write(Fd_, bytes.data(), bytes.size());
        if (step < 0 && errno == EINTR)
            continue;
        // Whoever started us may have left the output non-blocking; a full
        // pipe then means waiting for its reader, not failing.
        if (step < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd writable {Fd_, POLLOUT, 0};
            if (::poll(&writable, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        // A write that moves no bytes sets no errno, so it is recorded as EIO; the loop would
        // otherwise never end.
        if (step <= 0)
            Error_ = step < 0 ? errno : EIO;
        else
            bytes.remove_prefix(static_cast<std::size_t>(step));
    }
}
