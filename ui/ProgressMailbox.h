#pragma once

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <utility>

// Carries a worker thread's progress reports to the GUI thread. A survey
// reports after every piece, thousands of times a second; the window needs
// a few a second. So only the latest report is kept, and it is handed over
// at most once per Interval, never while the one handed over before has not
// been shown yet: a busy event loop is never queued more than one.
template <typename Progress>
class ProgressMailbox {
public:
    static constexpr std::chrono::milliseconds Interval {50};

    // show runs on receiver's thread, never after receiver is gone.
    ProgressMailbox(QObject* receiver, std::function<void(const Progress&)> show)
        : Receiver_(receiver), Show_(std::move(show))
    {
    }

    // From the worker, one call at a time.
    void Post(const Progress& progress)
    {
        {
            const std::lock_guard lock(Mutex_);
            Latest_ = progress;
        }
        const Clock::time_point now = Clock::now();
        if (now - LastPosted_ < Interval || Pending_.exchange(true))
            return;
        LastPosted_ = now;
        QMetaObject::invokeMethod(Receiver_, [this] { Deliver(); }, Qt::QueuedConnection);
    }

    // Before a new run: its first report goes out at once.
    void Restart() { LastPosted_ = {}; }

private:
    using Clock = std::chrono::steady_clock;

    void Deliver()
    {
        Progress latest;
        {
            const std::lock_guard lock(Mutex_);
            latest = Latest_;
        }
        Pending_.store(false);
        Show_(latest);
    }

    QObject* Receiver_;
    std::function<void(const Progress&)> Show_;
    std::mutex Mutex_;
    Progress Latest_ {};
    std::atomic<bool> Pending_ {false};
    Clock::time_point LastPosted_ {};
};
