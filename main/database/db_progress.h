#pragma once
// The progress window of a long read or write, and the runs on every core that feed it.
#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "main/database/db_services.h"
#include "platform/process/thread_parts.h"

namespace modDB::detail {

// The progress window of one read or write. Long passes update it on a time interval:
// often enough that it keeps painting, never once per song.
class Progress {
public:
    Progress(const Services& program, bool wanted, const QString& label)
        : interval_(program.progressInterval) {
        if (wanted && program.showProgressWindow && program.openProgress)
            view_ = program.openProgress();
        if (view_) view_->setLabel(label);
        clock_.start();
    }
    explicit operator bool() const { return view_ != nullptr; }

    void label(const QString& text) {
        if (view_) view_->setLabel(text);
    }
    // Set from the thread that reads, read from the window's where the read has one of its own.
    void value(int percent) {
        value_.store(percent, std::memory_order_relaxed);
        if (view_) view_->setValue(percent);
    }
    int value() const { return value_.load(std::memory_order_relaxed); }
    // True about once per interval, when there is a window to update.
    bool due() {
        if (!view_ || clock_.elapsed() < interval_.count()) return false;
        clock_.restart();
        return true;
    }
    // Paints the window now without running any other event: the model's own threads
    // may hold the songs meanwhile.
    void repaint() {
        if (view_) view_->repaintNow();
    }
    void close() { view_.reset(); }

private:
    std::unique_ptr<ProgressView> view_;
    const std::chrono::milliseconds interval_;
    QElapsedTimer clock_;
    std::atomic<int> value_{0};
};

inline int percentOf(size_t done, size_t total) {
    if (total == 0) return 100;
    return static_cast<int>(
        std::nearbyint(100.0 * static_cast<double>(done) / static_cast<double>(total)));
}

// How many songs a part takes at a time.
constexpr size_t kChunk = 512;

// The items of one run on all cores, handed out a chunk at a time: a part whose core is
// busy with another program takes fewer chunks, instead of being waited for at the end.
class Ranges {
public:
    Ranges(size_t n, size_t chunk) : n_(n), chunk_(std::max<size_t>(1, chunk)) {}
    // The next chunk [from, to), or false when all are taken.
    bool take(size_t& from, size_t& to) {
        from = next_.fetch_add(chunk_, std::memory_order_relaxed);
        if (from >= n_) return false;
        to = std::min(n_, from + chunk_);
        return true;
    }

private:
    const size_t n_, chunk_;
    std::atomic<size_t> next_{0};
};

// Runs `work(ranges, done)` on one thread per core when there is enough work to share
// (each song depends on its own line alone), else once on this thread; each run of
// `work` takes its chunks of [0, n) from `ranges` until none is left. While the parts
// run, this thread only calls `tick(done)`, about once per progress interval; `done` is
// what the parts have counted so far.
template <typename Work, typename Tick>
void onAllCores(size_t n, Work work, Tick tick,
                std::chrono::milliseconds interval = std::chrono::milliseconds(100)) {
    std::atomic<size_t> done{0};
    // The cores this process may run on, not the machine's: more threads than cores only
    // take turns, each with memory of its own.
    size_t parts = static_cast<size_t>(std::clamp(QThread::idealThreadCount(), 1, 8));
    if (n < 4000) parts = 1;
    if (parts == 1) {
        Ranges whole(n, n);
        work(whole, done);
        return;
    }
    Ranges ranges(n, kChunk);
    std::mutex m;
    std::condition_variable allDone;
    // Counted before any part starts, so that no part can end before it is counted.
    size_t running = parts;
    platform::process::ThreadParts threads(parts, [&](size_t) {
        work(ranges, done);
        std::lock_guard lock(m);
        if (--running == 0) allDone.notify_one();
    });
    {
        std::unique_lock lock(m);
        interval = std::max(interval, std::chrono::milliseconds(1));
        while (!allDone.wait_for(lock, interval, [&] { return running == 0; })) {
            lock.unlock();
            tick(done.load(std::memory_order_relaxed));
            lock.lock();
        }
    }
    threads.join();
}

// Runs `work(c, from, to)` for each chunk `c` of `chunk` items of [0, n) on every core this
// process may use, and `consume(c)` on this thread for each in order, as soon as it is made,
// so that the consumer works while the next chunks are made. The work keeps no more than a
// few chunks ahead of the consumer: what a chunk makes never lies in memory for all of them
// at once. This thread calls `tick(done)` about once per progress interval, `done` being
// the items consumed so far: the items made may all be made long before the last is
// consumed.
template <typename Work, typename Consume, typename Tick>
void inOrderOnAllCores(size_t n, size_t chunk, Work work, Consume consume, Tick tick,
                       std::chrono::milliseconds every) {
    const size_t chunks = (n + chunk - 1) / chunk;
    const size_t cores = static_cast<size_t>(std::clamp(QThread::idealThreadCount(), 1, 8));
    const size_t workers = n < 4000 ? 0 : std::min(cores, chunks);
    if (workers == 0) {
        for (size_t c = 0; c < chunks; ++c) {
            work(c, c * chunk, std::min(n, (c + 1) * chunk));
            consume(c);
        }
        return;
    }
    const size_t ring = 2 * workers + 2;
    std::vector<char> ready(ring, 0);
    std::mutex m;
    std::condition_variable changed;
    size_t claimed = 0, consumed = 0;
    platform::process::ThreadParts threads(workers, [&](size_t) {
        for (;;) {
            size_t c;
            {
                std::unique_lock lock(m);
                // A chunk is taken once the one a ring before it has been consumed.
                changed.wait(lock, [&] { return claimed >= chunks || claimed < consumed + ring; });
                if (claimed >= chunks) return;
                c = claimed++;
            }
            const size_t from = c * chunk, to = std::min(n, from + chunk);
            work(c, from, to);
            std::lock_guard lock(m);
            ready[c % ring] = 1;
            changed.notify_all();
        }
    });
    const auto interval = std::max(every, std::chrono::milliseconds(1));
    QElapsedTimer ticked;
    ticked.start();
    for (size_t c = 0; c < chunks; ++c) {
        {
            std::unique_lock lock(m);
            while (!changed.wait_for(lock, interval, [&] { return ready[c % ring] != 0; })) {
                lock.unlock();
                tick(std::min(n, c * chunk));
                ticked.restart();
                lock.lock();
            }
            ready[c % ring] = 0;
        }
        consume(c);
        {
            std::lock_guard lock(m);
            consumed = c + 1;
            changed.notify_all();
        }
        if (ticked.elapsed() >= every.count()) {
            tick(std::min(n, (c + 1) * chunk));
            ticked.restart();
        }
    }
    threads.join();
}

}  // namespace modDB::detail
