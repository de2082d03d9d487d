/*
 * Turns write requests and answers into text and reads them back, without doing any input or
 * output itself. A request is built as head, work and closing word, and the parsers take the same
 * pieces, so a caller can handle each as it arrives or give the whole text to parseWriteRequest.
 * Request parsing is strict and throws WriteRequestError at the first mismatch. Answer parsing is
 * lenient: it skips lines it does not recognise, so it can be run again on a growing text.
 */
#include "outside/ipoddb/write_request.h"

#include <algorithm>
#include <charconv>
#include <tuple>
#include <utility>
#include <vector>

#include "outside/ipoddb/database_stamp.h"

namespace ipoddb {

namespace {

constexpr std::string_view kEdits = "edits", kWhole = "whole";

// Read in both directions, by formatOutcome and parseWriteAnswer. A name must hold no blank,
// because the answer line is split at blanks.
constexpr std::pair<WriteAnswer::Outcome, std::string_view> kOutcomes[] = {
    {WriteAnswer::Outcome::Written, "written"},
    {WriteAnswer::Outcome::WrittenRulesNotKept, "written-rules-not-kept"},
    {WriteAnswer::Outcome::DatabaseChanged, "database-changed"},
    {WriteAnswer::Outcome::ValueRefused, "value-refused"},
    {WriteAnswer::Outcome::RequestUnusable, "request-unusable"},
    {WriteAnswer::Outcome::WorkFileUnreadable, "work-file-unreadable"},
    {WriteAnswer::Outcome::Failed, "failed"},
};

// The words of a line, split at single blanks; the last takes the rest of the line.
std::vector<std::string_view> words(std::string_view line, std::size_t most) {
    // There is at least one word, even for an empty line, so callers may read the first unchecked.
    // With most = 4, "outcome failed - disk is full" gives "outcome", "failed", "-" and "disk is
    // full".
    std::vector<std::string_view> out;
    while (out.size() + 1 < most) {
        const std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos) break;
        out.push_back(line.substr(0, blank));
        line.remove_prefix(blank + 1);
    }
    out.push_back(line);
    return out;
}

}  // namespace

// The blank at the end belongs to the prefix: once it is cut off, the version is the first word
// left.
constexpr std::string_view kRequestHead = "mellowin-write-request ";
constexpr std::string_view kRequestVersion = "2";

std::string formatWriteRequestHead(std::string_view database) {
    return std::string(kRequestHead) + std::string(kRequestVersion) + " " + std::string(database) +
           "\n";
}

namespace {

void appendWork(std::string& out, bool edits, std::string_view list) {
    const std::string line =
        std::string(edits ? kEdits : kWhole) + " " + std::to_string(list.size()) + "\n";
    // Room for both pieces is made first, so that appending a long list does not reallocate
    // halfway.
    out.reserve(out.size() + line.size() + list.size());
    out += line;
    out += list;
}

}  // namespace

std::string formatWriteRequestWork(const WriteRequest& request) {
    const bool edits = request.kind == WriteRequest::Kind::Edits;
    std::string out;
    // A list left in a WholeFile request is dropped here, since parseWriteRequestKind refuses
    // "whole" with any length but 0.
    appendWork(out, edits, edits ? std::string_view(request.editList) : std::string_view());
    return out;
}

void appendWriteRequestWork(std::string& out, std::string_view editList) {
    // An empty list becomes "whole 0" here, while formatWriteRequestWork goes by the request's
    // kind and can write "edits 0".
    appendWork(out, !editList.empty(), editList);
}

std::string formatWriteRequestBody(const WriteRequest& request) {
    return formatWriteRequestWork(request) + std::string(kWorkFileStands);
}

std::string formatWriteRequest(const WriteRequest& request) {
    return formatWriteRequestHead(request.database) + formatWriteRequestBody(request);
}

std::string parseWriteRequestHead(std::string_view head) {
    if (!head.starts_with(kRequestHead)) {
        // A beginning such as "mellowin-wr" counts as cut short, not as foreign input.
        if (kRequestHead.starts_with(head))
            throw WriteRequestError("the request ends within its first line");
        throw WriteRequestError("what was handed in is no write request");
    }
    // This must come before the length below is computed: with prefix and line end both present,
    // the subtraction cannot wrap around.
    if (!head.ends_with('\n')) throw WriteRequestError("the request ends within its first line");
    const std::vector<std::string_view> w =
        words(head.substr(kRequestHead.size(), head.size() - kRequestHead.size() - 1), 2);
    if (w[0] != kRequestVersion)
        throw WriteRequestError("the request is of another version than this tool's");
    if (w.size() != 2 || !looksLikeStamp(w[1]))
        throw WriteRequestError("the request names no database stamp it could be checked against");
    return std::string(w[1]);
}

std::pair<WriteRequest::Kind, std::size_t> parseWriteRequestKind(std::string_view line) {
    const std::vector<std::string_view> w = words(line, 2);
    WriteRequest::Kind kind;
    if (w[0] == kEdits)
        kind = WriteRequest::Kind::Edits;
    else if (w[0] == kWhole)
        kind = WriteRequest::Kind::WholeFile;
    else
        throw WriteRequestError("the request asks for a kind of write this tool does not know");
    std::size_t length = 0;
    const std::string_view n = w.size() == 2 ? w[1] : std::string_view();
    const auto [rest, ec] = std::from_chars(n.data(), n.data() + n.size(), length);
    // from_chars stops at the first character that is no digit, so "12x" is caught by comparing
    // rest with the end; a number too big for size_t is caught by ec.
    if (n.empty() || ec != std::errc() || rest != n.data() + n.size())
        throw WriteRequestError("the request's length is not a number");
    if (kind == WriteRequest::Kind::WholeFile && length != 0)
        throw WriteRequestError("a request for the whole work file carries a list");
    return {kind, length};
}

void checkWriteRequestEnd(std::string_view rest) {
    // An empty rest is a prefix too, so input ending right after the list is reported as cut
    // short.
    if (rest.size() < kWorkFileStands.size() && kWorkFileStands.starts_with(rest))
        throw WriteRequestError(
            "the request is cut short: the caller never said its work file stands");
    if (!rest.starts_with(kWorkFileStands))
        throw WriteRequestError("the request is followed by more bytes than its list");
    if (rest.size() > kWorkFileStands.size())
        throw WriteRequestError("the request is followed by more bytes than it says");
}

WriteRequest parseWriteRequestBody(std::string database, std::string_view body) {
    const std::size_t end = body.find('\n');
    if (end == std::string_view::npos)
        throw WriteRequestError("the request ends before it says what to write");
    WriteRequest request;
    request.database = std::move(database);
    std::size_t length = 0;
    std::tie(request.kind, length) = parseWriteRequestKind(body.substr(0, end));
    body.remove_prefix(end + 1);
    // Checked before substr, which would throw std::out_of_range instead of WriteRequestError for
    // a length past the end.
    if (body.size() < length) throw WriteRequestError("the request is cut short");
    checkWriteRequestEnd(body.substr(length));
    request.editList = std::string(body.substr(0, length));
    return request;
}

std::optional<WriteRequest> parseWriteRequest(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const std::size_t end = text.find('\n');
    // A line end at index 127 still gives a head of 128 bytes. With none that early, the head
    // passed on is capped at 128 bytes and lacks its line end, so parseWriteRequestHead throws
    // before the body is touched.
    const std::size_t headEnd =
        end == std::string_view::npos || end >= kWriteRequestHeadMost ? text.size() : end + 1;
    std::string database =
        parseWriteRequestHead(text.substr(0, std::min(headEnd, kWriteRequestHeadMost)));
    return parseWriteRequestBody(std::move(database), text.substr(headEnd));
}

std::string formatReplacingNote(std::string_view stamp) {
    return "replacing " + std::string(stamp) + "\n";
}

std::string formatOutcome(WriteAnswer::Outcome outcome, std::string_view stamp,
                          std::string_view reason) {
    std::string out = "outcome ";
    for (const auto& [o, name] : kOutcomes)
        if (o == outcome) out += name;
    out += ' ';
    // The "-" holds the stamp's place, so the reason stays the fourth word.
    out += stamp.empty() ? std::string_view("-") : stamp;
    out += ' ';
    // One line: a reason's line ends would start lines of no known form.
    for (const char c : reason) out += c == '\n' || c == '\r' ? ' ' : c;
    out += '\n';
    return out;
}

WriteAnswer parseWriteAnswer(std::string_view text) {
    WriteAnswer answer;
    if (!text.starts_with(kWriteAnswerHead)) return answer;
    text.remove_prefix(kWriteAnswerHead.size());
    // Only text up to a line end is looked at; an unfinished last line stays unread.
    for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;
         text.remove_prefix(end + 1)) {
        const std::string_view line = text.substr(0, end);
        if (line == kBytesOutNote.substr(0, kBytesOutNote.size() - 1)) {
            answer.bytesOut = true;
            continue;
        }
        // Four words at most, so the blanks inside a reason survive in the last one.
        const std::vector<std::string_view> w = words(line, 4);
        if (w.size() == 2 && w[0] == "replacing" && looksLikeStamp(w[1])) {
            answer.replacing = std::string(w[1]);
        } else if (w.size() >= 3 && w[0] == "outcome" && (w[2] == "-" || looksLikeStamp(w[2]))) {
            for (const auto& [o, name] : kOutcomes)
                if (name == w[1]) answer.outcome = o;
            if (!answer.outcome) continue;
            answer.stamp = w[2] == "-" ? std::string() : std::string(w[2]);
            answer.reason = w.size() == 4 ? std::string(w[3]) : std::string();
        }
    }
    return answer;
}

}  // namespace ipoddb
