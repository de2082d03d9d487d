// addsong: music files onto the iPod and into the work file.
//   addsong -m=E: [--duplicate] [--playlist="name"] [--playlist-is-podcast]
//           [--set-title="t"] [--set-artist="a"] [--set-album="b"] [--set-genre="g"]
//           [--set-year=1999] [--set-songnum=3] "file"...
//   addsong -m=E: --from-input
// The second form takes one song a line from standard input, written as the options and
// file above (double quotes group blanks), and answers each line with one line as soon as
// the song is in the work file:
//   added<TAB>id<TAB>:iPod_Control:Music:F03:name.mp3
//   already<TAB>id
//   refused<TAB>why
// so that a program importing many songs starts the tool once, not once a song.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "outside/ipoddb/song_adder.h"
#include "outside/ipoddb/tool_support.h"
#include "platform/cli/command_line.h"

namespace {

using namespace ipoddb;

const std::vector<std::string> kTakesValue = {"m", "mount"};

// Numbers for a file whose own tags have none; a value that is not a number is ignored.
std::optional<unsigned> number(const CommandLine& cl, const char* key) {
    if (!cl.has(key)) return std::nullopt;
    try {
        const std::string v = cl.value(key);
        std::size_t used = 0;
        const unsigned long n = std::stoul(v, &used);
        if (used != v.size() || n > 99999) return std::nullopt;
        return static_cast<unsigned>(n);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

AddRequest requestOf(const CommandLine& cl) {
    AddRequest r;
    r.allowDuplicate = cl.has("duplicate") || cl.has("d");
    r.playlist = cl.value("playlist");
    r.podcast = cl.has("playlist-is-podcast");
    if (cl.has("set-title")) r.title = cl.value("set-title");
    if (cl.has("set-artist")) r.artist = cl.value("set-artist");
    if (cl.has("set-album")) r.album = cl.value("set-album");
    if (cl.has("set-genre")) r.genre = cl.value("set-genre");
    r.year = number(cl, "set-year");
    r.track = number(cl, "set-songnum");
    return r;
}

// Words as a command line holds them: blanks part them, double quotes keep blanks in and
// are dropped, as the batch files this line comes from have it.
std::vector<std::string> wordsOf(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, inWord = false;
    for (const char ch : line) {
        if (ch == '"') {
            quoted = !quoted;
            inWord = true;
        } else if ((ch == ' ' || ch == '\t') && !quoted) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += ch;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

std::string oneLine(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return s;
}

// Standard input a line at a time, telling whether another whole line is there already.
class InputLines {
public:
    bool next(std::string& line) {
        for (;;) {
            if (const std::size_t eol = buffer_.find('\n', from_); eol != std::string::npos) {
                line.assign(buffer_, from_, eol - from_);
                from_ = eol + 1;
                return true;
            }
            if (ended_) {
                if (from_ >= buffer_.size()) return false;
                line.assign(buffer_, from_);
                from_ = buffer_.size();
                return true;
            }
            fill();
        }
    }
    // Whether next() would give a line without waiting for the writer.
    bool ready() {
        if (buffer_.find('\n', from_) != std::string::npos || ended_) return true;
        pollfd p{0, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
            fill();
            if (buffer_.find('\n', from_) != std::string::npos || ended_) return true;
        }
        return false;
    }

private:
    void fill() {
        buffer_.erase(0, from_);
        from_ = 0;
        char chunk[8192];
        ssize_t got;
        do got = ::read(0, chunk, sizeof chunk);
        while (got < 0 && errno == EINTR);
        if (got <= 0)
            ended_ = true;
        else
            buffer_.append(chunk, std::size_t(got));
    }
    std::string buffer_;
    std::size_t from_ = 0;
    bool ended_ = false;
};

// One line's song: prepared (copied beside its name), or the answer it already has.
struct Pending {
    std::optional<std::size_t> song;
    std::string answer;
    bool gone = false;  // the iPod went away: no later line can be added either
};

Pending prepareLine(SongBatch& songs, const std::string& text) {
    std::string line = text;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> words = wordsOf(line);
    Pending p;
    std::vector<char*> argv{const_cast<char*>("addsong")};
    for (std::string& w : words) argv.push_back(w.data());
    const CommandLine cl = parseCommandLine(int(argv.size()), argv.data(), {});
    if (cl.plain.size() != 1) {
        p.answer = "refused\tone file a line, after its options";
        return p;
    }
    AddRequest req = requestOf(cl);
    req.source = cl.plain.front();
    try {
        p.song = songs.prepare(req);
    } catch (const platform::fs::IpodGone& e) {
        p.answer = "refused\t" + oneLine(e.what());
        p.gone = true;
    } catch (const std::exception& e) {
        p.answer = "refused\t" + oneLine(e.what());
    }
    return p;
}

// The lines at hand are all copied before the first is committed, in one batch: the disk
// then takes their files in one wait, and the work file is locked and its index read once,
// not once a song. Each is answered as soon as it is in the work file, in the order given,
// so a reader judging an unanswered line has only the oldest to think of. No line is waited
// for while the batch holds the work file.
int fromInput(const IpodDrive& drive) {
    constexpr std::size_t kMostAtOnce = 32;
    InputLines input;
    std::string line;
    std::vector<Pending> batch;
    while (input.next(line)) {
        batch.clear();
        SongBatch songs(drive);
        do {
            if (wordsOf(line).empty()) continue;
            batch.push_back(prepareLine(songs, line));
            // The songs after an iPod gone are not copied: the batch ends at its answer.
            if (batch.back().gone) break;
        } while (batch.size() < kMostAtOnce && input.ready() && input.next(line));
        songs.settle();
        for (Pending& p : batch) {
            if (p.song) {
                try {
                    const AddResult r = songs.commit(*p.song);
                    p.answer = r.copied ? "added\t" + r.id + "\t" + r.ipodPath : "already\t" + r.id;
                } catch (const platform::fs::IpodGone& e) {
                    p.answer = "refused\t" + oneLine(e.what());
                    p.gone = true;
                } catch (const std::exception& e) {
                    p.answer = "refused\t" + oneLine(e.what());
                }
            }
            std::fputs((p.answer + "\n").c_str(), stdout);
            std::fflush(stdout);
            // The songs still prepared are dropped with their parts when the batch ends; the
            // lines not answered tell the program that started the tool where the work stopped.
            if (p.gone) return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const platform::cli::Program commandLine{
        .name = "addsong",
        .usage =
            "addsong -m=E: [--duplicate] [--playlist=NAME] [--playlist-is-podcast]\n"
            "        [--set-title=T] [--set-artist=A] [--set-album=B] [--set-genre=G]\n"
            "        [--set-year=N] [--set-songnum=N] FILE...\n"
            "addsong -m=E: --from-input   (one song a line: options and FILE)",
        .about = "Copies music files onto the iPod on drive E: and enters them in the work file.",
        .takesArguments = true,
        .options = {"m", "mount", "duplicate", "d", "playlist", "playlist-is-podcast", "set-title",
                    "set-artist", "set-album", "set-genre", "set-year", "set-songnum",
                    "from-input"}};
    if (const auto answered = platform::cli::answer(argc, argv, commandLine)) return *answered;
    // A file that may not grow further is a write error to report, not the end of the tool.
    std::signal(SIGXFSZ, SIG_IGN);
    const CommandLine cl = parseCommandLine(argc, argv, kTakesValue);
    const std::string mount = cl.has("m") ? cl.value("m") : cl.value("mount");
    const bool fromStdin = cl.has("from-input");
    if (mount.empty() || (cl.plain.empty() != fromStdin) || cl.has("h") || cl.has("help")) {
        std::fprintf(
            stderr,
            "usage: addsong -m=E: [--duplicate] [--playlist=NAME] [--playlist-is-podcast]\n"
            "        [--set-title=T] [--set-artist=A] [--set-album=B] [--set-genre=G]\n"
            "        [--set-year=N] [--set-songnum=N] FILE...\n"
            "       addsong -m=E: --from-input   (one song a line: options and FILE)\n");
        return 2;
    }
    int failed = 0;
    try {
        const IpodDrive drive = resolveIpodDrive(mount);
        if (fromStdin) return fromInput(drive);
        const AddRequest base = requestOf(cl);
        for (const std::string& file : cl.plain) {
            AddRequest req = base;
            req.source = file;
            try {
                const AddResult r = addSong(drive, req);
                if (r.copied)
                    std::printf("added %s as song %s (%s)\n", file.c_str(), r.id.c_str(),
                                r.ipodPath.c_str());
                else
                    std::printf("%s is on the iPod already as song %s; not copied again\n",
                                file.c_str(), r.id.c_str());
            } catch (const platform::fs::IpodGone& e) {
                std::fprintf(stderr, "addsong: %s\n", e.what());
                return 1;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "addsong: %s\n", e.what());
                ++failed;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "addsong: %s\n", e.what());
        return 1;
    }
    return failed ? 1 : 0;
}
