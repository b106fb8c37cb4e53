#pragma once

// The decoders' messages. Broken streams are what a recovery reads, so
// nothing they say reaches a terminal; but how often they complain about
// what they were given is evidence, and a thread can count it.
void QuietenDecoders();

// Counts the errors the decoders report on this thread while it lives;
// one at a time on a thread.
class DecoderComplaints {
public:
    DecoderComplaints();
    ~DecoderComplaints();
    DecoderComplaints(const DecoderComplaints&) = delete;
    DecoderComplaints& operator=(const DecoderComplaints&) = delete;

    // Errors since the last call, which starts the count again.
    int Take();

private:
    int Errors_ = 0;
    friend void CountDecoderError(DecoderComplaints&);
};
