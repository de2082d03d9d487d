#include "main/database/ipod_read.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/extraction.h"
#include "outside/ipoddb/ipod_db.h"
#include "outside/ipoddb/work_file.h"
#include "platform/fs/fs.h"
#include "platform/memory/heap.h"
#include "platform/process/process.h"
#include "platform/process/thread_parts.h"

namespace modDB {

namespace {

using platform::process::Beside;

// The late lines and their write give way to the window's thread while it is busy, and take
// a core only when the window leaves one. A niceness, not the idle class: once a user waits for
// them at the gate the window's thread is idle and they have its core, and against other
// programs they keep a share instead of standing still until the machine is idle.
constexpr int kLateNiceness = 10;

// The songs made from the records, and the work file written from their parts as each is
// made, in the file's order, each let go once written: the text never stands whole beside
// the songs, and the write is over soon after the last line is made.
class SongsAndWrite final : public ipoddb::RecordSongs {
public:
    // `late`: the songs are made without their lines, which are made and written later
    // (takeLinesLater); nothing is written here.
    SongsAndWrite(SongsFromRecords& songs, std::string workFile, bool late)
        : songs_(songs), workFile_(std::move(workFile)), late_(late) {}
    ~SongsAndWrite() override {
        fail();
        if (written_.valid()) written_.wait();
    }

    void begin(std::size_t songs, std::size_t parts, std::size_t workers) override {
        songs_.begin(songs, parts, workers);
        texts_.assign(parts, std::string());
        ready_.assign(parts, 0);
        if (!late_) written_ = Beside<std::string>([this] { return write(); });
    }
    bool take(const ipoddb::RecordSong& song) override { return songs_.take(song); }
    bool linesLater() const override { return late_; }
    void keepLinesLater(std::unique_ptr<ipoddb::SongLinesLater> lines) override {
        later_ = std::move(lines);
    }
    std::unique_ptr<ipoddb::SongLinesLater> takeLinesLater() { return std::move(later_); }
    void partMade(std::size_t part, std::string& text) override {
        if (late_) return;
        std::unique_lock lock(m_);
        // A write that is over before its parts are (the file held by the song adder) has no
        // use for them.
        if (writeOver_) return std::string().swap(text);
        texts_[part] = std::move(text);
        ready_[part] = 1;
        ++made_;
        changed_.notify_all();
        // The lines are made faster than they are written: a thread that is ahead waits for
        // the write, which then has its core, instead of the parts piling up in memory. The
        // part the write waits for is never held back (its maker is not waiting).
        changed_.wait(lock, [&] { return failed_ || writeOver_ || made_ - writtenParts_ <= 3; });
    }
    // The playlists, which the reading keeps: the write ends with them.
    void finish(std::string_view tail) {
        std::lock_guard lock(m_);
        finished_ = true;
        tail_ = tail;
        ready_.back() = 1;
        changed_.notify_all();
    }
    // The reading failed: the work file is left as it was.
    void fail() {
        std::lock_guard lock(m_);
        if (finished_) return;
        failed_ = true;
        changed_.notify_all();
    }
    bool writing() const { return written_.valid(); }
    Beside<std::string> written() { return std::move(written_); }

private:
    std::string write() {
        std::size_t next = 0;
        const ipoddb::NextPart part = [this, &next]() -> std::optional<std::string_view> {
            std::unique_lock lock(m_);
            if (next > 0 && next < ready_.size()) {
                std::string().swap(texts_[next - 1]);
                ++writtenParts_;
                changed_.notify_all();
            }
            if (next == ready_.size()) return std::nullopt;
            changed_.wait(lock, [&] { return failed_ || ready_[next]; });
            if (failed_) throw std::runtime_error("the iPod's database could not be read");
            const std::size_t k = next++;
            if (k + 1 == ready_.size()) return tail_;
            return texts_[k];
        };
        std::string failure;
        try {
            ipoddb::replaceWorkFile(workFile_, part);
        } catch (const ipoddb::WorkFileBusy& e) {
            failure = std::string(IPodRead::kWorkFileBusy) + e.what();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        std::lock_guard lock(m_);
        if (!failure.empty()) texts_.clear();
        writeOver_ = true;
        changed_.notify_all();
        return failure;
    }

    SongsFromRecords& songs_;
    const std::string workFile_;
    const bool late_;
    std::unique_ptr<ipoddb::SongLinesLater> later_;
    std::mutex m_;
    std::condition_variable changed_;
    std::vector<std::string> texts_;
    std::vector<char> ready_;
    std::string_view tail_;
    bool failed_ = false, finished_ = false, writeOver_ = false;
    std::size_t made_ = 0, writtenParts_ = 0;  // parts made, and written and let go
    Beside<std::string> written_;
};

}  // namespace

struct IPodRead::State {
    explicit State(const QString& root) : stale(root) {}
    ModMainCode::StaleWorkFile stale;
    QString root;
    std::string mountpoint;
    std::string workFile;
    std::vector<std::string> parts;
    // Each part is held by the model's read and by the work file's write; the last to let
    // go frees it, so the text never stands whole beside the songs made from it.
    std::unique_ptr<std::atomic<int>[]> holds;
    // Made beside the lines when the reading is from the database's own bytes.
    std::unique_ptr<SongsFromRecords> songs;
    std::unique_ptr<SongsAndWrite> streamed;  // after the parts and songs it refers to
    bool songsMade = false;
    IPodRead::Lines when = IPodRead::Lines::AtOnce;
    // The songs' lines left out, to be made and written by writeLate.
    std::unique_ptr<ipoddb::SongLinesLater> later;
    std::mutex lateM;
    bool lateDone = false;
    std::function<void()> whenLateDone;
    std::vector<std::vector<std::string_view>> lines;
    bool utf8 = true;
    std::string stamp;
    bool made = false;
    std::promise<void> linesPromise;
    std::future<void> linesReady = linesPromise.get_future();
    std::mutex readyM;
    bool linesOver = false;
    std::function<void()> whenReady;
    Beside<std::string> written;
    std::optional<std::string> writeOutcome;
    std::unique_ptr<platform::process::ThreadParts> reader;

    void letGo(std::size_t part) {
        if (holds[part].fetch_sub(1, std::memory_order_acq_rel) == 1)
            std::string().swap(parts[part]);
    }
    void read() {
        // Nothing else grows much meanwhile: what the reading frees on its threads goes
        // back at once instead of standing beside the model made next.
        const platform::memory::HeapsGiveBack givingBack;
        streamed = std::make_unique<SongsAndWrite>(*songs, workFile, when == IPodRead::Lines::Late);
        try {
            parts = ipoddb::readWorkFileParts(mountpoint, {}, &stamp, streamed.get());
            made = true;
            songsMade = songs->begun();
            later = streamed->takeLinesLater();
        } catch (const std::exception&) {
            parts.clear();
            streamed->fail();
        }
        // The reading freed much of what it built (every song's texts, its threads' room):
        // the heaps would keep those pages beside the model about to be read.
        platform::memory::releaseFreedMemory();
        holds = std::make_unique<std::atomic<int>[]>(parts.size());
        for (std::size_t i = 0; i < parts.size(); ++i) holds[i] = 2;
        try {
            if (made && later) {
                // The songs are made; their lines and the work file wait for beginLateLines.
            } else if (made && streamed->writing()) {
                // The songs and their parts' write are under way: the write ends with the
                // text around the songs, and the songs' lines are the written file's.
                streamed->finish(parts.back());
                written = streamed->written();
            } else if (made) {
                written = Beside<std::string>([this] { return write(); });
                splitIntoLines();
            }
        } catch (const std::exception&) {
            // No room for the lines or no thread to split them: the model is read from the
            // work file instead, when it was written.
            made = false;
            songsMade = false;
            if (written.valid()) written.wait();
        }
        linesPromise.set_value();
        std::function<void()> ready;
        {
            const std::lock_guard lock(readyM);
            linesOver = true;
            ready = std::move(whenReady);
        }
        if (ready) ready();
    }
    // Each part split where it lies, a thread for each (the first on this one, which would only
    // wait): the model's read would otherwise look at every byte once more on its one thread.
    void splitIntoLines() {
        lines.assign(parts.size(), {});
        std::unique_ptr<char[]> valid(new char[parts.size()]);
        platform::process::onThreads(parts.size(), [this, &valid](std::size_t k) {
            const std::string_view text = parts[k];
            std::vector<std::string_view>& out = lines[k];
            out.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n') + 1));
            std::size_t from = 0;
            while (from < text.size()) {
                std::size_t nl = text.find('\n', from);
                if (nl == std::string_view::npos) nl = text.size();
                out.push_back(text.substr(from, nl - from));
                from = nl + 1;
            }
            valid[k] = platform::fs::isValidUtf8(text);
        });
        for (std::size_t k = 0; k < parts.size(); ++k) utf8 = utf8 && valid[k];
    }
    // Made anew at every read, as the converter makes it, and never while the song adder is
    // changing the one there.
    std::string write() {
        std::string failure;
        try {
            ipoddb::replaceWorkFile(workFile,
                                    std::vector<std::string_view>(parts.begin(), parts.end()));
        } catch (const ipoddb::WorkFileBusy& e) {
            failure = std::string(IPodRead::kWorkFileBusy) + e.what();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        for (std::size_t i = 0; i < parts.size(); ++i) letGo(i);
        return failure;
    }
    // The song parts made from the records one after the other, each on a thread of its own
    // while the one before is written, and each let go once written: the text never stands
    // whole in memory. Every line is made even when the write fails: the model's songs
    // need theirs.
    std::string writeLate() {
        platform::process::lowerThisThreadsPriority(kLateNiceness);
        const ipoddb::SongLinesLater& lines = *later;
        const std::size_t n = lines.parts();
        std::vector<char> done(n, 0);
        // Made into the room of the part written before it: two parts' room in all, taken
        // from the heap once.
        const auto make = [this, &lines, &done](std::size_t k, std::string room) {
            room.clear();
            lines.makePart(k, room,
                           [this](std::size_t i, std::string_view line, std::uint32_t rating) {
                               songs->keepLine(i, line, rating);
                           });
            done[k] = 1;
            return room;
        };
        const auto makeAhead = [&make](std::size_t k, std::string room) {
            return Beside<std::string>([&make, k, room = std::move(room)]() mutable {
                platform::process::lowerThisThreadsPriority(kLateNiceness);
                return make(k, std::move(room));
            });
        };
        Beside<std::string> ahead;
        std::string current;
        std::size_t next = 0;  // of the text's parts: the head, n parts of songs, the playlists
        const ipoddb::NextPart part = [&]() -> std::optional<std::string_view> {
            std::string written = std::move(current);
            current.clear();
            const std::size_t k = next++;
            if (k == 0) return std::string_view(parts.front());
            if (k <= n) {
                current = ahead.valid() ? ahead.get() : make(k - 1, std::string());
                if (k < n) ahead = makeAhead(k, std::move(written));
                return std::string_view(current);
            }
            if (k == n + 1) return std::string_view(parts.back());
            return std::nullopt;
        };
        std::string failure;
        try {
            ipoddb::replaceWorkFile(workFile, part);
        } catch (const ipoddb::WorkFileBusy& e) {
            failure = std::string(IPodRead::kWorkFileBusy) + e.what();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        std::string().swap(current);
        if (ahead.valid()) ahead.wait();
        try {
            for (std::size_t k = 0; k < n; ++k)
                if (!done[k]) make(k, std::string());
        } catch (const std::exception& e) {
            if (failure.empty()) failure = e.what();
        }
        return failure;
    }
};

IPodRead::IPodRead(std::unique_ptr<State> state) : state_(std::move(state)) {}

IPodRead::~IPodRead() {
    if (state_->reader) state_->reader->join();
    if (state_->written.valid()) state_->written.wait();
}

std::unique_ptr<IPodRead> IPodRead::start(const QString& ipodRoot, bool tell, Lines lines) {
    auto state = std::make_unique<State>(ipodRoot);
    state->root = ipodRoot;
    state->when = lines;
    const auto mount =
        platform::fs::toNative((ipodRoot.left(2) + QStringLiteral("\\")).toStdString());
    const auto work = ModMainCode::WorkFileOf(ipodRoot);
    if (!mount || !work || !ModMainCode::ExtractionBatchReady(ipodRoot, tell)) return nullptr;
    state->mountpoint = mount->string();
    state->workFile = work->string();
    state->songs = std::make_unique<SongsFromRecords>(ipodRoot, lines == Lines::Late);
    state->reader = std::make_unique<platform::process::ThreadParts>(
        1, [s = state.get()](std::size_t) { s->read(); });
    return std::unique_ptr<IPodRead>(new IPodRead(std::move(state)));
}

bool IPodRead::waitForLines() {
    state_->linesReady.wait();
    if (state_->reader) state_->reader->join();
    ModMainCode::RemoveConverterChecksum(state_->root);
    if (!state_->made) state_->stale.removeIfUnchanged();
    return state_->made;
}

void IPodRead::whenLinesReady(std::function<void()> ready) {
    {
        const std::lock_guard lock(state_->readyM);
        if (!state_->linesOver) {
            state_->whenReady = std::move(ready);
            return;
        }
    }
    if (ready) ready();
}

std::vector<std::string>& IPodRead::parts() {
    return state_->parts;
}

void IPodRead::release(std::size_t part) {
    state_->letGo(part);
}

SongsFromRecords* IPodRead::songsFromRecords() {
    return state_->made && state_->songsMade ? state_->songs.get() : nullptr;
}

const std::vector<std::vector<std::string_view>>& IPodRead::lines() const {
    return state_->lines;
}

bool IPodRead::utf8() const {
    return state_->utf8;
}

QByteArray IPodRead::stamp() const {
    return QByteArray::fromStdString(state_->stamp);
}

bool IPodRead::linesLate() const {
    return state_->made && state_->later != nullptr;
}

void IPodRead::beginLateLines() {
    if (state_->reader) state_->reader->join();
    if (!linesLate() || state_->written.valid()) return;
    state_->written = Beside<std::string>([s = state_.get()] {
        std::string failure = s->writeLate();
        std::function<void()> done;
        {
            std::lock_guard lock(s->lateM);
            s->lateDone = true;
            done = std::move(s->whenLateDone);
        }
        if (done) done();
        return failure;
    });
}

void IPodRead::whenLateLinesDone(std::function<void()> done) {
    {
        std::lock_guard lock(state_->lateM);
        if (!state_->lateDone) {
            state_->whenLateDone = std::move(done);
            return;
        }
    }
    if (done) done();
}

std::string IPodRead::waitForWorkFile() {
    if (!state_->writeOutcome) {
        beginLateLines();
        state_->writeOutcome = state_->written.valid() ? state_->written.get()
                                                       : "the iPod's database could not be read";
        if (!state_->writeOutcome->empty()) state_->stale.removeIfUnchanged();
    }
    return *state_->writeOutcome;
}

}  // namespace modDB
