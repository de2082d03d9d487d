#pragma once
// The XML work file in gnuPod's layout: one <file> element per song, <playlist> blocks of
// <add> elements, and the iPod's smart playlists as <smartplaylist> blocks of <spl> rules
// and <splcont> members. Values are held decoded, as UTF-8.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs/checked_replace.h"
#include "platform/memory/present_memory.h"

namespace ipoddb {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// The value of an attribute, or nullptr when the element does not carry it.
const std::string* findAttribute(const Attributes& attrs, std::string_view name);
std::string attributeOr(const Attributes& attrs, std::string_view name,
                        std::string_view fallback = {});
void setAttribute(Attributes& attrs, std::string_view name, std::string value);

struct Song {
    Attributes attrs;
};

struct Playlist {
    enum class Kind { Ordinary, Smart };
    Kind kind = Kind::Ordinary;
    Attributes attrs;               // name, plid, podcast / the smart playlist's settings
    std::vector<std::string> ids;   // <add id> or <splcont id>, in playlist order
    std::vector<Attributes> rules;  // <spl> elements of a smart playlist
};

struct WorkFile {
    std::vector<Song> songs;
    std::vector<Playlist> playlists;  // in the iPod's order, smart ones included
};

// A work file that is not well-formed gnuPod XML: the message names the line.
class ParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

WorkFile parseWorkFile(std::string_view text);
// The same, but each song's attributes go to `sink` as they are read instead of into the
// result, so a large file is never held twice.
using SongSink = std::function<void(const Attributes&)>;
WorkFile parseWorkFile(std::string_view text, const SongSink& sink);
WorkFile readWorkFile(const std::string& nativePath);
// The whole file, in memory filled by the read alone: a large iPod's work file is tens of
// megabytes, read on every write.
platform::memory::PresentBuffer readWholeFile(const std::string& nativePath);

// gnuPod's form of a value: & < > " as entities, non-ASCII as numeric references, line
// breaks as &#x0a; and other control characters dropped. Apostrophes stay as they are
// because the suite's reader shows any entity other than the four above literally.
void appendEscaped(std::string& out, std::string_view utf8);
// How many characters at the start of the value stand for themselves in gnuPod's form.
std::size_t plainPrefix(std::string_view utf8);
std::string escapeValue(std::string_view utf8);
// Decodes the XML entities and numeric references of a value; bytes that are not UTF-8
// are read as Windows-1252, as the rest of the suite reads outside text.
std::string decodeValue(std::string_view raw);
// Whether a text stored as `stored` reads back from its gnuPod form as `line`: a value the
// work file could not carry exactly (a control character, a Windows line end) still stands
// for the stored text when the line holds what the form made of it.
bool readsAs(std::string_view stored, std::string_view line);

// One element's line without indentation: `<name a="1" b="2" />`, attributes sorted by
// name as gnuPod writes them; `open` leaves it as a start tag (` >`).
std::string elementLine(std::string_view name, Attributes attrs, bool open = false);

std::string formatWorkFile(const WorkFile& wf);
// What the target must still hold for the new file to take its place, as the caller's last
// check found it (platform/fs/checked_replace.h); nothing given: whatever it holds.
using TargetCheck = std::function<platform::fs::NameHolds()>;
// The target held another file than the one the caller checked when the new one was to take
// its place: another program put it there meanwhile, and it was left there.
class TargetChangedMeanwhile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A write failed for want of room on the disk.
class DiskFull : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// Written beside the target and renamed into place, so a reader never sees half a file;
// `durable` also waits until the bytes are on the disk, for files a power cut must not cost.
// `beforeReplace` runs once the bytes are complete beside the target, right before they
// take its place, and tells what the target must still hold (TargetChangedMeanwhile when it
// does not); whatever it throws leaves the target as it was. A write that fails takes its
// own file beside the target away; one that failed for want of room throws DiskFull.
void writeFileAtomically(const std::string& nativePath, std::string_view bytes, bool durable = true,
                         const TargetCheck& beforeReplace = {});
// The same for a text made in parts: the file holds them one after the other, written as
// they lie, so a large text need never be joined in memory first.
void writeFileAtomically(const std::string& nativePath, const std::vector<std::string_view>& parts,
                         bool durable = true, const TargetCheck& beforeReplace = {});
// The same for a text whose parts are still being made: `next` gives each part in turn,
// waiting for it if need be, and nothing after the last. Whatever it throws leaves the file
// as it was. `beforeWait`, when given, runs once every part is written and before the bytes
// are waited onto the disk, with the new file open for writing: it may write bytes again
// where they stand (pwrite), for a start that is known only once the rest is made.
// `straight`: the parts' whole blocks go to the disk without being copied into the system's
// file cache, where the file system allows it and the bytes lie on block boundaries in memory
// and in the file (kStraightBlock); the rest is written as usual. A file of a hundred
// megabytes then fills no fresh cache memory, which a virtual machine's host may have taken
// back and lends again page by page; the file is not in the cache afterwards either.
using NextPart = std::function<std::optional<std::string_view>()>;
inline constexpr std::size_t kStraightBlock = 4096;
void writeFileAtomically(const std::string& nativePath, const NextPart& next, bool durable = true,
                         const TargetCheck& beforeReplace = {},
                         const std::function<void(int fd)>& beforeWait = {}, bool straight = false);

// Puts the file `from` at `to` in one step, as rename() does, without waiting for its bytes.
// A rename onto a file makes ext4 write the new file's bytes out before it returns (its
// guard for files replaced without being waited onto the disk): tens of milliseconds for a
// large file that nobody asked to be on the disk yet. The two names are swapped instead
// where the file system can, and true is given: `from` then names what `to` held, for the
// caller to remove when it suits. False when `to` was renamed over (or named nothing).
bool swapIntoPlace(const std::string& from, const std::string& to);
// Removes the file at `path` at once, and gives its bytes back on another thread: the name's
// removal that drops a large file's last name waits for the kernel to let go of every page of
// it (tens of milliseconds for a work file of tens of megabytes). False when nothing was
// removed.
bool removeLettingGoLater(const std::string& path);

// The work file is changed in place by the song adder, which locks it (flock) for each
// change. Replacing it while a change is under way would lose that change, so the file is
// replaced only while holding the same lock; a file held by another program is left as it
// is (WorkFileBusy).
class WorkFileBusy : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
void replaceWorkFile(const std::string& nativePath, std::string_view bytes);
void replaceWorkFile(const std::string& nativePath, const std::vector<std::string_view>& parts);
void replaceWorkFile(const std::string& nativePath, const NextPart& next);

// A program keeps the work file as the iPod's database stood, to measure its own later edits
// from, as a second name on the same file: no bytes are copied at a start. Whoever changes
// the work file therefore never changes it in place while another name is on it: every
// writer but the song adder puts a new file in its place, and the adder first gives the work
// file a file of its own (separateWorkFile) and edits that, so the kept name still holds the
// old bytes. `basePath` is replaced as a whole; where the file system has no second names
// the bytes are copied. Throws when neither could be done; gives the base's size.
std::uintmax_t keepWorkFileBase(const std::string& workPath, const std::string& basePath);
// For the song adder, holding `fd`, the locked work file at `workPath`: when another name is
// on it, a copy of it takes its place (the lock's holder must open the name again) and true
// is given; false when the file is the work file's alone.
bool separateWorkFile(int fd, const std::string& workPath);

}  // namespace ipoddb
