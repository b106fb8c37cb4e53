#pragma once

// Takes from the calling thread root's power to read files whatever their
// permissions say, so that a test run as root meets a device node it may
// not read as a user would; given back when it goes. Other threads, and
// programs started meanwhile, keep theirs.
class WithoutReadOverride {
public:
    WithoutReadOverride();
    ~WithoutReadOverride();
    WithoutReadOverride(const WithoutReadOverride&) = delete;
    WithoutReadOverride& operator=(const WithoutReadOverride&) = delete;

private:
    unsigned Effective_[2] = {0, 0};
    bool Changed_ = false;
};
