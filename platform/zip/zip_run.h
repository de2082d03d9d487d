#pragma once
// The state one operation of the zip control shares between its worker and the events it raises.

#include <zip.h>

#include <QElapsedTimer>
#include <QMessageAuthenticationCode>
#include <QMetaMethod>
#include <QPasswordDigestor>
#include <QThread>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/process/thread_parts.h"
#include "platform/zip/zip_names.h"

namespace platform::zip {

// The state one operation shares between its worker and the events it raises. The
// worker's events reach the control's thread in batches, a few times a second, each batch
// raising its events in order there: one handover per batch, not one per event, so that tens
// of thousands of entries neither flood the window's queue nor keep it from answering.
struct ZipControl::Run {
    explicit Run(ZipControl* c) : control(c) {}
    ZipControl* control;
    std::uint64_t totalBytes = 0;
    std::uint64_t doneBytes = 0;
    int lastGlobal = -1;
    int processed = 0;
    int skipped = 0;
    bool onWorker = false;
    std::vector<std::function<void()>> pending;
    QElapsedTimer sincePost;

    // Raises an event: at once on the control's thread, in the next batch from the worker.
    template <typename F>
    void raise(F event) {
        if (!onWorker) {
            event();
            return;
        }
        pending.emplace_back(std::move(event));
        if (!sincePost.isValid()) sincePost.start();
        if (sincePost.elapsed() >= parts::kBatchMs) post();
    }
    // Raises a question and, from the worker, waits until its handler has returned: what the
    // run does next may depend on the answer, and nothing of the run is shown meanwhile.
    template <typename F>
    void ask(F event) {
        if (!onWorker) {
            event();
            return;
        }
        struct Answer {
            std::mutex mutex;
            std::condition_variable given;
            bool done = false;
        };
        auto answer = std::make_shared<Answer>();
        raise([event = std::move(event), answer]() mutable {
            event();
            std::lock_guard<std::mutex> lock(answer->mutex);
            answer->done = true;
            answer->given.notify_all();
        });
        post();
        std::unique_lock<std::mutex> lock(answer->mutex);
        while (!answer->done && !control->closing_)
            answer->given.wait_for(lock, std::chrono::milliseconds(50));
    }
    void post() {
        if (pending.empty()) return;
        auto batch = std::make_shared<std::vector<std::function<void()>>>(std::move(pending));
        pending.clear();
        QMetaObject::invokeMethod(
            control,
            [batch] {
                for (auto& event : *batch) event();
            },
            Qt::QueuedConnection);
        sincePost.restart();
    }
    void global() {
        const int percent =
            totalBytes ? static_cast<int>(doneBytes * 100 / totalBytes) : (processed ? 100 : 0);
        if (percent != lastGlobal) {
            lastGlobal = percent;
            raise([c = control, percent] { emit c->GlobalStatus64(percent); });
        }
    }
    void status(const QString& name, std::uint64_t size, std::uint64_t compressed, int percent,
                bool finished) {
        const Halves s = split(size), c = split(compressed);
        raise([control = control, name, s, c, percent, finished] {
            emit control->FileStatus64(name, s.low, s.high, c.low, c.high, percent, finished);
        });
    }
};

}  // namespace platform::zip
