#pragma once
// Small real iPods for the database tools' tests, built with ffmpeg and gnupod-tools.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "outside/ipoddb/work_file.h"

namespace ipodtest {

// Points the drive map's E: at `ipod` and the temp folder at `temp` for this process and
// the tools it starts.
void useDrive(const std::filesystem::path& ipod, const std::filesystem::path& temp);
// The small demo iPod (scripts/make-demo-ipod --small) made at `ipod` and used as drive E:,
// the temp folder at `root`/tmp, the suite's programs taken from the build (MLW_BIN_DIR) and a
// settings store of its own in `root`. What went wrong, or empty.
std::string useDemoIpod(const std::filesystem::path& ipod, const std::filesystem::path& root);
std::filesystem::path workFile();           // the E: work file in that temp folder
std::string tool(const std::string& name);  // path of one of the suite's programs

struct Tone {
    std::string file;  // name with extension: .mp3 or .m4a
    std::map<std::string, std::string> tags;
    double seconds = 1.0;
    double frequency = 440;  // Hz: two tones of one length and tags differ in sound alone
};
// Encodes a short real tone with the given tags.
void makeTone(const std::filesystem::path& folder, const Tone& tone);

bool havePeers();  // ffmpeg and gnupod-tools

// An iPod made the gnuPod way: gnupod_INIT, gnupod_addsong (with the playlist of each group)
// and mktunes, with the extra block (smart or ordered playlists) spliced into gnuPod's XML
// first when given.
struct PeerIpod {
    std::vector<std::pair<std::string, std::vector<Tone>>> groups;  // playlist ("" none) -> songs
    std::vector<std::string> podcastFiles;  // songs added as podcasts of "Talks"
    std::string extraBlock;
    // podcast playlist -> episodes, each added by --playlist-is-podcast
    std::vector<std::pair<std::string, std::vector<Tone>>> podcasts;
};
void buildGnupodIpod(const std::filesystem::path& root, const std::filesystem::path& scratch,
                     const PeerIpod& layout);

// gnuPod's own reading of an iPod's iTunesDB (tunes2pod), parsed.
ipoddb::WorkFile tunes2pod(const std::filesystem::path& root);

std::string readAll(const std::filesystem::path& file);

// Titles of a playlist's members, so that lists compare across renumbered song ids.
std::vector<std::string> memberTitles(const ipoddb::WorkFile& wf, const ipoddb::Playlist& pl);
// Each podcast playlist by name with its members' titles.
std::map<std::string, std::vector<std::string>> podcastTitles(const ipoddb::WorkFile& wf);
const ipoddb::Playlist* findList(const ipoddb::WorkFile& wf, const std::string& name);

// An iPod whose database libgpod wrote, every field of its songs and playlists set: songs
// of each kind (MP3, AAC, podcast, video, audiobook; with `tones` each file a real tone and
// the device described, as the programs need them),
// ordinary playlists whose names hold = & <> ", a podcast list named otherwise than its
// episodes' album, and smart playlists with every kind of rule, relative dates included.
void buildLibgpodIpod(const std::filesystem::path& root, bool tones = false);
// Takes the smart playlists out of the iPod's database with libgpod: a database without
// them is one the programs read from its own bytes. `podcastsToo`: the podcast playlists go
// as well (their episodes stay), leaving only what an edit list can change.
void removeSmartPlaylists(const std::filesystem::path& root, bool podcastsToo = false);

// libgpod's reading of an iPod's database, field by field: each song by its database id,
// each playlist by its name with its members as database ids and its rules in full. The
// songs' and playlists' numbers, which every write gives anew, are left out.
struct LibgpodDump {
    std::map<std::string, std::map<std::string, std::string>> songs;
    std::map<std::string, std::map<std::string, std::string>> playlists;
};
LibgpodDump libgpodDump(const std::filesystem::path& root);
// The fields that differ, one line each ("song <dbid> title: a -> b"); empty when none.
std::vector<std::string> differences(const LibgpodDump& before, const LibgpodDump& after);

}  // namespace ipodtest
