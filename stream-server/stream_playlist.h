#pragma once
// The tracks of the station, read once from music.txt, and the order they play in.
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindle {

class Console;

class StationFolder;

class StreamTrack {
public:
    // Fills every field from the line of music.txt and the track's position.
    void set(std::string path, int index);

    const std::string& path() const { return path_; }
    const std::string& streamTitle() const { return streamTitle_; }
    const std::string& displayName() const { return displayName_; }
    int index() const { return index_; }
    // The folder the file is opened beneath (the iPod's root, the program's folder) and its
    // path there; the folder is null when it could not be held.
    const std::shared_ptr<const StationFolder>& folder() const { return folder_; }
    const std::filesystem::path& relativePath() const { return relativePath_; }
    // Where the file was found when the list was loaded.
    const std::filesystem::path& nativePath() const { return nativePath_; }
    void setFile(std::shared_ptr<const StationFolder> folder, std::filesystem::path relative);

private:
    std::string path_;
    std::string streamTitle_;
    std::string displayName_;
    int index_ = -1;
    std::shared_ptr<const StationFolder> folder_;
    std::filesystem::path relativePath_;
    std::filesystem::path nativePath_;
};

class StreamPlaylist {
public:
    // Reads music.txt from musicDir (the current folder when musicDir has two characters or
    // fewer); true when at least one listed file exists and is not empty. music.txt lies on
    // the iPod, so a line may name any file of the computer: only MP3 files inside the iPod's
    // music folder (beside music.txt) and the program folder's rec.mp3 are taken, links
    // resolved; every other line is dropped with a console line saying why.
    bool load(int randomize, const std::string& musicDir, Console& console);

    int count() const { return static_cast<int>(tracks_.size()); }
    // A negative index counts as 0; nothing past the end.
    const StreamTrack* at(int index) const;
    // The track after current (-1 for none): the next in list order with wrap-around, or a
    // random one when the list is randomized.
    const StreamTrack* next(int current) const;

    int randomize() const { return randomize_; }
    // For tests and for building a list without a file: the file is opened beneath its own
    // folder.
    void add(const std::string& path, const std::filesystem::path& nativePath);
    void setRandomize(int randomize) { randomize_ = randomize; }

private:
    int randomize_ = 0;
    std::vector<std::unique_ptr<StreamTrack>> tracks_;
};

// The random pick: the generator is seeded with the time in whole seconds before every
// pick, so that picks made within the same second give the same track.
int randomTrackPosition(std::time_t seconds, int count);

// The places a listed file may be played from: the iPod's music folder beside music.txt
// (its songs opened beneath the iPod's root) and the program folder's rec.mp3.
struct TrackRoots {
    std::shared_ptr<const StationFolder> ipod;
    // Its music folder, as the list's paths name it.
    std::filesystem::path music;
    // Why the iPod's songs cannot be played at all (the iPod is not the one handed over).
    std::string ipodRefusal;
    std::shared_ptr<const StationFolder> program;
    std::filesystem::path programPath;  // links resolved
};

// Why a listed file may not be played; empty when it may, and `track` then has its folder and
// path there. The file must lie in the roots without a link on the way, and its bytes must be
// MPEG audio.
std::string refusalOf(const std::filesystem::path& file, const TrackRoots& roots,
                      StreamTrack* track);

// Whether an open file begins as MPEG audio: after any ID3v2 tag, three frames of one stream
// (one MPEG version, layer and sampling rate) in a row, or two or more that end the file.
bool looksLikeMp3(int fd);

// A display name as it may stand inside StreamTitle='...';: it cannot end the field, and no
// control character (escapes, line ends, tabs, direction marks) goes to listeners and relays.
std::string icyTitleText(std::string_view name);

// "E:\iPod_Control\Music\F00\ABCD.mp3" gives "ABCD": the file name without folder and
// extension, at most 255 bytes.
std::string displayNameOf(const std::string& path);

}  // namespace brindle
