// toipod: the work file in the temp folder written back as the iPod's database.
//   toipod -m=E: -n="iPod name" [--fwguid=000A2700XXXXXXXX]
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>

#include "outside/ipoddb/edit_list.h"
#include "outside/ipoddb/ipod_db.h"
#include "outside/ipoddb/tool_support.h"
#include "outside/ipoddb/work_file.h"
#include "outside/ipoddb/write_request.h"
#include "platform/cli/command_line.h"
#include "platform/memory/huge_pages.h"
#include "platform/memory/present_memory.h"
#include "platform/process/thread_parts.h"

namespace {

using namespace ipoddb;

// The request's head: the bytes up to its first line end, or all there were (none at all for
// a run by hand). From a terminal nothing is read: a user there writes no requests.
std::string readRequestHead() {
    std::string head;
    if (::isatty(STDIN_FILENO)) return head;
    // A byte at a time: what follows the head is the body, read on another thread.
    while (head.size() < kWriteRequestHeadMost && (head.empty() || head.back() != '\n')) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::strerror(errno));
        }
        head += c;
    }
    return head;
}

// The request's body as it comes: the line naming what to write, its list, then the rest up
// to the input's end. Each part is handed on as soon as it is whole: the list may come long
// before the input ends.
class BodyReader {
public:
    explicit BodyReader(int fd) : fd_(fd) {}

    // Up to the next line end, without it; no longer than `most`.
    std::string line(std::size_t most) {
        for (;;) {
            const std::size_t end = buffer_.find('\n', at_);
            if (end != std::string::npos && end - at_ <= most) {
                std::string out = buffer_.substr(at_, end - at_);
                at_ = end + 1;
                return out;
            }
            if (buffer_.size() - at_ > most)
                throw std::runtime_error("the request's line naming what to write is too long");
            if (!more()) throw std::runtime_error("the request ends before it says what to write");
        }
    }
    // The next `n` bytes.
    std::string take(std::size_t n) {
        std::string out;
        out.reserve(n);
        const std::size_t held = std::min(n, buffer_.size() - at_);
        out.append(buffer_, at_, held);
        at_ += held;
        // The rest straight into its place: a list of a hundred thousand songs is megabytes.
        std::size_t filled = out.size();
        out.resize(n);
        while (filled < n) {
            const ssize_t got = readSome(out.data() + filled, n - filled);
            if (got == 0) throw std::runtime_error("the request is cut short");
            filled += static_cast<std::size_t>(got);
        }
        return out;
    }
    // What is left up to the input's end.
    std::string rest() {
        while (more()) {
        }
        return buffer_.substr(at_);
    }

private:
    ssize_t readSome(char* into, std::size_t most) {
        for (;;) {
            const ssize_t n = ::read(fd_, into, most);
            if (n >= 0) return n;
            if (errno != EINTR)
                throw std::runtime_error(std::string("the request cannot be read: ") +
                                         std::strerror(errno));
        }
    }
    bool more() {
        if (at_ > 0 && at_ == buffer_.size()) {
            buffer_.clear();
            at_ = 0;
        }
        char block[1 << 16];
        const ssize_t n = readSome(block, sizeof block);
        buffer_.append(block, static_cast<std::size_t>(n));
        return n > 0;
    }

    int fd_;
    std::string buffer_;
    std::size_t at_ = 0;
};

// A request that came cut short or malformed: there is no list to use, and no sign the work
// file stands, so nothing is written.
class RequestUnusable : public EditListUnusable {
public:
    explicit RequestUnusable(const std::string& why)
        : EditListUnusable(why), why_("the request handed in cannot be used: " + why) {}
    const char* what() const noexcept override { return why_.c_str(); }

private:
    std::string why_;
};

// What the tool tells: its messages on standard error, and to a caller that handed a request
// its answer, line by line on standard output as the write goes (write_request.h). The exit
// code says the same for a run by hand.
class Answer {
public:
    explicit Answer(bool requested) : requested_(requested) {
        if (requested_) say(kWriteAnswerHead);
    }
    void replacing(const std::string& stamp) {
        replacing_ = stamp;
        if (requested_) say(formatReplacingNote(stamp));
    }
    void bytesOut() {
        if (requested_) say(kBytesOutNote);
    }
    int written(const WriteReport& report) {
        const bool kept = report.rulesNotKept.empty();
        if (requested_)
            say(formatOutcome(
                kept ? WriteAnswer::Outcome::Written : WriteAnswer::Outcome::WrittenRulesNotKept,
                report.writtenStamp.empty() ? replacing_ : report.writtenStamp, {}));
        return kept ? 0 : 4;
    }
    // `unchanged`: the tool knows it changed nothing on the iPod, and says so.
    int refused(WriteAnswer::Outcome outcome, const std::string& why, bool unchanged = true) {
        using O = WriteAnswer::Outcome;
        if (unchanged)
            std::fprintf(stderr, "toipod: %s; the iPod was not changed\n", why.c_str());
        else
            std::fprintf(stderr, "toipod: %s\n", why.c_str());
        if (requested_) say(formatOutcome(outcome, {}, why));
        switch (outcome) {
            case O::DatabaseChanged:
                return 5;
            case O::RequestUnusable:
            case O::ValueRefused:
                return 6;
            case O::WorkFileUnreadable:
                return 3;
            default:
                return 1;
        }
    }

private:
    // Each line whole, at once: the caller may act on a line before the tool ends. A caller
    // gone costs nothing but its answer.
    static void say(std::string_view line) {
        while (!line.empty()) {
            const ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            line.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    bool requested_;
    // The database last put in place: the one written when the write names none.
    std::string replacing_;
};

}  // namespace

int main(int argc, char** argv) {
    const platform::cli::Program commandLine{
        .name = "toipod",
        .usage = "toipod -m=E: [-n=\"iPod name\"] [--fwguid=GUID]",
        .about =
            "Writes the work file in the temp folder back as the iPod's database (exit 0 written, "
            "1 failed, 3 work file does not parse, 4 some smart-playlist rules not kept, 5 the "
            "database was changed by another program since it was read: not written, 6 the "
            "request handed in cannot be used and no work file stands to write instead: not "
            "written). A program may hand one write request on standard input (its edits, or "
            "the whole work file, and the database they were measured from) and reads the "
            "answer on standard output; with no input the whole work file is written.",
        .takesArguments = true,
        .options = {"m", "mount", "n", "ipod-name", "fwguid", "g"}};
    if (const auto answered = platform::cli::answer(argc, argv, commandLine)) return *answered;
    using namespace ipoddb;
    // A file that may not grow further is a write error to report, not the end of the tool.
    std::signal(SIGXFSZ, SIG_IGN);
    const CommandLine cl =
        parseCommandLine(argc, argv, {"m", "mount", "n", "ipod-name", "fwguid", "g"});
    const std::string mount = cl.has("m") ? cl.value("m") : cl.value("mount");
    // Before any file is opened or thread started: the tool may start itself once more.
    platform::memory::useHugePagesFor(argv, databaseSize(mount));
    if (mount.empty() || cl.has("h") || cl.has("help")) {
        std::fprintf(stderr, "usage: toipod -m=E: [-n=\"iPod name\"] [--fwguid=GUID]\n");
        return 2;
    }
    IpodDrive drive;
    platform::memory::PresentBuffer text;
    std::string workFile;
    // The caller's request: its head, naming the database its work was measured from, comes
    // as the tool starts; the body (its edits, or the whole work file) follows once the caller
    // has made them, and the database is read meanwhile. Input that ends before any byte is a
    // run by hand, which writes the whole work file.
    std::string head;
    try {
        head = readRequestHead();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "toipod: the request cannot be read (%s); the iPod was not changed\n",
                     e.what());
        return 1;
    }
    const bool requested = !head.empty();
    Answer answer(requested);
    std::string database;
    if (requested) {
        try {
            database = parseWriteRequestHead(head);
        } catch (const WriteRequestError& e) {
            return answer.refused(WriteAnswer::Outcome::RequestUnusable,
                                  RequestUnusable(e.what()).what());
        }
    }
    try {
        drive = resolveIpodDrive(mount);
        workFile = workFilePath(drive.letter).string();
        if (!requested) text = readWholeFile(workFile);
    } catch (const std::exception& e) {
        return answer.refused(WriteAnswer::Outcome::Failed, e.what());
    }
    // The list's songs are read on another core while the database is read, each text left
    // where it lies in the request's bytes: both go to the write, which lets them go once it
    // is done with them.
    struct Handed {
        std::string body;
        ListedEdits edits;
    };
    // The list is handed to the write as soon as it came, perhaps before the caller's work
    // file is put down; whether that file stands is known only once the request ends, with
    // its last word. The new database takes the old one's place only then, and a list this
    // run cannot use is made good by the whole write of the work file only then: the caller
    // never starts a second run for it.
    std::future<std::shared_ptr<const ListedEdits>> edits;
    std::shared_future<void> workFileStands;
    // Waited for when main ends: the request's end is read whatever the write did.
    platform::process::Beside<void> reader;
    if (requested) {
        std::promise<std::shared_ptr<const ListedEdits>> listed;
        edits = listed.get_future();
        std::promise<void> stands;
        workFileStands = stands.get_future().share();
        reader = platform::process::Beside<void>([database, listed = std::move(listed),
                                                  stands = std::move(stands)]() mutable {
            try {
                BodyReader in(STDIN_FILENO);
                auto handed = std::make_shared<Handed>();
                WriteRequest::Kind kind = WriteRequest::Kind::WholeFile;
                try {
                    std::size_t length = 0;
                    std::tie(kind, length) = parseWriteRequestKind(in.line(kWriteRequestKindMost));
                    handed->body = in.take(length);
                } catch (const std::exception& e) {
                    const RequestUnusable unusable(e.what());
                    listed.set_exception(std::make_exception_ptr(unusable));
                    throw unusable;
                }
                try {
                    if (kind == WriteRequest::Kind::WholeFile)
                        throw EditListUnusable("the caller found no edits to make where they lie");
                    if (editListDatabase(handed->body) != database)
                        throw EditListError(
                            "it names another state of the database than the caller's");
                    handed->edits = readEditList(handed->body);
                    listed.set_value(std::shared_ptr<const ListedEdits>(handed, &handed->edits));
                } catch (const EditListError& e) {
                    listed.set_exception(std::make_exception_ptr(EditListUnusable(e.what())));
                } catch (...) {
                    listed.set_exception(std::current_exception());
                }
                try {
                    checkWriteRequestEnd(in.rest());
                } catch (const std::exception& e) {
                    throw RequestUnusable(e.what());
                }
                stands.set_value();
            } catch (...) {
                stands.set_exception(std::current_exception());
            }
        });
    }
    // Whether the caller said its work file stands, waiting for its word; false when its
    // request ended without it.
    const auto standsWhole = [&workFileStands] {
        try {
            workFileStands.get();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    };
    try {
        WriteOptions opts;
        opts.ipodName = cl.has("n") ? cl.value("n") : cl.value("ipod-name");
        opts.firewireGuid = cl.has("fwguid") ? cl.value("fwguid") : cl.value("g");
        opts.ipod = drive.root;
        // The caller's work was made onto this database: one another program wrote since is
        // not replaced, so the caller can merge again.
        if (requested) opts.expectedDatabase = database;
        // The caller may read back now, while only the disk is waited for.
        opts.bytesOut = [&answer] { answer.bytesOut(); };
        // Never replaced from edits the caller's work file then does not hold: its write
        // may still fail.
        if (requested) opts.mayReplace = [&workFileStands] { workFileStands.get(); };
        // Said before the new database takes its place: a tool ended after that (killed, or
        // failing on the device) still tells its caller what the iPod holds.
        opts.replacing = [&answer](const std::string& stamp) { answer.replacing(stamp); };
        // The whole work file is read before anything is written: one that does not parse
        // leaves the iPod as it was.
        const auto writeWhole = [&] {
            return writeITunesDB(drive.mountpoint.string(), text.view(), opts);
        };
        WriteReport report;
        if (!edits.valid()) {
            report = writeWhole();
        } else {
            try {
                report = writeITunesDBEdits(
                    drive.mountpoint.string(), database, [&edits] { return edits.get(); }, opts);
            } catch (const EditListValueRefused&) {
                throw;  // the work file asks for the same value
            } catch (const EditListUnusable& e) {
                // The work file is taken only once the caller said it stands.
                if (!standsWhole()) throw;
                try {
                    text = readWholeFile(workFile);
                } catch (const std::exception& missing) {
                    throw EditListUnusable(std::string(e.what()) + ", and the work file (" +
                                           missing.what() + ") cannot be written instead");
                }
                std::fprintf(stderr, "toipod: %s; the whole work file is written instead\n",
                             e.what());
                report = writeWhole();
            }
        }
        for (const std::string& w : report.warnings)
            std::fprintf(stderr, "toipod: warning: %s\n", w.c_str());
        for (const std::string& w : report.rulesNotKept)
            std::fprintf(stderr, "toipod: not kept: %s\n", w.c_str());
        // The database is written, but not as the work file asked: the caller must know.
        return answer.written(report);
    } catch (const EditListValueRefused& e) {
        return answer.refused(WriteAnswer::Outcome::ValueRefused, e.what());
    } catch (const EditListUnusable& e) {
        return answer.refused(WriteAnswer::Outcome::RequestUnusable, e.what());
    } catch (const DatabaseChanged& e) {
        return answer.refused(WriteAnswer::Outcome::DatabaseChanged, e.what());
    } catch (const ParseError& e) {
        return answer.refused(WriteAnswer::Outcome::WorkFileUnreadable,
                              std::string("the work file does not parse (") + e.what() + ")");
    } catch (const std::exception& e) {
        return answer.refused(WriteAnswer::Outcome::Failed, e.what(), false);
    }
}
