#include "outside/ipoddb/song_adder.h"

#include <taglib/aifffile.h>
#include <taglib/fileref.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/tiostream.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "outside/ipoddb/ipod_db.h"
#include "outside/ipoddb/work_file.h"
#include "platform/fs/fs.h"
#include "platform/fs/ipod_root.h"
#include "platform/memory/present_memory.h"
#include "platform/tags/song_fields.h"

namespace ipoddb {

namespace fs = std::filesystem;

namespace {

// What a file being written carries after its name until it is whole (the suite's own mark).
constexpr const char* kPartSuffix = ".mlwpart";

std::runtime_error sysError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

void writeAllAt(int fd, std::string_view bytes, off_t at, const std::string& what) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, at + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw sysError("cannot write " + what);
        done += std::size_t(n);
    }
}

// The raw value of one attribute inside a song line, without decoding.
std::string_view rawAttribute(std::string_view line, std::string_view name) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = line.find(name, from);
        if (at == std::string_view::npos) return {};
        from = at + 1;
        if (at == 0 || (line[at - 1] != ' ' && line[at - 1] != '\t')) continue;
        std::size_t p = at + name.size();
        if (p + 1 >= line.size() || line[p] != '=' || (line[p + 1] != '"' && line[p + 1] != '\''))
            continue;
        const char q = line[p + 1];
        const std::size_t end = line.find(q, p + 2);
        if (end == std::string_view::npos) return {};
        return line.substr(p + 2, end - p - 2);
    }
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The test for a song that is on the iPod already: a song of the same title (letter case
// aside) whose file on the iPod is as large as this one and holds the same sound, by the
// same artist on the same album; or the very same file. Two tracks of one disc may share
// every label and their files' size and still be two songs, so the labels never decide
// alone. Songs of one title by two bands, or on two albums, are two songs even when they
// sound alike; the same file is the same song whatever another adder wrote for a tag it
// lacks ("Unknown Artist"). Both adders copy a file as it is, but each measures time, bit
// rate and even the size it writes down its own way; the file itself is what they agree on.
struct SongIdentity {
    std::string title, artist, album;
    std::uintmax_t size = 0;
    fs::path source;
};

// A song file opened once, read-only, its bytes at hand for both the tag read and the copy:
// each further open of it cost more than its small song's copy. A file of up to kReadUpTo
// is read into memory; a larger one (a video) is mapped.
class SourceBytes {
public:
    static constexpr std::size_t kReadUpTo = std::size_t(64) << 20;
    explicit SourceBytes(const fs::path& source)
        : SourceBytes(Fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)), source) {}
    // The bytes of a file opened already; `name` tells it in a failure.
    SourceBytes(Fd fd, const fs::path& name) {
        if (fd.get() < 0) throw sysError("cannot open " + name.string());
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) throw sysError("cannot read " + name.string());
        size_ = std::size_t(st.st_size);
        if (size_ == 0) return;
        if (size_ > kReadUpTo) {
            void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
            if (p == MAP_FAILED) throw sysError("cannot read " + name.string());
            mapped_ = static_cast<const char*>(p);
            return;
        }
        read_.resize(size_);
        std::size_t done = 0;
        while (done < size_) {
            const ssize_t n = ::pread(fd.get(), read_.data() + done, size_ - done, off_t(done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw sysError("cannot read " + name.string());
            if (n == 0) break;  // it shrank meanwhile: what is there is the file
            done += std::size_t(n);
        }
        size_ = done;
    }
    SourceBytes(const SourceBytes&) = delete;
    SourceBytes& operator=(const SourceBytes&) = delete;
    ~SourceBytes() {
        if (mapped_) ::munmap(const_cast<char*>(mapped_), size_);
    }
    std::string_view bytes() const {
        return mapped_ ? std::string_view(mapped_, size_) : std::string_view(read_.data(), size_);
    }

private:
    std::vector<char> read_;
    const char* mapped_ = nullptr;
    std::size_t size_ = 0;
};

std::uint32_t bigEndian32(std::string_view b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint32_t(std::uint8_t(b[at + 3]));
}

std::uint32_t littleEndian32(std::string_view b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 |
           std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

// The parts of a song file that hold its sound, without the tags around it: an MPEG
// stream's frames after its ID3v2 tags and before an APE or ID3v1 tag at its end, a WAVE
// file's data chunk, an AIFF file's sound chunk, an MPEG-4 file's media data. A file of
// another layout, or one whose layout does not add up, is its sound whole.
std::vector<std::string_view> soundOf(std::string_view b) {
    const std::size_t n = b.size();
    // Chunks or boxes one after another from `at`: the parts named `want`.
    auto chunks = [&](std::size_t at, bool big, bool boxes, std::string_view want) {
        std::vector<std::string_view> parts;
        while (at + 8 <= n) {
            const std::string_view name = b.substr(boxes ? at + 4 : at, 4);
            std::uint64_t size =
                big ? bigEndian32(b, boxes ? at : at + 4) : littleEndian32(b, at + 4);
            std::size_t head = 8;
            if (boxes && size == 1 && at + 16 <= n) {
                size = std::uint64_t(bigEndian32(b, at + 8)) << 32 | bigEndian32(b, at + 12);
                head = 16;
            } else if (boxes && size == 0) {
                size = n - at;
            }
            if (boxes ? size < head || size > n - at : size > n - at - head) return parts;
            const std::size_t body = boxes ? std::size_t(size) - head : std::size_t(size);
            if (name == want) parts.push_back(b.substr(at + head, body));
            at += head + body + (!boxes && (body & 1) ? 1 : 0);
        }
        return parts;
    };
    std::vector<std::string_view> parts;
    if (n >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WAVE")
        parts = chunks(12, false, false, "data");
    else if (n >= 12 && b.substr(0, 4) == "FORM" &&
             (b.substr(8, 4) == "AIFF" || b.substr(8, 4) == "AIFC"))
        parts = chunks(12, true, false, "SSND");
    else if (n >= 8 && b.substr(4, 4) == "ftyp")
        parts = chunks(0, true, true, "mdat");
    if (!parts.empty()) return parts;
    std::size_t from = 0, to = n;
    while (from + 10 <= to && b.substr(from, 3) == "ID3") {
        // Its size in four bytes of seven bits each, then a footer when its flags say so.
        std::size_t size = 0;
        for (std::size_t i = 6; i < 10; ++i) size = size << 7 | (std::uint8_t(b[from + i]) & 0x7F);
        const std::size_t whole = 10 + size + ((std::uint8_t(b[from + 5]) & 0x10) ? 10 : 0);
        if (whole > to - from) break;
        from += whole;
    }
    if (to - from >= 128 && b.substr(to - 128, 3) == "TAG") to -= 128;
    if (to - from >= 32 && b.substr(to - 32, 8) == "APETAGEX") {
        // The footer's size counts the items and itself; a header before them is not counted.
        const std::size_t size = littleEndian32(b, to - 32 + 12);
        const bool header = (std::uint8_t(b[to - 32 + 23]) & 0x80) != 0;
        const std::size_t whole = size + (header ? 32 : 0);
        if (size >= 32 && whole <= to - from) to -= whole;
    }
    return {b.substr(from, to - from)};
}

// Whether the song's file on the iPod (beneath the root held, a link not followed) is the
// source's very file, or, when the labels agree, holds the same sound; false when either
// cannot be read.
bool sameSongFile(const platform::fs::HeldIpodRoot& root, const fs::path& onIpod,
                  const fs::path& source, bool labelsAgree) {
    try {
        Fd held(root.open(onIpod, O_RDONLY | O_NOFOLLOW));
        struct stat st {};
        if (held.get() < 0 || ::fstat(held.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        const SourceBytes ours(source), theirs(std::move(held), onIpod);
        if (ours.bytes() == theirs.bytes()) return true;
        return labelsAgree && soundOf(ours.bytes()) == soundOf(theirs.bytes());
    } catch (const platform::fs::IpodGone&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

// The index finds a song by its title alone; the line tells the rest.
std::uint64_t titleKey(const std::string& title) {
    std::uint64_t h = 1469598103934665603ULL;  // FNV-1a: the key is kept between runs
    for (unsigned char c : lower(title)) h = (h ^ c) * 1099511628211ULL;
    return h;
}

// What addsong keeps of the work file between runs, so that adding a song costs the same
// however many songs are there: where the songs end, the highest id, and for each song
// its title's key and where its line starts. It belongs to one state of the work file; any
// other change to the file (topc, the suite's own writer) is seen by its size, time or
// inode, and the index is made anew. Song lines never move: addsong only writes after them.
// It also keeps how many files each music folder holds, so that picking the emptiest folder
// does not list every file on the iPod for every song.
struct FolderCount {
    // The folder's modification time when it was counted: any file added to or taken from
    // it by anybody changes that time, and the folder is counted again.
    std::int64_t sec = -1, nsec = -1;
    std::uint64_t files = 0;
};
constexpr std::size_t kFolders = 100;  // F00 to F99

struct WorkFileIndex {
    std::uint64_t filesEnd = 0;  // start of the line of </files>
    unsigned long long maxId = 0;
    std::uint64_t count = 0;
    // 16 bytes a song: title key, offset of its line. Made anew from the work file, or read
    // from the index's file at the batch's first search.
    std::string entries;
    std::string added;  // the entries of the songs this run added, in the file's order
    bool fromFile = false;
    FolderCount folders[kFolders];
    // The file from filesEnd on.
    // Its pages present when mapped: filled a page at a time, a large buffer cost more in
    // page faults than the read itself.
    platform::memory::PresentBuffer store;
    std::string_view tail;
    // The part after the songs once this run put a song into a playlist: `tail` then views it.
    std::string changedTail;
    // The index's own file, opened once while the work file is locked and used for all of
    // the work on it (its head, its counts, its search, its update); -1 when there is none.
    Fd file{-1};
};

fs::path indexPath(const fs::path& workPath) {
    return workPath.string() + ".mlw-index";
}

constexpr char kIndexMagic[8] = {'M', 'L', 'W', 'I', 'D', 'X', '3', '\n'};
constexpr std::size_t kIndexHead = sizeof kIndexMagic + 8 * 8;
constexpr std::size_t kFolderBlock = kFolders * sizeof(FolderCount);
constexpr std::size_t kEntriesAt = kIndexHead + kFolderBlock;
static_assert(sizeof(FolderCount) == 24);

std::vector<std::uint64_t> fileStamp(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw sysError("cannot read the work file");
    return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(st.st_size),
            std::uint64_t(st.st_mtim.tv_sec), std::uint64_t(st.st_mtim.tv_nsec)};
}

void readRange(int fd, std::uint64_t from, std::uint64_t to, WorkFileIndex& index) {
    const auto size = static_cast<std::size_t>(to - from);
    index.store = platform::memory::PresentBuffer(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, index.store.data() + done, size - done, off_t(from + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw sysError("cannot read the work file");
        done += std::size_t(n);
    }
    index.tail = std::string_view(index.store.data(), size);
}

// The part after the songs must be the whole end of a work file: a cut-off one would lose
// its tail for good.
void checkTail(std::string_view tail, const fs::path& workPath) {
    const std::size_t rootEnd = tail.rfind("</gnuPod>");
    if (rootEnd == std::string::npos ||
        tail.find_first_not_of(" \t\r\n", rootEnd + 9) != std::string_view::npos)
        throw std::runtime_error("the work file " + workPath.string() +
                                 " is cut off; run topc first");
}

std::string indexHead(const std::vector<std::uint64_t>& stamp, const WorkFileIndex& index) {
    std::string bytes(kIndexMagic, sizeof kIndexMagic);
    const std::uint64_t head[8] = {stamp[0], stamp[1],       stamp[2],    stamp[3],
                                   stamp[4], index.filesEnd, index.maxId, index.count};
    bytes.append(reinterpret_cast<const char*>(head), sizeof head);
    return bytes;
}

// The index's head and folder counts, read at once. The head counts only when it belongs to
// the work file as it is now; the folder counts hold whatever became of the work file since,
// as each is checked against its folder's time when it is used.
bool readIndexFile(const std::vector<std::uint64_t>& stamp, WorkFileIndex& index) {
    const int in = index.file.get();
    char head[kEntriesAt];
    struct stat st {};
    if (in < 0 || ::fstat(in, &st) != 0 ||
        ::pread(in, head, sizeof head, 0) != ssize_t(sizeof head) ||
        std::memcmp(head, kIndexMagic, sizeof kIndexMagic) != 0)
        return false;
    std::memcpy(static_cast<void*>(index.folders), head + kIndexHead, kFolderBlock);
    std::uint64_t v[8];
    std::memcpy(v, head + sizeof kIndexMagic, sizeof v);
    if (!std::equal(stamp.begin(), stamp.end(), v)) return false;
    index.filesEnd = v[5];
    index.maxId = v[6];
    index.count = v[7];
    if (std::uint64_t(st.st_size) != kEntriesAt + index.count * 16 || index.filesEnd > stamp[2])
        return false;
    index.fromFile = true;
    return true;
}

std::string folderBlock(const WorkFileIndex& index) {
    return std::string(reinterpret_cast<const char*>(index.folders), kFolderBlock);
}

void addEntry(std::string& entries, std::uint64_t key, std::uint64_t offset) {
    const std::uint64_t kv[2] = {key, offset};
    entries.append(reinterpret_cast<const char*>(kv), sizeof kv);
}

// The whole work file read once: where its songs end, their ids and titles.
void scanWorkFile(int fd, const fs::path& workPath, WorkFileIndex& index) {
    FolderCount folders[kFolders];
    std::copy(std::begin(index.folders), std::end(index.folders), folders);
    Fd file = std::move(index.file);
    index = WorkFileIndex{};
    std::copy(std::begin(folders), std::end(folders), index.folders);
    index.file = std::move(file);
    const auto stamp = fileStamp(fd);
    readRange(fd, 0, stamp[2], index);
    const std::string_view text = index.tail;
    checkTail(text, workPath);
    std::size_t filesEnd = text.rfind("</files>", text.rfind("</gnuPod>"));
    if (filesEnd == std::string_view::npos)
        throw std::runtime_error("the work file " + workPath.string() + " has no song list");
    filesEnd = text.rfind('\n', filesEnd);
    filesEnd = filesEnd == std::string_view::npos ? 0 : filesEnd + 1;
    for (std::size_t at = text.find("<file ", 0); at != std::string_view::npos && at < filesEnd;
         at = text.find("<file ", at + 6)) {
        const std::size_t eol = std::min(text.find('\n', at), filesEnd);
        const std::string_view line = text.substr(at, eol - at);
        const unsigned long long id =
            std::strtoull(std::string(rawAttribute(line, "id")).c_str(), nullptr, 10);
        index.maxId = std::max(index.maxId, id);
        addEntry(index.entries, titleKey(decodeValue(rawAttribute(line, "title"))), at);
        ++index.count;
    }
    index.filesEnd = filesEnd;
    index.tail = text.substr(filesEnd);
}

void loadIndex(int fd, const fs::path& workPath, WorkFileIndex& index) {
    const auto stamp = fileStamp(fd);
    index.file = Fd(::open(indexPath(workPath).c_str(), O_RDWR | O_CLOEXEC));
    if (readIndexFile(stamp, index)) {
        readRange(fd, index.filesEnd, stamp[2], index);
        const std::size_t eol = index.tail.find('\n');
        if (index.tail.substr(0, eol).find("</files>") != std::string_view::npos) {
            checkTail(index.tail, workPath);
            return;
        }
    }
    scanWorkFile(fd, workPath, index);
}

// The new songs' entries go at the end of the index and its head is written last: a run
// that stops between the two leaves a head that no longer fits the work file, and the next
// run makes the index anew.
void saveIndex(int fd, const fs::path& workPath, const WorkFileIndex& index) {
    try {
        const std::string head = indexHead(fileStamp(fd), index);
        if (index.fromFile && index.file.get() >= 0) {
            const int out = index.file.get();
            if (!index.added.empty())
                writeAllAt(out, index.added,
                           off_t(kEntriesAt + (index.count - index.added.size() / 16) * 16),
                           "the index");
            writeAllAt(out, folderBlock(index), kIndexHead, "the index");
            writeAllAt(out, head, 0, "the index");
            return;
        }
        writeFileAtomically(indexPath(workPath).string(),
                            head + folderBlock(index) + index.entries + index.added, false);
    } catch (const std::exception&) {
        // Only a shortcut: without it the next run reads the work file once more.
    }
}

// The song's line at `offset`, read up to its end.
std::string lineAt(int fd, std::uint64_t offset) {
    std::string line;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, off_t(offset + line.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return line;
        const auto* nl = static_cast<const char*>(std::memchr(buf, '\n', std::size_t(n)));
        line.append(buf, nl ? std::size_t(nl - buf) : std::size_t(n));
        if (nl) return line;
    }
}

// The id of the song at `offset` when it is this song already on the iPod, or "".
std::string sameSong(int fd, std::uint64_t offset, const SongIdentity& song,
                     const platform::fs::HeldIpodRoot& root) {
    const std::string line = lineAt(fd, offset);
    auto same = [&](const char* name, const std::string& value) {
        return lower(decodeValue(rawAttribute(line, name))) == lower(value);
    };
    if (!same("title", song.title)) return {};
    std::vector<std::string> parts;
    const std::string path = decodeValue(rawAttribute(line, "path"));
    for (std::size_t p = 0; p < path.size();) {
        const std::size_t q = std::min(path.find(':', p), path.size());
        if (q > p) parts.push_back(path.substr(p, q - p));
        p = q + 1;
    }
    if (parts.empty()) return {};
    const fs::path onIpod = platform::fs::resolveCaseInsensitive(root.mountpoint(), parts);
    struct stat st {};
    if (!root.stat(onIpod, st) || !S_ISREG(st.st_mode) || std::uintmax_t(st.st_size) != song.size)
        return {};
    if (sameSongFile(root, onIpod, song.source,
                     same("artist", song.artist) && same("album", song.album)))
        return std::string(rawAttribute(line, "id"));
    return {};
}

// The id of this song when it is on the iPod already, or "".
std::string findOnIpod(int fd, WorkFileIndex& index, const SongIdentity& song,
                       const platform::fs::HeldIpodRoot& root) {
    const std::uint64_t key = titleKey(song.title);
    auto search = [&](std::string_view entries) -> std::string {
        for (std::size_t at = 0; at + 16 <= entries.size(); at += 16) {
            std::uint64_t kv[2];
            std::memcpy(kv, entries.data() + at, sizeof kv);
            if (kv[0] != key) continue;
            if (std::string id = sameSong(fd, kv[1], song, root); !id.empty()) return id;
        }
        return {};
    };
    if (!index.fromFile) {
        if (std::string id = search(index.entries); !id.empty()) return id;
        return search(index.added);
    }
    // The index's file holds the entries up to this run's, which are still in memory. They
    // are read once for the whole batch: read for each of its songs, twice, they cost a large
    // iPod more than the songs' copies.
    if (index.entries.empty() && index.count > index.added.size() / 16) {
        const Fd& in = index.file;
        if (in.get() < 0) throw sysError("cannot read the index of the work file");
        const std::size_t inFile = std::size_t(index.count - index.added.size() / 16) * 16;
        std::string entries(inFile, '\0');
        for (std::size_t done = 0; done < inFile;) {
            const ssize_t n =
                ::pread(in.get(), entries.data() + done, inFile - done, off_t(kEntriesAt + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw sysError("cannot read the index of the work file");
            done += std::size_t(n);
        }
        index.entries = std::move(entries);
    }
    if (std::string id = search(index.entries); !id.empty()) return id;
    return search(index.added);
}

// Where the song's add line goes into the part after the songs, and what goes there: the
// line itself at the end of the playlist of that name, or a new playlist at the end.
struct Insertion {
    std::size_t at = 0;
    std::string text;
};

Insertion addToPlaylist(std::string_view tail, const std::string& playlist, const std::string& id,
                        bool podcast) {
    const std::string addLine = "   <add id=\"" + id + "\" />\n";
    for (std::size_t at = tail.find("<playlist "); at != std::string_view::npos;
         at = tail.find("<playlist ", at + 10)) {
        const std::size_t eol = tail.find('\n', at);
        const std::string_view line =
            tail.substr(at, (eol == std::string_view::npos ? tail.size() : eol) - at);
        if (decodeValue(rawAttribute(line, "name")) != playlist) continue;
        const std::size_t close = tail.find("</playlist>", at);
        if (close == std::string_view::npos) break;
        return {tail.rfind('\n', close) + 1, addLine};
    }
    Attributes pa = {{"name", playlist},
                     {"plid", std::to_string(std::random_device{}() % 99999 + 1)}};
    if (podcast) pa.emplace_back("podcast", "1");
    return {tail.rfind("</gnuPod>"),
            "\n " + elementLine("playlist", pa, true) + "\n" + addLine + " </playlist>\n"};
}

// The work file from `at` on becomes `fresh`. The room is taken first, so a full disk
// stops the change before any byte of the file is touched; a write that fails all the same
// puts the old end back.
void replaceTail(int fd, std::uint64_t at, std::string_view old,
                 const std::vector<std::string_view>& fresh) {
    std::size_t freshSize = 0;
    for (std::string_view piece : fresh) freshSize += piece.size();
    const off_t oldEnd = off_t(at + old.size());
    const off_t newEnd = off_t(at + freshSize);
    if (newEnd > oldEnd && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, oldEnd, newEnd - oldEnd) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        throw sysError("cannot write the work file");
    try {
        off_t to = off_t(at);
        for (std::string_view piece : fresh) {
            writeAllAt(fd, piece, to, "the work file");
            to += off_t(piece.size());
        }
        // Not waited onto the disk: topc makes the work file anew at every start, so a
        // power cut costs nothing that waiting would save.
        if (newEnd < oldEnd && ::ftruncate(fd, newEnd) != 0)
            throw sysError("cannot write the work file");
    } catch (...) {
        const int why = errno;
        try {
            writeAllAt(fd, old, off_t(at), "the work file");
        } catch (const std::exception&) {
            // The disk that refused the new bytes refuses the old; the first error is told.
        }
        if (::ftruncate(fd, oldEnd) != 0) {
            // Nothing more can be done; the error that brought us here is reported.
        }
        errno = why;
        throw;
    }
}

// What the song's file tells about it.
struct SongTags {
    std::string title, artist, album, genre, comment, composer;
    unsigned track = 0, tracks = 0, disc = 0, discs = 0, year = 0;
    int bitrate = 0, milliseconds = 0, sampleRate = 44100;
    std::uintmax_t filesize = 0;
};

// "3/12" as 3 and 12.
std::pair<unsigned, unsigned> numberOf(const TagLib::PropertyMap& props, const char* key) {
    auto it = props.find(key);
    if (it == props.end() || it->second.isEmpty()) return {0, 0};
    const std::string v = it->second.front().to8Bit(true);
    unsigned n = 0, of = 0;
    std::sscanf(v.c_str(), "%u/%u", &n, &of);
    return {n, of};
}

// The file must be one the iPod plays: its kind by its name ...
void checkPlayableKind(const std::string& ext, const std::string& shown) {
    struct Kind {
        const char* ext;
        const char* what;
    };
    static const Kind kCannot[] = {{".flac", "FLAC"},   {".ogg", "Ogg"}, {".oga", "Ogg"},
                                   {".opus", "Opus"},   {".wma", "WMA"}, {".ape", "APE"},
                                   {".mpc", "Musepack"}};
    for (const Kind& k : kCannot)
        if (ext == k.ext)
            throw std::runtime_error(std::string("the iPod cannot play ") + k.what +
                                     " files; not added: " + shown);
    static const char* const kCan[] = {".mp3", ".m4a", ".m4b", ".m4p", ".mp4",
                                       ".m4v", ".mov", ".wav", ".aif", ".aiff"};
    if (std::find_if(std::begin(kCan), std::end(kCan), [&](const char* e) { return ext == e; }) ==
        std::end(kCan))
        throw std::runtime_error("the iPod cannot play files of the kind " +
                                 (ext.empty() ? std::string("without an extension") : ext) +
                                 "; not added: " + shown);
}

// The song's bytes as TagLib reads a file, never written: TagLib opens a file by its name
// for reading and writing, and the tag read needs neither the second open nor the writing.
class ReadOnlyStream : public TagLib::IOStream {
public:
    ReadOnlyStream(const fs::path& name, std::string_view bytes)
        : name_(name.string()), bytes_(bytes) {}
    TagLib::FileName name() const override { return name_.c_str(); }
    TagLib::ByteVector readBlock(unsigned long length) override {
        const std::size_t at = std::min(pos_, bytes_.size());
        const std::size_t n = std::min<std::size_t>(length, bytes_.size() - at);
        pos_ = at + n;
        return TagLib::ByteVector(bytes_.data() + at, static_cast<unsigned int>(n));
    }
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return true; }
    void seek(long offset, Position p = Beginning) override {
        const long base = p == Beginning ? 0 : p == Current ? long(pos_) : long(bytes_.size());
        if (base + offset >= 0) pos_ = std::size_t(base + offset);
    }
    long tell() const override { return long(pos_); }
    long length() override { return long(bytes_.size()); }
    void truncate(long) override {}

private:
    std::string name_;
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

// ... and the content of that kind, read from the file's bytes.
SongTags readPlayableFile(const fs::path& source, std::string_view bytes, const std::string& ext,
                          const std::string& shown) {
    SongTags t;
    t.filesize = bytes.size();
    if (t.filesize == 0) throw std::runtime_error("the file is empty; not added: " + shown);

    ReadOnlyStream stream(source, bytes);
    TagLib::FileRef ref(&stream, true, TagLib::AudioProperties::Average);
    const TagLib::File* file = ref.file();
    bool right = false;
    if (file) {
        if (ext == ".mp3")
            right = dynamic_cast<const TagLib::MPEG::File*>(file) != nullptr;
        else if (ext == ".wav")
            right = dynamic_cast<const TagLib::RIFF::WAV::File*>(file) != nullptr;
        else if (ext == ".aif" || ext == ".aiff")
            right = dynamic_cast<const TagLib::RIFF::AIFF::File*>(file) != nullptr;
        else
            right = dynamic_cast<const TagLib::MP4::File*>(file) != nullptr;
    }
    const auto* props = right && file->isValid() ? ref.audioProperties() : nullptr;
    if (!props || props->lengthInMilliseconds() <= 0 || props->sampleRate() <= 0)
        throw std::runtime_error(
            "not a " + ext.substr(1) +
            " file the iPod can play (no sound found in it); not added: " + shown);
    t.bitrate = std::max(0, props->bitrate());
    t.milliseconds = props->lengthInMilliseconds();
    // TagLib takes an MP3's length from its first frame header, which may lie about the
    // rest, and its rate is an average over the file with its tag: the frames tell how long
    // the song plays and at what rate, as the import list shows them.
    if (ext == ".mp3") {
        if (const auto stream = platform::tags::mpegStream(bytes);
            stream && stream->milliseconds > 0) {
            t.milliseconds =
                static_cast<int>(std::min<std::int64_t>(stream->milliseconds, 0x7FFFFFFF));
            t.bitrate = stream->kbps;
        }
    }
    t.sampleRate = props->sampleRate();
    if (const TagLib::Tag* tag = ref.tag()) {
        auto text = [](const TagLib::String& s) { return s.to8Bit(true); };
        t.title = text(tag->title());
        t.artist = text(tag->artist());
        t.album = text(tag->album());
        t.genre = text(tag->genre());
        t.comment = text(tag->comment());
        t.year = tag->year();
        t.track = tag->track();
    }
    const TagLib::PropertyMap all = ref.file()->properties();
    if (auto c = all.find("COMPOSER"); c != all.end() && !c->second.isEmpty())
        t.composer = c->second.front().to8Bit(true);
    const auto [track, tracks] = numberOf(all, "TRACKNUMBER");
    if (track) t.track = track;
    t.tracks = tracks;
    std::tie(t.disc, t.discs) = numberOf(all, "DISCNUMBER");
    return t;
}

fs::path resolveSource(const std::string& source) {
    fs::path native;
    const auto parts = platform::fs::splitWindowsPath(source);
    if (parts.drive != 0 || parts.unc) {
        auto n = platform::fs::toNative(source);
        if (!n) throw std::runtime_error("cannot find the file " + source);
        native = *n;
    } else {
        // A native path, absolute or from where the tool was started.
        std::error_code ec;
        native = fs::absolute(source, ec);
        if (ec) throw std::runtime_error("cannot find the file " + source);
    }
    std::error_code ec;
    const fs::file_status status = fs::status(native, ec);
    if (status.type() == fs::file_type::regular) return native;
    // The reason names what stands there: a user who gave a pipe or a folder is not told
    // that nothing is there.
    switch (status.type()) {
        case fs::file_type::not_found:
            throw std::runtime_error("the file " + source + " does not exist");
        case fs::file_type::directory:
            throw std::runtime_error(source + " is a folder, not a song file");
        case fs::file_type::fifo:
            throw std::runtime_error(source + " is a pipe, not a song file");
        case fs::file_type::none:
            throw std::runtime_error("the file " + source + " cannot be read: " + ec.message());
        default:
            throw std::runtime_error(source + " is not a plain file (a device or a socket)");
    }
}

// The folder's time, as the folder counts keep it; false when it cannot be read.
bool folderTime(const platform::fs::HeldIpodRoot& root, const fs::path& folder, FolderCount& c) {
    struct stat st {};
    if (!root.stat(folder, st) || !S_ISDIR(st.st_mode)) return false;
    c.sec = st.st_mtim.tv_sec;
    c.nsec = st.st_mtim.tv_nsec;
    return true;
}

// The music folder with the fewest files. A folder is listed only when its time says it
// changed since it was last counted; the times come with the music folder's own list, read
// beside each name, not by a walk from the iPod's root for each folder (one walk a folder,
// for every song, cost more than the song's copy).
// The folders are made only on the iPod found at start (the song's hold on its root, checked
// once, works beneath the folder held): an iPod unmounted meanwhile leaves an empty mount
// folder under its name, and songs made there would land on the computer's own disk.
// The music folder's list as this adder last read it. A run adds many songs, and listing the
// music folder and reading each of its folders' times for every song cost more than the
// song's copy. The list holds while the music folder's own time stands (a folder made or
// removed there moves it); each folder's count is the index's, which this adder keeps up to
// date as its songs land (countInFolder). A change others make inside a folder meanwhile is
// seen by the next run, which lists the folders anew.
struct MusicListing {
    fs::path mountpoint, music;
    platform::fs::RootIdentity identity;
    std::int64_t sec = -1, nsec = -1;
    std::vector<platform::fs::IpodRoot::Entry> folders;
};

MusicListing& musicListing() {
    static MusicListing listing;
    return listing;
}

fs::path pickMusicFolder(const platform::fs::HeldIpodRoot& root, WorkFileIndex& index) {
    MusicListing& listing = musicListing();
    const bool same = listing.sec >= 0 && listing.mountpoint == root.mountpoint() &&
                      listing.identity == root.ipod().identity();
    const fs::path music =
        same ? listing.music
             : platform::fs::resolveCaseInsensitive(root.mountpoint(), {"iPod_Control", "Music"});
    struct stat st {};
    const bool kept = same && root.stat(music, st) && S_ISDIR(st.st_mode) &&
                      st.st_mtim.tv_sec == listing.sec && st.st_mtim.tv_nsec == listing.nsec;
    if (!kept) {
        listing = MusicListing{};
        auto entries = root.list(music, true);
        if (!entries) {
            if (errno != ENOENT || !root.makeFolder(music))
                throw sysError("cannot open the music folder " + music.string());
            entries.emplace();
        }
        for (auto& entry : *entries) {
            const std::string& name = entry.name;
            if (entry.folder && name.size() == 3 && (name[0] == 'F' || name[0] == 'f') &&
                std::isdigit(static_cast<unsigned char>(name[1])) &&
                std::isdigit(static_cast<unsigned char>(name[2])) && entry.sec >= 0)
                listing.folders.push_back(std::move(entry));
        }
        // The time is taken after the list: a folder made between the two is listed next time.
        if (root.stat(music, st) && S_ISDIR(st.st_mode)) {
            listing.mountpoint = root.mountpoint();
            listing.identity = root.ipod().identity();
            listing.music = music;
            listing.sec = st.st_mtim.tv_sec;
            listing.nsec = st.st_mtim.tv_nsec;
        }
    }
    fs::path best;
    std::size_t bestCount = SIZE_MAX;
    for (const auto& entry : listing.folders) {
        const std::string& name = entry.name;
        const fs::path folder = music / name;
        FolderCount& count = index.folders[std::size_t((name[1] - '0') * 10 + (name[2] - '0'))];
        // Listed just now, each folder's time is checked against its count; from the list
        // kept, a count the index lost (its file could not be written) is made again.
        FolderCount now;
        if (!kept) {
            now.sec = entry.sec;
            now.nsec = entry.nsec;
        } else if (count.sec < 0 && !folderTime(root, folder, now)) {
            continue;
        }
        if (!kept ? (count.sec != now.sec || count.nsec != now.nsec) : count.sec < 0) {
            const auto files = root.list(folder);
            if (!files) continue;
            now.files = decltype(now.files)(files->size());
            count = now;
        }
        const std::size_t files = std::size_t(count.files);
        if (files < bestCount || (files == bestCount && name < best.filename().string())) {
            best = folder;
            bestCount = files;
        }
    }
    if (best.empty()) {
        best = music / "F00";
        if (!root.makeFolder(best) && errno != EEXIST)
            throw sysError("cannot create the music folder " + best.string());
    }
    return best;
}

// Removes what this adder made when the work stops, from the iPod held: an iPod swapped
// meanwhile loses it too. What cannot go now (an emptied iPod's folder put back later) is
// removed at the next session's start.
void discard(const platform::fs::HeldIpodRoot& root, const fs::path& file) noexcept {
    try {
        root.remove(file);
    } catch (const std::exception&) {
        // Said above: what cannot go now goes at the next session's start.
    }
}

// The work of one song on its hold. A call that failed on an iPod gone meanwhile is told as
// the iPod gone, as it is the end of the whole import, not of this song alone.
template <class Work>
auto onHeldIpod(const platform::fs::HeldIpodRoot& root, Work work) {
    try {
        return work();
    } catch (const platform::fs::IpodGone&) {
        throw;
    } catch (const std::exception&) {
        if (!root.present()) root.ipod().check();
        throw;
    }
}

// Keeps a music folder's file count up to date after this adder changed the folder, without
// listing it: `added` files more, at the folder's new time. A folder that others changed
// meanwhile shows that by its time and is counted anew next time.
void countInFolder(const platform::fs::HeldIpodRoot& root, const fs::path& folder,
                   WorkFileIndex& index, int added) {
    const std::string name = folder.filename().string();
    if (name.size() != 3 || !std::isdigit(static_cast<unsigned char>(name[1])) ||
        !std::isdigit(static_cast<unsigned char>(name[2])))
        return;
    FolderCount& kept = index.folders[std::size_t((name[1] - '0') * 10 + (name[2] - '0'))];
    FolderCount now;
    if (kept.sec >= 0 && folderTime(root, folder, now)) {
        now.files = kept.files + added;
        kept = now;
    }
}

// Copies the file under a new name of its own in the folder. It is written beside, under the
// name with ".mlwpart" after it, and renamed once whole (namePart): an adder killed halfway
// leaves no cut song under a song's name (the clean-up never offers a part file). The part
// name is claimed with an exclusive create, so two adders never write the same file; a final
// name taken meanwhile is checked once the part is ours, and again when it is named.
// The part's writing to the disk is started here and waited for when it is named, so that
// songs copied one after another reach the disk together rather than one wait each.
// The part stays open, locked, until it is named: a session starting meanwhile sees it is
// being written and leaves it alone.
struct Part {
    fs::path part, target;
    Fd out{-1};
    // settleCopies waited for it: 0 not yet, 1 whole on the disk, else minus the errno it
    // failed with. A failed wait is not asked again, as a second fsync may answer for the first.
    int settled = 0;
};

bool taken(const platform::fs::HeldIpodRoot& root, const fs::path& file) {
    struct stat st {};
    return root.stat(file, st) || errno != ENOENT;
}

Part writePart(const platform::fs::HeldIpodRoot& root, const fs::path& source,
               std::string_view bytes, const fs::path& folder) {
    std::string ext = lower(source.extension().string());
    if (ext.size() > 5 ||
        ext.find_first_not_of(".abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos)
        ext.clear();
    const std::string stem = safeFileName(source.stem().string(), 24);
    for (int n = 0; n < 10000; ++n) {
        const fs::path target = folder / ("mlw_" + stem + (n ? "_" + std::to_string(n) : "") + ext);
        fs::path part = target;
        part += kPartSuffix;
        if (taken(root, target)) continue;
        Fd out(root.open(part, O_WRONLY | O_CREAT | O_EXCL, 0644));
        if (out.get() < 0) {
            if (errno == EEXIST) continue;
            throw sysError("cannot create " + part.string());
        }
        platform::fs::holdPart(out.get());
        // An adder that renamed its part to this name just before ours was created.
        if (taken(root, target)) {
            discard(root, part);
            continue;
        }
        try {
            writeAllAt(out.get(), bytes, 0, part.string());
            // Only a start: where the file system cannot, namePart's fsync does all of it.
            ::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        } catch (...) {
            discard(root, part);
            throw;
        }
        return {part, target, std::move(out)};
    }
    throw std::runtime_error("no free file name in " + folder.string());
}

// Waits until the part is whole on the disk and gives it its name; on failure the part is
// gone. A name another adder took meanwhile sends the part to the next free one.
fs::path namePart(const platform::fs::HeldIpodRoot& root, Part p) {
    try {
        if (p.settled < 0) errno = -p.settled;
        if (p.out.get() < 0 || p.settled < 0 || (p.settled == 0 && ::fsync(p.out.get()) != 0))
            throw sysError("cannot write " + p.part.string());
        const std::string stem = p.target.stem().string(), ext = p.target.extension().string();
        for (int n = 1; taken(root, p.target); ++n) {
            if (n >= 10000)
                throw std::runtime_error("no free file name in " + p.target.parent_path().string());
            p.target = p.target.parent_path() / (stem + "_" + std::to_string(n) + ext);
        }
        if (!root.rename(p.part, p.target)) throw sysError("cannot name " + p.target.string());
    } catch (...) {
        discard(root, p.part);
        throw;
    }
    return p.target;
}

// The file's path is made below the mountpoint, and the hold on the root never follows a
// link: the path as written is the file's, with no link to resolve.
std::string ipodPathOf(const fs::path& file, const fs::path& mountpoint) {
    std::string rel = file.lexically_relative(mountpoint).generic_string();
    std::replace(rel.begin(), rel.end(), '/', ':');
    return ":" + rel;
}

std::string kindOf(const std::string& ext) {
    if (ext == ".mp3") return "MPEG audio file";
    if (ext == ".m4a" || ext == ".aac" || ext == ".m4b") return "AAC audio file";
    if (ext == ".m4p") return "Protected AAC audio file";
    if (ext == ".wav") return "WAV audio file";
    if (ext == ".aif" || ext == ".aiff") return "AIFF audio file";
    if (ext == ".mp4" || ext == ".m4v" || ext == ".mov") return "MPEG-4 video file";
    return "Audio file";
}

bool isVideo(const std::string& ext) {
    return ext == ".mp4" || ext == ".m4v" || ext == ".mov";
}

}  // namespace

namespace {

// The work file opened for this adder alone (one adder at a time reads or changes it), with
// its index. An index that had to be made from the whole file is kept at once: the songs of
// a batch are each looked up before the first is written, and each would read it all again.
// The work file open and locked. The extraction replaces the file whole while it holds the
// lock of the file under the name, so a lock won after waiting may be one of a file no
// longer there: a song written into it would be lost. The name is opened again until the
// file locked is the one it names. The adder changes the file in place, so a file that
// another program keeps under a second name, as the database it measures its edits from,
// is first given a copy of its own under the work file's name, and that is what is changed.
int lockWorkFile(const fs::path& workPath) {
    for (;;) {
        Fd fd(::open(workPath.c_str(), O_RDWR | O_CLOEXEC));
        if (fd.get() < 0) throw sysError("cannot open the work file " + workPath.string());
        while (::flock(fd.get(), LOCK_EX) != 0)
            if (errno != EINTR) throw sysError("cannot lock the work file");
        struct stat held {};
        struct stat named {};
        if (::fstat(fd.get(), &held) != 0) throw sysError("cannot read the work file");
        if (::stat(workPath.c_str(), &named) != 0) {
            if (errno == ENOENT) continue;
            throw sysError("cannot read the work file");
        }
        if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) continue;
        if (separateWorkFile(fd.get(), workPath.string())) continue;
        return fd.release();
    }
}

class LockedWorkFile {
public:
    LockedWorkFile(const fs::path& workPath, WorkFileIndex& index) : fd_(lockWorkFile(workPath)) {
        loadIndex(fd_.get(), workPath, index);
        if (!index.fromFile) saveIndex(fd_.get(), workPath, index);
    }
    int fd() const { return fd_.get(); }

private:
    Fd fd_;
};

}  // namespace

// A song of the batch, from its file's read to its line.
struct SongBatch::Song {
    AddRequest req;
    fs::path source;
    std::string ext, title, artist, album;  // as the song's line will have them
    SongTags tags;
    std::optional<Part> part;
    bool committed = false;

    SongIdentity identity() const { return {title, artist, album, tags.filesize, source}; }
};

// One hold on the iPod's root and one lock of the work file, with its index read once, for
// every song of the batch: taken when its first song needs them, given up when it ends, the
// index written back then.
struct SongBatch::State {
    explicit State(const IpodDrive& d) : drive(d) {}
    const IpodDrive& drive;
    std::optional<platform::fs::HeldIpodRoot> root;
    fs::path workPath;
    WorkFileIndex index;
    std::optional<LockedWorkFile> work;
    std::vector<Song> songs;

    const platform::fs::HeldIpodRoot& heldRoot() {
        if (!root) root.emplace(drive.root);
        return *root;
    }
    int workFile() {
        if (!work) {
            workPath = workFilePath(drive.letter);
            work.emplace(workPath, index);
        }
        return work->fd();
    }
};

SongBatch::SongBatch(const IpodDrive& drive) : s_(std::make_unique<State>(drive)) {}

SongBatch::~SongBatch() {
    State& b = *s_;
    if (b.root)
        for (Song& song : b.songs)
            if (song.part) discard(*b.root, song.part->part);
    // Before the lock goes: the next holder finds an index that fits the file it locks.
    if (b.work) saveIndex(b.work->fd(), b.workPath, b.index);
}

std::size_t SongBatch::prepare(const AddRequest& req) {
    State& b = *s_;
    Song p;
    p.req = req;
    const fs::path source = resolveSource(req.source);
    p.source = source;
    p.ext = lower(source.extension().string());
    // Nanos of the classes that iPodModel.txt names "nano" play no video.
    if (isVideo(p.ext) && readModelClass() == "nano")
        throw std::runtime_error("this iPod model plays no video: " + req.source);
    checkPlayableKind(p.ext, req.source);
    const SourceBytes file(source);
    p.tags = readPlayableFile(source, file.bytes(), p.ext, req.source);
    p.title = req.title ? *req.title : p.tags.title;
    if (p.title.empty()) p.title = source.stem().string();
    p.album = req.album ? *req.album : p.tags.album;
    p.artist = req.artist ? *req.artist : p.tags.artist;

    const platform::fs::HeldIpodRoot& root = b.heldRoot();
    onHeldIpod(root, [&] {
        const int wfd = b.workFile();
        // A song on the iPod already is not copied; commit asks again, for the songs of the
        // batch committed before it.
        if (!req.allowDuplicate && !findOnIpod(wfd, b.index, p.identity(), root).empty()) return;
        const fs::path folder = pickMusicFolder(root, b.index);
        p.part = writePart(root, source, file.bytes(), folder);
        // Counted with the part, so the songs prepared after it spread over the folders and
        // no folder is listed again for a file this adder made.
        countInFolder(root, folder, b.index, 1);
    });
    b.songs.push_back(std::move(p));
    return b.songs.size() - 1;
}

void SongBatch::settle() {
    std::vector<Part*> parts;
    for (Song& song : s_->songs)
        if (song.part && song.part->out.get() >= 0 && song.part->settled == 0)
            parts.push_back(&*song.part);
    if (parts.size() < 2) return;
    // The iPod's file system at once: one wait for the disk, which reports any copy it could
    // not write.
    const int r = ::syncfs(parts.front()->out.get()) == 0 ? 1 : -errno;
    for (Part* p : parts) p->settled = r;
}

AddResult SongBatch::commit(std::size_t song) {
    State& b = *s_;
    Song& p = b.songs.at(song);
    if (p.committed) throw std::logic_error("a song of the batch committed twice");
    p.committed = true;
    const platform::fs::HeldIpodRoot& root = b.heldRoot();
    return onHeldIpod(root, [&] {
        const AddRequest& req = p.req;
        const int wfd = b.workFile();
        WorkFileIndex& index = b.index;
        AddResult result;
        std::string songLine;
        fs::path copied;
        const std::string existing =
            req.allowDuplicate ? std::string() : findOnIpod(wfd, index, p.identity(), root);
        if (existing.empty()) {
            // A song found on the iPod when prepared may have gone since: it is copied now.
            const bool copiedNow = !p.part;
            if (copiedNow) {
                const SourceBytes file(p.source);
                p.part = writePart(root, p.source, file.bytes(), pickMusicFolder(root, index));
            }
            Part part = *std::exchange(p.part, std::nullopt);
            const fs::path folder = part.target.parent_path();
            copied = namePart(root, std::move(part));
            // The song was named on the iPod held. An iPod unmounted or swapped since the hold
            // was taken may have taken it with it, or keep it where the user no longer sees it:
            // the song is then not told as added, and its file goes with the work.
            if (!root.present()) {
                discard(root, copied);
                root.ipod().check();
                throw platform::fs::IpodGone();
            }
            // Naming adds no file to the folder; a part prepared earlier was counted then.
            countInFolder(root, folder, index, copiedNow ? 1 : 0);
            result.copied = true;
            result.id = std::to_string(index.maxId + 1);
            result.ipodPath = ipodPathOf(copied, root.mountpoint());
            const SongTags& tags = p.tags;
            Attributes a = {{"addtime", std::to_string(static_cast<long long>(std::time(nullptr)) +
                                                       kMacEpochOffset)},
                            {"album", p.album},
                            {"artist", p.artist},
                            {"bitrate", std::to_string(tags.bitrate)},
                            {"cdnum", std::to_string(tags.disc)},
                            {"cds", std::to_string(tags.discs)},
                            {"comment", tags.comment},
                            {"composer", tags.composer},
                            {"fdesc", kindOf(p.ext)},
                            {"filesize", std::to_string(tags.filesize)},
                            {"genre", req.genre ? *req.genre : tags.genre},
                            {"id", result.id},
                            {"mediatype", isVideo(p.ext) ? (req.podcast ? "6" : "2")
                                                         : (req.podcast ? "4" : "1")},
                            {"path", result.ipodPath},
                            {"playcount", "0"},
                            {"rating", "0"},
                            {"songnum", std::to_string(req.track ? *req.track : tags.track)},
                            {"songs", std::to_string(tags.tracks)},
                            {"srate", std::to_string(tags.sampleRate)},
                            {"time", std::to_string(tags.milliseconds)},
                            {"title", p.title},
                            {"volume", "0"},
                            {"year", std::to_string(req.year ? *req.year : tags.year)}};
            if (req.podcast) {
                a.emplace_back("podcast", "1");
                a.emplace_back("shuffleskip", "1");
                a.emplace_back("bookmarkable", "1");
            }
            songLine = "  " + elementLine("file", std::move(a)) + "\n";
        } else {
            result.id = existing;
            if (p.part) discard(root, std::exchange(p.part, std::nullopt)->part);
        }

        // Only the part after the songs is written again: the new song line, then the playlists
        // with the song added where asked.
        std::string playlist = req.playlist;
        if (playlist.empty() && req.podcast) playlist = p.album.empty() ? "Podcasts" : p.album;
        Insertion ins;
        if (!playlist.empty()) ins = addToPlaylist(index.tail, playlist, result.id, req.podcast);
        try {
            if (!songLine.empty() || !ins.text.empty())
                replaceTail(
                    wfd, index.filesEnd, index.tail,
                    {songLine, index.tail.substr(0, ins.at), ins.text, index.tail.substr(ins.at)});
        } catch (...) {
            if (!copied.empty()) discard(root, copied);
            throw;
        }
        if (result.copied) {
            index.maxId += 1;
            ++index.count;
            addEntry(index.added, titleKey(p.title),
                     index.filesEnd + 2);  // after the line's indent
        }
        index.filesEnd += songLine.size();
        // The part after the songs as the file now holds it, for the batch's later songs.
        if (!ins.text.empty()) {
            std::string tail;
            tail.reserve(index.tail.size() + ins.text.size());
            tail.append(index.tail.substr(0, ins.at))
                .append(ins.text)
                .append(index.tail.substr(ins.at));
            index.changedTail = std::move(tail);
            index.tail = index.changedTail;
        }
        return result;
    });
}

AddResult addSong(const IpodDrive& drive, const AddRequest& req) {
    SongBatch batch(drive);
    return batch.commit(batch.prepare(req));
}

}  // namespace ipoddb
