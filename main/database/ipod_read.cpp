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
#include <thread>

#include "common/extraction.h"
#include "outside/ipoddb/ipod_db.h"
#include "outside/ipoddb/work_file.h"
#include "platform/fs/fs.h"
#include "platform/memory/heap.h"

namespace modDB {

namespace {

// The songs made from the records, and the work file written from their parts as each is
// made, in the file's order, each let go once written: the text never stands whole beside
// the songs, and the write is over soon after the last line is made.
class SongsAndWrite final : public ipoddb::RecordSongs {
public:
    SongsAndWrite(SongsFromRecords& songs, std::string workFile)
        : songs_(songs), workFile_(std::move(workFile)) {}
    ~SongsAndWrite() override {
        fail();
        if (written_.valid()) written_.wait();
    }

    void begin(std::size_t songs, std::size_t parts, std::size_t workers) override {
        songs_.begin(songs, parts, workers);
        texts_.assign(parts, std::string());
        ready_.assign(parts, 0);
        written_ = std::async(std::launch::async, [this] { return write(); });
    }
    void take(const ipoddb::RecordSong& song) override { songs_.take(song); }
    void partMade(std::size_t part, std::string& text) override {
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
    std::future<std::string> written() { return std::move(written_); }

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
    std::mutex m_;
    std::condition_variable changed_;
    std::vector<std::string> texts_;
    std::vector<char> ready_;
    std::string_view tail_;
    bool failed_ = false, finished_ = false, writeOver_ = false;
    std::size_t made_ = 0, writtenParts_ = 0;  // parts made, and written and let go
    std::future<std::string> written_;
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
    std::vector<std::vector<std::string_view>> lines;
    bool utf8 = true;
    std::string stamp;
    bool made = false;
    std::promise<void> linesPromise;
    std::future<void> linesReady = linesPromise.get_future();
    std::future<std::string> written;
    std::optional<std::string> writeOutcome;
    std::thread reader;

    void letGo(std::size_t part) {
        if (holds[part].fetch_sub(1, std::memory_order_acq_rel) == 1)
            std::string().swap(parts[part]);
    }
    void read() {
        // Nothing else grows much meanwhile: what the reading frees on its threads goes
        // back at once instead of standing beside the model made next.
        const platform::memory::HeapsGiveBack givingBack;
        streamed = std::make_unique<SongsAndWrite>(*songs, workFile);
        try {
            parts = ipoddb::readWorkFileParts(mountpoint, {}, &stamp, streamed.get());
            made = true;
            songsMade = songs->begun();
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
            if (made && streamed->writing()) {
                // The songs and their parts' write are under way: the write ends with the
                // text around the songs, and the songs' lines are the written file's.
                streamed->finish(parts.back());
                written = streamed->written();
            } else if (made) {
                written = std::async(std::launch::async, [this] { return write(); });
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
    }
    // Each part split where it lies, a thread for each: the model's read would otherwise
    // look at every byte once more on its one thread.
    void splitIntoLines() {
        lines.assign(parts.size(), {});
        std::unique_ptr<char[]> valid(new char[parts.size()]);
        {
            std::vector<std::jthread> splitters;
            for (std::size_t k = 0; k < parts.size(); ++k)
                splitters.emplace_back([this, k, &valid] {
                    const std::string_view text = parts[k];
                    std::vector<std::string_view>& out = lines[k];
                    out.reserve(
                        static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n') + 1));
                    std::size_t from = 0;
                    while (from < text.size()) {
                        std::size_t nl = text.find('\n', from);
                        if (nl == std::string_view::npos) nl = text.size();
                        out.push_back(text.substr(from, nl - from));
                        from = nl + 1;
                    }
                    valid[k] = platform::fs::isValidUtf8(text);
                });
        }
        for (std::size_t k = 0; k < parts.size(); ++k) utf8 = utf8 && valid[k];
    }
    // Made anew at every read, as the converter makes it, and never while the song adder is
    // changing the one there.
    std::string write() {
        std::string failure;
        try {
            ipoddb::replaceWorkFile(workFile,
                                    std::vector<std::string_view>(parts.begin(), parts.end()));
        } catch (const std::exception& e) {
            failure = e.what();
        }
        for (std::size_t i = 0; i < parts.size(); ++i) letGo(i);
        return failure;
    }
};

IPodRead::IPodRead(std::unique_ptr<State> state) : state_(std::move(state)) {}

IPodRead::~IPodRead() {
    if (state_->reader.joinable()) state_->reader.join();
    if (state_->written.valid()) state_->written.wait();
}

std::unique_ptr<IPodRead> IPodRead::start(const QString& ipodRoot, bool tell) {
    auto state = std::make_unique<State>(ipodRoot);
    state->root = ipodRoot;
    const auto mount =
        platform::fs::toNative((ipodRoot.left(2) + QStringLiteral("\\")).toStdString());
    const auto work = ModMainCode::WorkFileOf(ipodRoot);
    if (!mount || !work || !ModMainCode::ExtractionBatchReady(ipodRoot, tell)) return nullptr;
    state->mountpoint = mount->string();
    state->workFile = work->string();
    state->songs = std::make_unique<SongsFromRecords>(ipodRoot);
    state->reader = std::thread([s = state.get()] { s->read(); });
    return std::unique_ptr<IPodRead>(new IPodRead(std::move(state)));
}

bool IPodRead::waitForLines(const std::function<void()>& pump) {
    while (state_->linesReady.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        if (pump) pump();
    if (state_->reader.joinable()) state_->reader.join();
    ModMainCode::RemoveConverterChecksum(state_->root);
    if (!state_->made) state_->stale.removeIfUnchanged();
    return state_->made;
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

std::string IPodRead::waitForWorkFile() {
    if (!state_->writeOutcome) {
        state_->writeOutcome = state_->written.valid() ? state_->written.get()
                                                       : "the iPod's database could not be read";
        if (!state_->writeOutcome->empty()) state_->stale.removeIfUnchanged();
    }
    return *state_->writeOutcome;
}

}  // namespace modDB
