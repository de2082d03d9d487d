#include "stream-server/stream_playlist.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/fs/fs.h"
#include "stream-server/console.h"
#include "stream-server/paths.h"

namespace brindle {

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

void StreamTrack::set(std::string path, int index) {
    path_ = std::move(path);
    displayName_ = displayNameOf(path_);
    streamTitle_ = "StreamTitle='" + displayName_ + "';";
    index_ = index;
}

void StreamPlaylist::add(const std::string& path, const std::filesystem::path& nativePath) {
    auto track = std::make_unique<StreamTrack>();
    track->set(path, count());
    track->setNativePath(nativePath);
    tracks_.push_back(std::move(track));
}

bool StreamPlaylist::load(int randomize, const std::string& musicDir, Console& console) {
    randomize_ = randomize;
    std::string listPath;
    if (musicDir.size() > 2) {
        listPath = musicDir + "\\music.txt";
    } else {
        console.print("Music folder not be found\n");
        listPath = "music.txt";
    }
    auto native = nativePathOf(listPath);
    std::ifstream in;
    if (native) in.open(*native, std::ios::binary);
    if (!in.is_open()) {
        console.print("File music.txt could not be found\n");
        return false;
    }
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        // The main program ends every line with CR LF; a hand-made list may start with a
        // byte-order mark.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        first = false;
        if (line.empty()) continue;
        console.print("DEBUG: Adding file \"" + terminalSafe(line) + "\" to playlist\n");
        auto file = nativePathOf(platform::fs::toUtf8(line));
        struct stat st {};
        if (!file || ::stat(file->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
            continue;
        add(line, *file);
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
