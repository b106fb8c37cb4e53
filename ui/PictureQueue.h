#pragma once

#include <QImage>
#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

// Takes pictures of recordings on a thread of its own, one at a time, so
// that a window full of them never waits for the decoder. Only rows still
// in view when their turn comes are decoded, and only once the view has
// rested a moment: a list scrolled through fast decodes where it stops, not
// every row it passed.
class PictureQueue {
public:
    // How long the view must stay where it is before its rows are decoded.
    static constexpr std::chrono::milliseconds Settle {60};

    // Runs on the queue's thread: row's picture, or nothing when none decodes.
    using Maker = std::function<std::optional<QImage>(std::size_t row)>;
    // Run on the receiver's thread, never after the receiver is gone.
    using Made = std::function<void(std::size_t row, const std::optional<QImage>& picture)>;
    using Skipped = std::function<void(std::size_t row)>;

    PictureQueue(Maker maker, QObject* receiver, Made made, Skipped skipped);
    // Waits for the picture being taken, if any; the rest are not taken.
    ~PictureQueue();

    PictureQueue(const PictureQueue&) = delete;
    PictureQueue& operator=(const PictureQueue&) = delete;

    void Ask(std::size_t row);
    // Rows first to last (both included) are the ones in view now.
    void SetRowsInView(std::size_t first, std::size_t last);
    // How many pictures the maker was asked for.
    std::size_t Taken() const { return Taken_.load(); }

private:
    void Work();

    Maker Maker_;
    QObject* Receiver_;
    Made Made_;
    Skipped Skipped_;

    std::mutex Mutex_;
    std::condition_variable Wake_;
    std::set<std::size_t> Asked_;
    std::size_t First_ = 0;
    std::size_t Last_ = std::numeric_limits<std::size_t>::max();
    std::chrono::steady_clock::time_point ViewMoved_ {};
    bool Stopping_ = false;
    std::atomic<std::size_t> Taken_ {0};
    std::thread Thread_;
};
