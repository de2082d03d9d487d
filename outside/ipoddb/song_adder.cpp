#include "outside/ipoddb/song_adder.h"

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>
#include <stdexcept>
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

// gnuPod's test for a song that is on the iPod already.
std::string duplicateKey(const std::string& title, const std::string& bitrate,
                         const std::string& time, const std::string& size) {
    return lower(title) + "/" + bitrate + "/" + time + "/" + size;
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

    TagLib::FileRef ref(source.c_str(), true, TagLib::AudioProperties::Average);
    if (ref.isNull() || !ref.audioProperties())
        throw std::runtime_error("not a music file that can be read: " + req.source);
    const TagLib::Tag* tag = ref.tag();
    auto tagText = [](const TagLib::String& s) { return s.to8Bit(true); };
    std::string title = req.title ? *req.title : (tag ? tagText(tag->title()) : "");
    if (title.empty()) title = source.stem().string();
    const std::string artist = req.artist ? *req.artist : (tag ? tagText(tag->artist()) : "");
    const std::string album = req.album ? *req.album : (tag ? tagText(tag->album()) : "");
    const std::string genre = req.genre ? *req.genre : (tag ? tagText(tag->genre()) : "");
    const auto* props = ref.audioProperties();
    const std::string bitrate = std::to_string(std::max(0, props->bitrate()));
    const std::string timeMs = std::to_string(std::max(0, props->lengthInMilliseconds()));
    const std::string srate = std::to_string(props->sampleRate() > 0 ? props->sampleRate() : 44100);
    std::error_code ec;
    const std::string filesize = std::to_string(fs::file_size(source, ec));

    const fs::path workPath = workFilePath(drive.letter);
    Fd wfd(::open(workPath.c_str(), O_RDWR | O_CLOEXEC));
    if (wfd.get() < 0) throw sysError("cannot open the work file " + workPath.string());
    // One adder at a time changes the work file.
    if (::flock(wfd.get(), LOCK_EX) != 0) throw sysError("cannot lock the work file");
    const std::string text = readAllFd(wfd.get());

    // Only a whole work file is added to: a cut-off one would lose its tail for good.
    const std::size_t rootEnd = text.rfind("</gnuPod>");
    if (rootEnd == std::string::npos ||
        text.find_first_not_of(" \t\r\n", rootEnd + 9) != std::string::npos)
        throw std::runtime_error("the work file " + workPath.string() +
                                 " is cut off; run topc first");
    std::size_t filesEnd = text.rfind("</files>", rootEnd);
    if (filesEnd == std::string::npos)
        throw std::runtime_error("the work file " + workPath.string() + " has no song list");
    filesEnd = text.rfind('\n', filesEnd);
    filesEnd = filesEnd == std::string::npos ? 0 : filesEnd + 1;

    // The song ids in use and the songs already there, read line by line without a full parse.
    unsigned long long maxId = 0;
    std::string existingId;
    const std::string wanted = duplicateKey(title, bitrate, timeMs, filesize);
    for (std::size_t at = text.find("<file ", 0); at != std::string::npos && at < filesEnd;
         at = text.find("<file ", at + 6)) {
        const std::size_t eol = std::min(text.find('\n', at), filesEnd);
        const std::string_view line(text.data() + at, eol - at);
        const std::string_view id = rawAttribute(line, "id");
        const unsigned long long n = std::strtoull(std::string(id).c_str(), nullptr, 10);
        maxId = std::max(maxId, n);
        if (!req.allowDuplicate && existingId.empty() &&
            duplicateKey(decodeValue(rawAttribute(line, "title")),
                         std::string(rawAttribute(line, "bitrate")),
                         std::string(rawAttribute(line, "time")),
                         std::string(rawAttribute(line, "filesize"))) == wanted)
            existingId = std::string(id);
    }

    AddResult result;
    std::string songLine;
    fs::path copied;
    if (existingId.empty()) {
        copied = copyIntoFolder(source, pickMusicFolder(drive.mountpoint));
        result.copied = true;
        result.id = std::to_string(maxId + 1);
        result.ipodPath = ipodPathOf(copied, drive.mountpoint);
        const std::string track = tag && tag->track() ? std::to_string(tag->track()) : "0";
        const std::string year = tag && tag->year() ? std::to_string(tag->year()) : "0";
        Attributes a = {
            {"addtime",
             std::to_string(static_cast<long long>(std::time(nullptr)) + kMacEpochOffset)},
            {"album", album},
            {"artist", artist},
            {"bitrate", bitrate},
            {"cdnum", "0"},
            {"cds", "0"},
            {"comment", tag ? tagText(tag->comment()) : ""},
            {"fdesc", kindOf(ext)},
            {"filesize", filesize},
            {"genre", genre},
            {"id", result.id},
            {"mediatype", isVideo(ext) ? (req.podcast ? "6" : "2") : (req.podcast ? "4" : "1")},
            {"path", result.ipodPath},
            {"playcount", "0"},
            {"rating", "0"},
            {"songnum", track},
            {"songs", "0"},
            {"srate", srate},
            {"time", timeMs},
            {"title", title},
            {"volume", "0"},
            {"year", year}};
        if (req.podcast) {
            a.emplace_back("podcast", "1");
            a.emplace_back("shuffleskip", "1");
            a.emplace_back("bookmarkable", "1");
        }
        songLine = "  " + elementLine("file", std::move(a)) + "\n";
    } else {
        result.id = existingId;
    }

    // Only the part after the songs is written again: the new song line, then the playlists
    // with the song added where asked.
    std::string tail = text.substr(filesEnd);
    std::string playlist = req.playlist;
    if (playlist.empty() && req.podcast) playlist = album.empty() ? "Podcasts" : album;
    if (!playlist.empty()) {
        const std::string addLine = "   <add id=\"" + result.id + "\" />\n";
        bool done = false;
        for (std::size_t at = tail.find("<playlist "); at != std::string::npos;
             at = tail.find("<playlist ", at + 10)) {
            const std::size_t eol = tail.find('\n', at);
            const std::string_view line(tail.data() + at,
                                        (eol == std::string::npos ? tail.size() : eol) - at);
            if (decodeValue(rawAttribute(line, "name")) != playlist) continue;
            const std::size_t close = tail.find("</playlist>", at);
            if (close == std::string::npos) break;
            const std::size_t lineStart = tail.rfind('\n', close) + 1;
            tail.insert(lineStart, addLine);
            done = true;
            break;
        }
        if (!done) {
            Attributes pa = {{"name", playlist},
                             {"plid", std::to_string(std::random_device{}() % 99999 + 1)}};
            if (req.podcast) pa.emplace_back("podcast", "1");
            const std::string block =
                "\n " + elementLine("playlist", pa, true) + "\n" + addLine + " </playlist>\n";
            tail.insert(tail.rfind("</gnuPod>"), block);
        }
    }
    try {
        writeAllAt(wfd.get(), songLine + tail, off_t(filesEnd));
        if (::ftruncate(wfd.get(), off_t(filesEnd + songLine.size() + tail.size())) != 0 ||
            ::fsync(wfd.get()) != 0)
            throw sysError("cannot write the work file");
    } catch (...) {
        if (!copied.empty()) fs::remove(copied, ec);
        throw;
    }
    return result;
}

}  // namespace ipoddb
