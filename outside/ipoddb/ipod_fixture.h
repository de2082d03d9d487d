#pragma once
// Small real iPods for the database tools' tests, built with ffmpeg and gnupod-tools.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/ipoddb/work_file.h"

namespace ipodtest {

// Points the drive map's E: at `ipod` and the temp folder at `temp` for this process and
// the tools it starts.
void useDrive(const std::filesystem::path& ipod, const std::filesystem::path& temp);
std::filesystem::path workFile();           // the E: work file in that temp folder
std::string tool(const std::string& name);  // path of one of the suite's programs

struct Tone {
    std::string file;  // name with extension: .mp3 or .m4a
    std::map<std::string, std::string> tags;
    double seconds = 1.0;
};
// Encodes a short real tone with the given tags.
void makeTone(const std::filesystem::path& folder, const Tone& tone);

// ffmpeg and gnupod-tools, which the install script puts on every test machine.
::testing::AssertionResult requirePeers();

// An iPod made the gnuPod way: gnupod_INIT, gnupod_addsong (with the playlist of each group)
// and mktunes, with the smart playlist block spliced into gnuPod's XML first when given.
struct PeerIpod {
    std::vector<std::pair<std::string, std::vector<Tone>>> groups;  // playlist ("" none) -> songs
    std::vector<std::string> podcastFiles;                          // songs added as podcasts
    std::string smartBlock;
};
void buildGnupodIpod(const std::filesystem::path& root, const std::filesystem::path& scratch,
                     const PeerIpod& layout);

// gnuPod's own reading of an iPod's iTunesDB (tunes2pod), parsed.
ipoddb::WorkFile tunes2pod(const std::filesystem::path& root);

std::string readAll(const std::filesystem::path& file);

}  // namespace ipodtest
