#include "stream-server/stream_playlist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/fs/ipod_root.h"
#include "stream-server/console.h"
#include "stream-server/mp3_clock.h"
#include "stream-server/paths.h"
#include "stream-server/station_files.h"

namespace brindle {

namespace stdfs = std::filesystem;

namespace {
std::size_t readAt(int fd, std::uint8_t* buffer, std::size_t size, off_t offset) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(fd, buffer + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// Frames of one stream share their MPEG version, layer and sampling rate; bytes that merely
// look like a frame header here and there (in FLAC, Ogg or any compressed data) do not.
bool sameStream(const std::uint8_t a[4], const std::uint8_t b[4]) {
    return (a[1] & 0xFE) == (b[1] & 0xFE) && (a[2] & 0x0C) == (b[2] & 0x0C);
}

// Whether the bytes from `pos` up to `size` are an ID3v1 tag, the one thing that may follow
// the last frame.
bool onlyTrailingTag(int fd, off_t pos, off_t size) {
    std::uint8_t tag[3];
    return size - pos == 128 && readAt(fd, tag, 3, pos) == 3 && tag[0] == 'T' && tag[1] == 'A' &&
           tag[2] == 'G';
}
}  // namespace

bool looksLikeMp3(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    off_t start = 0;
    std::uint8_t head[10];
    // ID3v2 tags may follow one another (a tag written by a second tool in front of the first).
    while (readAt(fd, head, 10, start) == 10 && head[0] == 'I' && head[1] == 'D' &&
           head[2] == '3') {
        off_t tag = (head[6] & 0x7F) << 21 | (head[7] & 0x7F) << 14 | (head[8] & 0x7F) << 7 |
                    (head[9] & 0x7F);
        start += 10 + tag + ((head[5] & 0x10) ? 10 : 0);
    }
    // Encoders pad with zeros after a tag; the first frame is looked for in the bytes after it.
    // It counts when frames of one stream follow it: three in a row, or at least two that end
    // the file (or end where its ID3v1 tag begins). A lone header that happens to end at the
    // end of the file is no audio.
    constexpr std::size_t kLook = 64 * 1024;
    // Mapped for the look alone: a listener checking a track gives it back at once.
    PageBuffer buffer(kLook + 4096);
    if (!buffer.data()) return false;
    auto* bytes = reinterpret_cast<std::uint8_t*>(buffer.data());
    const std::size_t got = readAt(fd, bytes, kLook + 4, start);
    for (std::size_t at = 0; at + 4 <= got && at < kLook; ++at) {
        if (bytes[at] != 0xFF) continue;
        const std::uint8_t* first = &bytes[at];
        off_t pos = start + static_cast<off_t>(at);
        int frames = 0;
        for (; frames < 3; ++frames) {
            std::uint8_t h[4];
            if (readAt(fd, h, 4, pos) != 4 || !sameStream(first, h)) break;
            const int length = Mp3Clock::frameLength(h);
            if (length == 0) break;
            pos += length;
        }
        if (frames == 3 ||
            (frames >= 2 && (pos == st.st_size || onlyTrailingTag(fd, pos, st.st_size))))
            return true;
    }
    return false;
}

namespace {

std::string refusalOfOpen(int error) {
    switch (error) {
        case ELOOP:
        case ENOTDIR:
        case EXDEV:
            return "outside the music folders";
        case EINVAL:
            return "not an MP3 file";
        default:
            return refusalText(error);
    }
}

// Under the folder by its path, without "..": the path's components below it.
std::optional<stdfs::path> below(const stdfs::path& folder, const stdfs::path& file) {
    if (folder.empty()) return std::nullopt;
    const stdfs::path rel = file.lexically_normal().lexically_relative(folder);
    if (rel.empty() || rel == "." || *rel.begin() == "..") return std::nullopt;
    return rel;
}

}  // namespace

std::string refusalOf(const stdfs::path& file, const TrackRoots& roots, StreamTrack* track) {
    std::shared_ptr<const StationFolder> folder;
    stdfs::path rel;
    if (roots.ipod && below(roots.music, file)) {
        if (!roots.ipodRefusal.empty()) return roots.ipodRefusal;
        folder = roots.ipod;
        rel = *below(roots.ipod->path().lexically_normal(), file);
    } else if (roots.program && file.filename() == "rec.mp3") {
        std::error_code ec;
        if (stdfs::canonical(file.parent_path(), ec) != roots.programPath || ec)
            return "outside the music folders";
        folder = roots.program;
        rel = "rec.mp3";
    } else {
        return "outside the music folders";
    }
    const int fd = folder->openFile(rel, kMaxSongBytes);
    if (fd < 0) return refusalOfOpen(errno);
    const bool audio = looksLikeMp3(fd);
    ::close(fd);
    if (!audio) return "not an MP3 file";
    if (track) track->setFile(folder, rel);
    return {};
}

std::string displayNameOf(const std::string& path) {
    std::size_t start = 0;
    if (path.size() >= 2 && path[1] == ':') start = 2;
    std::size_t sep = path.find_last_of("\\/");
    if (sep != std::string::npos && sep + 1 > start) start = sep + 1;
    std::string name = path.substr(start);
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    if (name.size() > 255) {
        std::size_t cut = 255;
        // Never cut a UTF-8 character in two.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return name;
}

namespace {
// The length of the control character at the start of a UTF-8 text, 0 for none: C0 and C1
// controls and DEL, which a player or a relay's page would act on (escape sequences, line
// ends that split a log line, tabs), and the marks that turn the direction of the text around
// it (so that a title could show its words in another order than they have).
std::size_t controlAt(std::string_view s, bool utf8) {
    const auto u = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (u(0) < 0x20 || u(0) == 0x7F) return 1;
    if (!utf8) return 0;
    if (s.size() >= 2 && u(0) == 0xC2 && u(1) >= 0x80 && u(1) <= 0x9F) return 2;
    if (s.size() >= 2 && u(0) == 0xD8 && u(1) == 0x9C) return 2;  // U+061C
    if (s.size() >= 3 && u(0) == 0xE2 && u(1) == 0x80 &&
        (u(2) == 0x8E || u(2) == 0x8F || (u(2) >= 0xAA && u(2) <= 0xAE)))
        return 3;  // U+200E, U+200F, U+202A to U+202E
    if (s.size() >= 3 && u(0) == 0xE2 && u(1) == 0x81 && u(2) >= 0xA6 && u(2) <= 0xA9)
        return 3;  // U+2066 to U+2069
    return 0;
}
}  // namespace

std::string icyTitleText(std::string_view name) {
    // Players and relays take the title to the first quote (or to the first quote and
    // semicolon): a straight quote in a file name would end the field there and let the rest
    // of the name add fields of its own. The typographic apostrophe reads the same, written
    // in the name's own encoding (Windows-1252 where the name is no UTF-8, whose bytes
    // 0x80 to 0x9F are letters, not controls).
    const bool utf8 = platform::fs::isValidUtf8(name);
    const std::string_view apostrophe = utf8 ? std::string_view("\xE2\x80\x99") : "\x92";
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        if (const std::size_t n = controlAt(name.substr(i), utf8)) {
            // A line end or tab parted words: a blank keeps them apart.
            if (n == 1 && (name[i] == '\t' || name[i] == '\r' || name[i] == '\n') && !out.empty() &&
                out.back() != ' ')
                out += ' ';
            i += n;
            continue;
        }
        if (name[i] == '\'')
            out += apostrophe;
        else
            out += name[i];
        ++i;
    }
    return out;
}

void StreamTrack::set(std::string path, int index) {
    path_ = std::move(path);
    displayName_ = displayNameOf(path_);
    streamTitle_ = "StreamTitle='" + icyTitleText(displayName_) + "';";
    index_ = index;
}

void StreamTrack::setFile(std::shared_ptr<const StationFolder> folder, stdfs::path relative) {
    nativePath_ = folder ? folder->path() / relative : relative;
    folder_ = std::move(folder);
    relativePath_ = std::move(relative);
}

void StreamPlaylist::add(const std::string& path, const std::filesystem::path& nativePath) {
    auto track = std::make_unique<StreamTrack>();
    track->set(path, count());
    track->setFile(StationFolder::open(nativePath.parent_path()), nativePath.filename());
    tracks_.push_back(std::move(track));
}

bool StreamPlaylist::load(int randomize, const std::string& musicDir, Console& console) {
    randomize_ = randomize;
    std::string listPath;
    std::optional<stdfs::path> listFolder;
    if (musicDir.size() > 2) {
        listPath = musicDir + "\\music.txt";
        listFolder = nativePathOf(musicDir);
    } else {
        console.print("Music folder not be found\n");
        listPath = "music.txt";
        std::error_code ec;
        listFolder = stdfs::current_path(ec);
        if (ec) listFolder.reset();
    }
    // The songs of the iPod beside the list, and the recording the main program names in
    // its first line.
    TrackRoots roots;
    std::error_code ec;
    if (listFolder) {
        roots.ipod = StationFolder::open(*listFolder);
        roots.music = platform::fs::resolveCaseInsensitive(*listFolder, {"iPod_Control", "Music"})
                          .lexically_normal();
        // The iPod the main program handed over (or the folder as it is now): a folder put in
        // its place since is not played from.
        struct stat held {};
        const auto ipod = platform::fs::IpodRoot::takeHanded(*listFolder);
        // The folder held is the one handed over, and the iPod in it still tells the mark it
        // told then.
        if (roots.ipod && (!ipod || !roots.ipod->status(held) ||
                           ipod->identity().dev != std::uint64_t(held.st_dev) ||
                           ipod->identity().ino != std::uint64_t(held.st_ino) ||
                           ipod->look() != platform::fs::IpodLook::Present))
            roots.ipodRefusal = "the iPod is no longer there";
    }
    roots.programPath = stdfs::canonical(platform::fs::programFolderNative(), ec);
    if (!ec) roots.program = StationFolder::open(roots.programPath);
    auto native = nativePathOf(listPath);
    std::optional<std::string> text;
    if (native) {
        auto folder = StationFolder::open(native->parent_path().empty() ? stdfs::path(".")
                                                                        : native->parent_path());
        errno = ENOENT;
        if (folder) text = folder->readFile(native->filename(), kMaxListBytes);
        if (!text && errno != ENOENT)
            console.print("music.txt not read: " + refusalText(errno) + "\n");
    }
    if (!text) {
        console.print("File music.txt could not be found\n");
        return false;
    }
    std::istringstream in(std::move(*text));
    std::string line;
    bool first = true;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // The main program ends every line with CR LF; a hand-made list may start with a
        // byte-order mark.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        first = false;
        if (line.empty()) continue;
        console.print("DEBUG: Adding file \"" + terminalSafe(line) + "\" to playlist\n");
        // No list the main program writes holds a zero byte: a line that does was damaged on
        // the disk (an iPod unplugged while the list was written leaves zeros in it), and the
        // file the system would find for it is named by the part before the zeros, not by the
        // line. The file is only read here; it stays as it is for the main program to mend.
        if (line.find('\0') != std::string::npos) {
            console.print("Skipped line " + std::to_string(number) +
                          " of music.txt: it is damaged (it holds zero bytes)\n");
            continue;
        }
        auto file = nativePathOf(platform::fs::toUtf8(line));
        struct stat st {};
        if (!file || ::stat(file->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
            continue;
        auto track = std::make_unique<StreamTrack>();
        const std::string refusal = refusalOf(*file, roots, track.get());
        if (!refusal.empty()) {
            console.print("Skipped \"" + terminalSafe(line) + "\": " + refusal + "\n");
            continue;
        }
        track->set(line, count());
        tracks_.push_back(std::move(track));
    }
    return count() > 0;
}

const StreamTrack* StreamPlaylist::at(int index) const {
    if (index < 0) index = 0;
    if (index >= count()) return nullptr;
    return tracks_[static_cast<std::size_t>(index)].get();
}

int randomTrackPosition(std::time_t seconds, int count) {
    if (count <= 0) return 0;
    // The classic C library generator: one step from the seed, 15 bits out.
    std::uint32_t state = static_cast<std::uint32_t>(seconds);
    state = state * 214013u + 2531011u;
    int value = static_cast<int>((state >> 16) & 0x7FFF);
    return value % count;
}

const StreamTrack* StreamPlaylist::next(int current) const {
    if (current < 0) current = 0;
    if (tracks_.empty()) return nullptr;
    if (randomize_ != 0) return at(randomTrackPosition(std::time(nullptr), count()));
    if (current < count() - 1) return at(current + 1);
    return at(0);
}

}  // namespace brindle
