#pragma once
// What the program hands the writer tool for one write, and what the tool answers: one
// request on the tool's standard input, the answer on its standard output. Nothing else
// passes between them but the tool's arguments (the iPod and its name).
//
// The request begins with its head line, which names the database the caller's work was
// measured from and may be sent as soon as the tool is started (it then reads the iPod's
// database while the program makes the work file); what to write follows once the work is
// known, and the word that the work file stands once the caller has put it down:
//
//   mellowin-write-request 2 <stamp>\n
//   edits <length>\n<length bytes of the edit list>      or
//   whole 0\n
//   work-file-stands\n
//
// and the input then ends. The edits may come before the work file's bytes are written: the
// tool writes the new database from them meanwhile, but puts it in the old one's place only
// once the word came, so the iPod never holds edits the work file then does not. The whole
// work file is asked for only once it stands. A tool whose input ends before any byte was
// started by hand and writes the whole work file; one whose input ends anywhere else (before
// the word too), or holds anything else, writes nothing.
//
// The answer is lines, the last of them the outcome:
//
//   mellowin-write-answer 1\n
//   replacing <stamp>\n          the new database is about to take the old one's place
//   bytes-out\n                  the database's bytes are all written; the disk is waited for
//   outcome <kind> <stamp or -> <reason>\n
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace ipoddb {

struct WriteRequest {
    enum class Kind {
        // The edit list (edit_list.h) measured from the database named by `database`.
        Edits,
        // The work file in the temp folder, written whole.
        WholeFile,
    };
    Kind kind = Kind::WholeFile;
    // The stamp (database_stamp.h) of the database the caller's work was measured from:
    // another one found on the iPod is not replaced.
    std::string database;
    std::string editList;  // Edits only
};

// A request that is cut short, of another version, or not one at all: the message says what.
class WriteRequestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string formatWriteRequestHead(std::string_view database);
// What to write: the kind's line and the list, sent after the head.
std::string formatWriteRequestWork(const WriteRequest& request);
// The same put at the end of `out` (the whole file when `editList` is empty), the list copied
// once: an edit list of a big iPod runs to megabytes, and its sender is the window's thread.
void appendWriteRequestWork(std::string& out, std::string_view editList);
// The last words of a request: the caller's work file stands whole.
inline constexpr std::string_view kWorkFileStands = "work-file-stands\n";
// The request's body, sent after its head: what to write, and the word that the work file
// stands.
std::string formatWriteRequestBody(const WriteRequest& request);
std::string formatWriteRequest(const WriteRequest& request);
// The longest head a request may have: a reader waits for no more than this before it knows.
inline constexpr std::size_t kWriteRequestHeadMost = 128;
// The stamp a head names (`head` up to and with its line end); throws WriteRequestError.
std::string parseWriteRequestHead(std::string_view head);
// The longest line naming what to write.
inline constexpr std::size_t kWriteRequestKindMost = 64;
// The kind of write a body's first line (without its line end) asks for, and the length of
// the list that follows it; throws WriteRequestError.
std::pair<WriteRequest::Kind, std::size_t> parseWriteRequestKind(std::string_view line);
// What followed the list up to the input's end: throws WriteRequestError unless it is the
// word that the work file stands, and nothing more.
void checkWriteRequestEnd(std::string_view rest);
// The body that followed a head naming `database`, up to the input's end.
WriteRequest parseWriteRequestBody(std::string database, std::string_view body);
// The request as it came whole (head and body); nothing when no byte came at all.
std::optional<WriteRequest> parseWriteRequest(std::string_view text);

struct WriteAnswer {
    enum class Outcome {
        Written,
        // Written, but some smart playlists' rules could not be kept.
        WrittenRulesNotKept,
        // The database is no longer the one the request named: nothing written.
        DatabaseChanged,
        // A value the database cannot hold: nothing written.
        ValueRefused,
        // The request could not be used (and no work file stood to write instead).
        RequestUnusable,
        // The work file does not parse: nothing written.
        WorkFileUnreadable,
        Failed,
    };
    std::optional<Outcome> outcome;  // none while the tool has not given it (or never did)
    std::string stamp;               // of the database written; empty when none
    std::string reason;              // what went wrong, in the tool's words
    // The stamp of the database about to take the old one's place: the iPod holds it when the
    // tool ended after that without its outcome.
    std::string replacing;
    bool bytesOut = false;
    bool written() const {
        return outcome == Outcome::Written || outcome == Outcome::WrittenRulesNotKept;
    }
};

inline constexpr std::string_view kWriteAnswerHead = "mellowin-write-answer 1\n";
std::string formatReplacingNote(std::string_view stamp);
inline constexpr std::string_view kBytesOutNote = "bytes-out\n";
std::string formatOutcome(WriteAnswer::Outcome outcome, std::string_view stamp,
                          std::string_view reason);
// What the tool said so far; a line cut short (the tool still writing it) or of no known
// form is left out, and so is everything when the head is not this version's.
WriteAnswer parseWriteAnswer(std::string_view text);

}  // namespace ipoddb
