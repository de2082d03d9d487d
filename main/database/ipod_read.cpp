#include "main/database/ipod_read.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <string_view>
#include <thread>

#include "common/extraction.h"
#include "outside/ipoddb/ipod_db.h"
#include "outside/ipoddb/work_file.h"
#include "platform/fs/fs.h"
#include "platform/memory/heap.h"

namespace modDB {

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
    bool songsMade = false;
    std::vector<std::vector<std::string_view>> lines;
    bool split = false;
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
        try {
            parts = ipoddb::readWorkFileParts(mountpoint, {}, &stamp, songs.get());
            made = true;
            songsMade = songs->begun();
        } catch (const std::exception&) {
            parts.clear();
        }
        // The reading freed much of what it built (every song's texts, its threads' room):
        // the heaps would keep those pages beside the model about to be read.
        platform::memory::releaseFreedMemory();
        holds = std::make_unique<std::atomic<int>[]>(parts.size());
        for (std::size_t i = 0; i < parts.size(); ++i) holds[i] = 2;
        try {
            if (made) {
                written = std::async(std::launch::async, [this] { return write(); });
                // The songs are there: the lines are found only should the model ask.
                if (!songsMade) splitIntoLines();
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
        split = true;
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

const std::vector<std::vector<std::string_view>>& IPodRead::lines() {
    if (state_->made && !state_->split) state_->splitIntoLines();
    return state_->lines;
}

bool IPodRead::utf8() {
    lines();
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
