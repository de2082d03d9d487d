#include "outside/ipoddb/song_adder.h"

#include <taglib/aifffile.h>
#include <taglib/fileref.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "outside/ipoddb/ipod_db.h"
#include "outside/ipoddb/work_file.h"
#include "platform/fs/fs.h"

namespace ipoddb {

namespace fs = std::filesystem;

namespace {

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
    int get() const { return fd_; }

private:
    int fd_;
};

std::string readAllFd(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw sysError("cannot read the work file");
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pread(fd, text.data() + done, text.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw sysError("cannot read the work file");
        done += std::size_t(n);
    }
    return text;
}

void writeAllAt(int fd, std::string_view bytes, off_t at) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, at + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw sysError("cannot write");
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

// The test for a song that is on the iPod already. It holds only what every adder writes
// alike (the title, and the size of the file, which is copied as it is), so that a song is
// found whoever put it there; time and bit rate are measured differently by each.
std::uint64_t duplicateKey(const std::string& title, std::uintmax_t filesize) {
    const std::string text = lower(title) + "/" + std::to_string(filesize);
    std::uint64_t h = 1469598103934665603ULL;  // FNV-1a: the key is kept between runs
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
    return h;
}

// What addsong keeps of the work file between runs, so that adding a song costs the same
// however many songs are there: where the songs end, the highest id, and the duplicate
// keys. It belongs to one state of the work file; any other change to the file (topc,
// the suite's own writer) is seen by its size, time or inode, and the index is made anew.
struct WorkFileIndex {
    std::uint64_t filesEnd = 0;  // start of the line of </files>
    unsigned long long maxId = 0;
    std::unordered_map<std::uint64_t, unsigned long long> keys;
    std::string tail;  // the file from filesEnd on
};

fs::path indexPath(const fs::path& workPath) {
    return workPath.string() + ".mlw-index";
}

constexpr char kIndexMagic[8] = {'M', 'L', 'W', 'I', 'D', 'X', '1', '\n'};

std::vector<std::uint64_t> fileStamp(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw sysError("cannot read the work file");
    return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(st.st_size),
            std::uint64_t(st.st_mtim.tv_sec), std::uint64_t(st.st_mtim.tv_nsec)};
}

std::string readRange(int fd, std::uint64_t from, std::uint64_t to) {
    std::string text(static_cast<std::size_t>(to - from), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pread(fd, text.data() + done, text.size() - done, off_t(from + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw sysError("cannot read the work file");
        done += std::size_t(n);
    }
    return text;
}

// The part after the songs must be the whole end of a work file: a cut-off one would lose
// its tail for good.
void checkTail(const std::string& tail, const fs::path& workPath) {
    const std::size_t rootEnd = tail.rfind("</gnuPod>");
    if (rootEnd == std::string::npos ||
        tail.find_first_not_of(" \t\r\n", rootEnd + 9) != std::string::npos)
        throw std::runtime_error("the work file " + workPath.string() +
                                 " is cut off; run topc first");
}

bool readIndexFile(const fs::path& workPath, const std::vector<std::uint64_t>& stamp,
                   WorkFileIndex& index) {
    std::string bytes;
    try {
        bytes = readWholeFile(indexPath(workPath).string());
    } catch (const std::exception&) {
        return false;
    }
    const std::size_t head = sizeof kIndexMagic + 8 * 8;
    if (bytes.size() < head || std::memcmp(bytes.data(), kIndexMagic, sizeof kIndexMagic) != 0)
        return false;
    std::uint64_t v[8];
    std::memcpy(v, bytes.data() + sizeof kIndexMagic, sizeof v);
    if (!std::equal(stamp.begin(), stamp.end(), v)) return false;
    index.filesEnd = v[5];
    index.maxId = v[6];
    const std::uint64_t count = v[7];
    if (bytes.size() != head + count * 16 || index.filesEnd > stamp[2]) return false;
    index.keys.reserve(std::size_t(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t kv[2];
        std::memcpy(kv, bytes.data() + head + i * 16, sizeof kv);
        index.keys.emplace(kv[0], kv[1]);
    }
    return true;
}

// The whole work file read once: where its songs end, their ids and keys.
WorkFileIndex scanWorkFile(int fd, const fs::path& workPath) {
    const std::string text = readAllFd(fd);
    WorkFileIndex index;
    checkTail(text, workPath);
    std::size_t filesEnd = text.rfind("</files>", text.rfind("</gnuPod>"));
    if (filesEnd == std::string::npos)
        throw std::runtime_error("the work file " + workPath.string() + " has no song list");
    filesEnd = text.rfind('\n', filesEnd);
    filesEnd = filesEnd == std::string::npos ? 0 : filesEnd + 1;
    for (std::size_t at = text.find("<file ", 0); at != std::string::npos && at < filesEnd;
         at = text.find("<file ", at + 6)) {
        const std::size_t eol = std::min(text.find('\n', at), filesEnd);
        const std::string_view line(text.data() + at, eol - at);
        const unsigned long long id =
            std::strtoull(std::string(rawAttribute(line, "id")).c_str(), nullptr, 10);
        index.maxId = std::max(index.maxId, id);
        const std::uint64_t key = duplicateKey(
            decodeValue(rawAttribute(line, "title")),
            std::strtoull(std::string(rawAttribute(line, "filesize")).c_str(), nullptr, 10));
        index.keys.emplace(key, id);
    }
    index.filesEnd = filesEnd;
    index.tail = text.substr(filesEnd);
    return index;
}

WorkFileIndex loadIndex(int fd, const fs::path& workPath) {
    const auto stamp = fileStamp(fd);
    WorkFileIndex index;
    if (readIndexFile(workPath, stamp, index)) {
        index.tail = readRange(fd, index.filesEnd, stamp[2]);
        const std::size_t eol = index.tail.find('\n');
        if (index.tail.substr(0, eol).find("</files>") != std::string::npos) {
            checkTail(index.tail, workPath);
            return index;
        }
    }
    return scanWorkFile(fd, workPath);
}

void saveIndex(int fd, const fs::path& workPath, const WorkFileIndex& index) {
    try {
        const auto stamp = fileStamp(fd);
        std::string bytes(kIndexMagic, sizeof kIndexMagic);
        const std::uint64_t head[8] = {stamp[0], stamp[1],       stamp[2],    stamp[3],
                                       stamp[4], index.filesEnd, index.maxId, index.keys.size()};
        bytes.append(reinterpret_cast<const char*>(head), sizeof head);
        for (const auto& [key, id] : index.keys) {
            const std::uint64_t kv[2] = {key, id};
            bytes.append(reinterpret_cast<const char*>(kv), sizeof kv);
        }
        writeFileAtomically(indexPath(workPath).string(), bytes, false);
    } catch (const std::exception&) {
        // Only a shortcut: without it the next run reads the work file once more.
    }
}

// The song's add line joins the playlist of that name, or a new playlist at the end.
void addToPlaylist(std::string& tail, const std::string& playlist, const std::string& id,
                   bool podcast) {
    const std::string addLine = "   <add id=\"" + id + "\" />\n";
    for (std::size_t at = tail.find("<playlist "); at != std::string::npos;
         at = tail.find("<playlist ", at + 10)) {
        const std::size_t eol = tail.find('\n', at);
        const std::string_view line(tail.data() + at,
                                    (eol == std::string::npos ? tail.size() : eol) - at);
        if (decodeValue(rawAttribute(line, "name")) != playlist) continue;
        const std::size_t close = tail.find("</playlist>", at);
        if (close == std::string::npos) break;
        tail.insert(tail.rfind('\n', close) + 1, addLine);
        return;
    }
    Attributes pa = {{"name", playlist},
                     {"plid", std::to_string(std::random_device{}() % 99999 + 1)}};
    if (podcast) pa.emplace_back("podcast", "1");
    const std::string block =
        "\n " + elementLine("playlist", pa, true) + "\n" + addLine + " </playlist>\n";
    tail.insert(tail.rfind("</gnuPod>"), block);
}

// The work file from `at` on becomes `fresh`. The room is taken first, so a full disk
// stops the change before any byte of the file is touched; a write that fails all the same
// puts the old end back.
void replaceTail(int fd, std::uint64_t at, const std::string& old, const std::string& fresh) {
    const off_t oldEnd = off_t(at + old.size());
    const off_t newEnd = off_t(at + fresh.size());
    if (newEnd > oldEnd && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, newEnd) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        throw sysError("cannot write the work file");
    try {
        writeAllAt(fd, fresh, off_t(at));
        if ((newEnd < oldEnd && ::ftruncate(fd, newEnd) != 0) || ::fsync(fd) != 0)
            throw sysError("cannot write the work file");
    } catch (...) {
        const int why = errno;
        try {
            writeAllAt(fd, old, off_t(at));
        } catch (const std::exception&) {
        }
        if (::ftruncate(fd, oldEnd) == 0) ::fsync(fd);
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

// The file must be one the iPod plays: its kind by its name, and the content of that kind.
SongTags readPlayableFile(const fs::path& source, const std::string& ext,
                          const std::string& shown) {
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
    SongTags t;
    std::error_code ec;
    t.filesize = fs::file_size(source, ec);
    if (ec || t.filesize == 0) throw std::runtime_error("the file is empty; not added: " + shown);

    TagLib::FileRef ref(source.c_str(), true, TagLib::AudioProperties::Average);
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
    if (!fs::is_regular_file(native, ec))
        throw std::runtime_error("the file " + source + " does not exist");
    return native;
}

fs::path pickMusicFolder(const fs::path& mountpoint) {
    const fs::path music =
        platform::fs::resolveCaseInsensitive(mountpoint, {"iPod_Control", "Music"});
    std::error_code ec;
    fs::create_directories(music, ec);
    fs::path best;
    std::size_t bestCount = SIZE_MAX;
    for (const auto& entry : fs::directory_iterator(music, ec)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_directory() || name.size() != 3 || (name[0] != 'F' && name[0] != 'f') ||
            !std::isdigit(static_cast<unsigned char>(name[1])) ||
            !std::isdigit(static_cast<unsigned char>(name[2])))
            continue;
        std::size_t count = 0;
        for (auto it = fs::directory_iterator(entry.path(), ec); it != fs::directory_iterator();
             it.increment(ec))
            ++count;
        if (count < bestCount || (count == bestCount && name < best.filename().string())) {
            best = entry.path();
            bestCount = count;
        }
    }
    if (best.empty()) {
        best = music / "F00";
        if (!fs::create_directories(best, ec) && ec)
            throw std::runtime_error("cannot create the music folder " + best.string());
    }
    return best;
}

// Copies the file under a new name of its own in the folder; the name is claimed with an
// exclusive create, so two adders never write the same file.
fs::path copyIntoFolder(const fs::path& source, const fs::path& folder) {
    std::string ext = lower(source.extension().string());
    if (ext.size() > 5 ||
        ext.find_first_not_of(".abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos)
        ext.clear();
    const std::string stem = safeFileName(source.stem().string(), 24);
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) throw sysError("cannot open " + source.string());
    for (int n = 0; n < 10000; ++n) {
        const fs::path target = folder / ("mlw_" + stem + (n ? "_" + std::to_string(n) : "") + ext);
        Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (out.get() < 0) {
            if (errno == EEXIST) continue;
            throw sysError("cannot create " + target.string());
        }
        try {
            std::vector<char> buf(1 << 20);
            off_t pos = 0;
            for (;;) {
                const ssize_t got = ::read(in.get(), buf.data(), buf.size());
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) throw sysError("cannot read " + source.string());
                if (got == 0) break;
                writeAllAt(out.get(), std::string_view(buf.data(), std::size_t(got)), pos);
                pos += got;
            }
            if (::fsync(out.get()) != 0) throw sysError("cannot write " + target.string());
        } catch (...) {
            ::unlink(target.c_str());
            throw;
        }
        return target;
    }
    throw std::runtime_error("no free file name in " + folder.string());
}

std::string ipodPathOf(const fs::path& file, const fs::path& mountpoint) {
    std::string rel = fs::relative(file, mountpoint).generic_string();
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

AddResult addSong(const IpodDrive& drive, const AddRequest& req) {
    const fs::path source = resolveSource(req.source);
    const std::string ext = lower(source.extension().string());
    // Nanos of the classes that iPodModel.txt names "nano" play no video.
    if (isVideo(ext) && readModelClass() == "nano")
        throw std::runtime_error("this iPod model plays no video: " + req.source);
    const SongTags tags = readPlayableFile(source, ext, req.source);

    std::string title = req.title ? *req.title : tags.title;
    if (title.empty()) title = source.stem().string();
    const std::string album = req.album ? *req.album : tags.album;

    const fs::path workPath = workFilePath(drive.letter);
    Fd wfd(::open(workPath.c_str(), O_RDWR | O_CLOEXEC));
    if (wfd.get() < 0) throw sysError("cannot open the work file " + workPath.string());
    // One adder at a time changes the work file.
    if (::flock(wfd.get(), LOCK_EX) != 0) throw sysError("cannot lock the work file");
    WorkFileIndex index = loadIndex(wfd.get(), workPath);

    AddResult result;
    std::string songLine;
    fs::path copied;
    const std::uint64_t key = duplicateKey(title, tags.filesize);
    const auto dup = index.keys.find(key);
    if (req.allowDuplicate || dup == index.keys.end()) {
        copied = copyIntoFolder(source, pickMusicFolder(drive.mountpoint));
        result.copied = true;
        result.id = std::to_string(index.maxId + 1);
        result.ipodPath = ipodPathOf(copied, drive.mountpoint);
        Attributes a = {
            {"addtime",
             std::to_string(static_cast<long long>(std::time(nullptr)) + kMacEpochOffset)},
            {"album", album},
            {"artist", req.artist ? *req.artist : tags.artist},
            {"bitrate", std::to_string(tags.bitrate)},
            {"cdnum", std::to_string(tags.disc)},
            {"cds", std::to_string(tags.discs)},
            {"comment", tags.comment},
            {"composer", tags.composer},
            {"fdesc", kindOf(ext)},
            {"filesize", std::to_string(tags.filesize)},
            {"genre", req.genre ? *req.genre : tags.genre},
            {"id", result.id},
            {"mediatype", isVideo(ext) ? (req.podcast ? "6" : "2") : (req.podcast ? "4" : "1")},
            {"path", result.ipodPath},
            {"playcount", "0"},
            {"rating", "0"},
            {"songnum", std::to_string(tags.track)},
            {"songs", std::to_string(tags.tracks)},
            {"srate", std::to_string(tags.sampleRate)},
            {"time", std::to_string(tags.milliseconds)},
            {"title", title},
            {"volume", "0"},
            {"year", std::to_string(tags.year)}};
        if (req.podcast) {
            a.emplace_back("podcast", "1");
            a.emplace_back("shuffleskip", "1");
            a.emplace_back("bookmarkable", "1");
        }
        songLine = "  " + elementLine("file", std::move(a)) + "\n";
    } else {
        result.id = std::to_string(dup->second);
    }

    // Only the part after the songs is written again: the new song line, then the playlists
    // with the song added where asked.
    std::string tail = index.tail;
    std::string playlist = req.playlist;
    if (playlist.empty() && req.podcast) playlist = album.empty() ? "Podcasts" : album;
    if (!playlist.empty()) addToPlaylist(tail, playlist, result.id, req.podcast);
    try {
        if (!songLine.empty() || tail != index.tail)
            replaceTail(wfd.get(), index.filesEnd, index.tail, songLine + tail);
    } catch (...) {
        std::error_code ec;
        if (!copied.empty()) fs::remove(copied, ec);
        throw;
    }
    if (result.copied) {
        index.maxId += 1;
        index.keys.emplace(key, index.maxId);
    }
    index.filesEnd += songLine.size();
    index.tail = std::move(tail);
    saveIndex(wfd.get(), workPath, index);
    return result;
}

}  // namespace ipoddb
