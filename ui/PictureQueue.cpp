#include "PictureQueue.h"

#include <QMetaObject>

#include <vector>

PictureQueue::PictureQueue(Maker maker, QObject* receiver, Made made, Skipped skipped)
    : Maker_(std::move(maker)), Receiver_(receiver), Made_(std::move(made)), Skipped_(std::move(skipped))
{
    Thread_ = std::thread([this] { Work(); });
}

PictureQueue::~PictureQueue()
{
    {
        const std::lock_guard lock(Mutex_);
        Stopping_ = true;
    }
    Wake_.notify_one();
    Thread_.join();
}

void PictureQueue::Ask(std::size_t row)
{
    {
        const std::lock_guard lock(Mutex_);
        Asked_.insert(row);
    }
    Wake_.notify_one();
}

void PictureQueue::SetRowsInView(std::size_t first, std::size_t last)
{
    {
        const std::lock_guard lock(Mutex_);
        if (first == First_ && last == Last_)
            return;
        First_ = first;
        Last_ = last;
        ViewMoved_ = std::chrono::steady_clock::now();
    }
    Wake_.notify_one();
}

void PictureQueue::Work()
{
    for (;;) {
        std::optional<std::size_t> row;
        std::vector<std::size_t> skipped;
        {
            std::unique_lock lock(Mutex_);
            Wake_.wait(lock, [this] { return Stopping_ || !Asked_.empty(); });
            // A view still moving asks for rows it will have left before
            // their pictures come.
            while (!Stopping_ && std::chrono::steady_clock::now() < ViewMoved_ + Settle)
                Wake_.wait_until(lock, ViewMoved_ + Settle);
            if (Stopping_)
                return;
            // Rows scrolled out of view since they were asked for are
            // handed back, to be asked for again if they come back.
            for (auto asked = Asked_.begin(); asked != Asked_.end();) {
                if (*asked >= First_ && *asked <= Last_) {
                    ++asked;
                    continue;
                }
                skipped.push_back(*asked);
                asked = Asked_.erase(asked);
            }
            if (!Asked_.empty())
                row = Asked_.extract(Asked_.begin()).value();
        }
        if (!skipped.empty())
            QMetaObject::invokeMethod(
                Receiver_,
                [this, skipped] {
                    for (const std::size_t back : skipped)
                        Skipped_(back);
                },
                Qt::QueuedConnection);
        if (!row)
            continue;
        ++Taken_;
        std::optional<QImage> picture;
        // A picture that cannot be taken is shown as none; the thread must
        // not end the program for it.
        try {
            picture = Maker_(*row);
        } catch (...) {
            picture.reset();
        }
        QMetaObject::invokeMethod(
            Receiver_, [this, taken = *row, picture = std::move(picture)] { Made_(taken, picture); },
            Qt::QueuedConnection);
    }
}
