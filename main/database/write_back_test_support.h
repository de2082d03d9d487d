#pragma once
// For tests and benchmarks only: a write of the song database asked of its write-back and
// waited for, and stand-ins for the writer tool's batch that the write-back starts.
#include <QString>
#include <functional>
#include <memory>

#include "main/database/mod_db.h"
#include "main/database/song_database.h"
#include "main/database/write_back_job.h"
#include "platform/testing/ended_command.h"
#include "platform/testing/wait_for.h"

namespace testing_support {

// An edit of a song's rating in the model, as the windows make it.
inline void rateSong(modDB::SongDatabase& db, size_t song, int stars) {
    db.edit([&](modDB::SongModel& model) {
        auto& s = model.songs[song];
        s.rating = stars;
        s.fileLine() =
            modDB::SetSongAttribute(model, "rating", QString::number(stars), s.fileLine());
    });
}

// Waits until the database's write-back is idle again: every write asked for is over.
inline void waitForWriteBack(modDB::SongDatabase& db,
                             std::chrono::milliseconds limit = kWaitLimit) {
    using modDB::WriteBackJob;
    WriteBackJob& job = db.writeJob();
    waitUntil(
        &job, &WriteBackJob::finished, [&job] { return job.state() == WriteBackJob::State::Idle; },
        "the write's end", limit);
}

// Asks the database's write-back for a write and waits until it is idle again: with xmlOnly
// the work file only, unless the write itself had to edit a song's line, in which case the
// writer tool runs too and xmlOnly turns false. True only when the iPod's database holds the
// model as it stood at the call. A request held back for a read still going on is not waited
// for: false.
inline bool writeDb(modDB::SongDatabase& db, bool& xmlOnly,
                    std::chrono::milliseconds limit = kWaitLimit) {
    using modDB::WriteBackJob;
    WriteBackJob& job = db.writeJob();
    job.request(xmlOnly ? WriteBackJob::Kind::WorkFile : WriteBackJob::Kind::IPod);
    if (job.state() == WriteBackJob::State::WaitingForRead) return false;
    waitForWriteBack(db, limit);
    const auto outcome = job.lastOutcome();
    if (outcome != WriteBackJob::Outcome::WorkFileOnly && outcome != WriteBackJob::Outcome::Refused)
        xmlOnly = false;
    return outcome == WriteBackJob::Outcome::Written;
}

// A start for a database's startBatch (modDB::Services) that runs `body` in place of the batch: the
// command ends with what `body` answered as soon as the program next reads its events.
inline auto batchStandIn(std::function<int(const QString& batch)> body) {
    return [body = std::move(body)](
               const QString& batch) -> std::unique_ptr<platform::process::Started> {
        return std::make_unique<EndedCommand>(body(batch));
    };
}

// A started tool whose end is told only once the test lets it go (release): the tool itself
// runs and ends as it would, and the caller sees it running until then.
class HeldCommand : public platform::process::Started {
public:
    explicit HeldCommand(std::unique_ptr<platform::process::Started> tool)
        : tool_(std::move(tool)) {
        if (tool_)
            connect(tool_.get(), &Started::finished, this, [this] {
                if (released_) emit finished();
            });
    }
    bool running() const override { return !released_ || toolRunning(); }
    int exitCode() const override { return tool_ ? tool_->exitCode() : -1; }
    void releaseWhenDone() override {
        if (tool_) tool_.release()->releaseWhenDone();
        deleteLater();
    }
    bool toolRunning() const { return tool_ && tool_->running(); }
    void release() {
        released_ = true;
        if (!toolRunning()) emit finished();
    }

private:
    std::unique_ptr<platform::process::Started> tool_;
    bool released_ = false;
};

}  // namespace testing_support
