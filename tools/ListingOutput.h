#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

// Standard output for a listing: one large buffer that reaches the
// descriptor through write(2), so a listing of any length costs a few system
// calls and no stream machinery, and a write that fails is noticed rather
// than lost. After the first failure everything further is dropped.
class ListingOutput {
public:
    explicit ListingOutput(int fd);
    ListingOutput(const ListingOutput&) = delete;
    ListingOutput& operator=(const ListingOutput&) = delete;

    void Append(std::string_view text)
    {
        if (text.size() > Capacity - Used_)
            return AppendPastBuffer(text);
        text.copy(Buffer_.get() + Used_, text.size());
        Used_ += text.size();
    }

    // Writes out what is buffered. False once any write has failed.
    bool Flush();

    // errno of the first write that failed; 0 while none has.
    int Error() const { return Error_; }

    static constexpr std::size_t Capacity = 1 << 16;

private:
    void AppendPastBuffer(std::string_view text);
    void WriteAll(std::string_view bytes);

    int Fd_;
    std::unique_ptr<char[]> Buffer_;
    std::size_t Used_ = 0;
    int Error_ = 0;
};
