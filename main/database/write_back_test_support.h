#pragma once
// For tests and benchmarks only: a write of the song database asked of its write-back and
// waited for, and stand-ins for the writer tool's batch that the write-back starts.
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "main/database/mod_db.h"
#include "main/database/song_database.h"
#include "main/database/write_back_job.h"
#include "outside/ipoddb/write_request.h"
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

// What the writer tool answers when it ends with `code` (its exit codes: 0 written, 3 the work
// file does not parse, 4 written without some smart rules, 5 the database changed, 6 the
// request unusable, else failed); nothing for a tool killed (a code of 128 and more, or -1).
inline QByteArray writerAnswerFor(int code, const std::string& stamp = {}) {
    using Outcome = ipoddb::WriteAnswer::Outcome;
    if (code < 0 || code >= 128) return {};
    const Outcome outcome = code == 0   ? Outcome::Written
                            : code == 3 ? Outcome::WorkFileUnreadable
                            : code == 4 ? Outcome::WrittenRulesNotKept
                            : code == 5 ? Outcome::DatabaseChanged
                            : code == 6 ? Outcome::RequestUnusable
                                        : Outcome::Failed;
    return QByteArray::fromStdString(std::string(ipoddb::kWriteAnswerHead) +
                                     ipoddb::formatOutcome(outcome, stamp, "a stand-in's answer"));
}

// A writer tool stand-in that ends as soon as the program next reads its events, answering as
// the tool does when it ends with `code` (writerAnswerFor).
class AnsweredCommand : public EndedCommand {
public:
    explicit AnsweredCommand(int code) : EndedCommand(code), said_(writerAnswerFor(code)) {}
    QByteArray heard() const override { return said_; }

private:
    QByteArray said_;
};

// A writer tool stand-in that takes the request the program hands it and, once the request is
// whole, ends with what `answer` makes of it (the tool's exit code, as AnsweredCommand); the
// request is none when it did not parse (one cut short by a caller that gave up).
class RequestedCommand : public platform::process::Started {
public:
    using Answer = std::function<int(const std::optional<ipoddb::WriteRequest>& request)>;
    explicit RequestedCommand(Answer answer) : answer_(std::move(answer)) {}
    bool running() const override { return running_; }
    int exitCode() const override { return code_; }
    void releaseWhenDone() override { deleteLater(); }
    bool send(const QByteArray& bytes) override {
        got_ += bytes;
        return true;
    }
    void endSending() override {
        if (!running_) return;
        std::optional<ipoddb::WriteRequest> request;
        try {
            request = ipoddb::parseWriteRequest(std::string_view(got_.constData(), got_.size()));
        } catch (const ipoddb::WriteRequestError&) {
        }
        code_ = answer_(request);
        said_ = writerAnswerFor(code_);
        QMetaObject::invokeMethod(
            this,
            [this] {
                running_ = false;
                emit finished();
            },
            Qt::QueuedConnection);
    }
    QByteArray heard() const override { return said_; }

private:
    Answer answer_;
    QByteArray got_, said_;
    int code_ = -1;
    bool running_ = true;
};

// A start for a database's startBatch (modDB::Services) that runs `body` in place of the batch: the
// command ends with what `body` answered as soon as the program next reads its events, and
// answers as the writer tool does (AnsweredCommand).
inline auto batchStandIn(std::function<int(const QString& batch)> body) {
    return [body = std::move(body)](
               const QString& batch) -> std::unique_ptr<platform::process::Started> {
        return std::make_unique<AnsweredCommand>(body(batch));
    };
}

// A started tool whose end is told only once the test lets it go (release): the tool itself
// runs and ends as it would, and the caller sees it running until then.
class HeldCommand : public platform::process::Started {
public:
    explicit HeldCommand(std::unique_ptr<platform::process::Started> tool)
        : tool_(std::move(tool)) {
        if (tool_) {
            connect(tool_.get(), &Started::finished, this, [this] {
                if (released_) emit finished();
            });
            connect(tool_.get(), &Started::spoke, this, &Started::spoke);
        }
    }
    bool running() const override { return !released_ || toolRunning(); }
    int exitCode() const override { return tool_ ? tool_->exitCode() : -1; }
    void releaseWhenDone() override {
        if (tool_) tool_.release()->releaseWhenDone();
        deleteLater();
    }
    bool send(const QByteArray& bytes) override { return tool_ && tool_->send(bytes); }
    void endSending() override {
        if (tool_) tool_->endSending();
    }
    QByteArray heard() const override { return tool_ ? tool_->heard() : QByteArray(); }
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
