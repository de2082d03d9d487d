#include "outside/ipoddb/ipod_fixture.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/fs/fs.h"
#include "platform/testing/test_support.h"

namespace ipodtest {

namespace fs = std::filesystem;
using testing_support::run;

namespace {
class RestoreEnvironment : public ::testing::EmptyTestEventListener {
public:
    RestoreEnvironment(std::string tmp, std::string home)
        : tmp_(std::move(tmp)), home_(std::move(home)) {}
    void OnTestEnd(const ::testing::TestInfo&) override {
        if (tmp_.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", tmp_.c_str(), 1);
        ::setenv("HOME", home_.c_str(), 1);
    }

private:
    std::string tmp_, home_;
};
}  // namespace

void useDrive(const fs::path& ipod, const fs::path& temp) {
    // Kept once so that each test can put the process's own temp folder back.
    static const std::string originalTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    static const std::string originalHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    static bool registered = false;
    if (!registered) {
        registered = true;
        ::testing::UnitTest::GetInstance()->listeners().Append(
            new RestoreEnvironment(originalTmp, originalHome));
    }
    fs::create_directories(temp);
    ::setenv("MELLOWIN_DRIVES", ("E:=" + ipod.string()).c_str(), 1);
    ::setenv("TMPDIR", temp.c_str(), 1);
    // gnupod-tools read ~/.gnupodrc; a private home keeps a developer's settings out.
    ::setenv("HOME", temp.c_str(), 1);
    platform::fs::DriveMap::reload();
}

fs::path workFile() {
    return platform::fs::tempFolderNative() / "E.TMPtunesDB.xml";
}

std::string tool(const std::string& name) {
    const char* dir = std::getenv("MLW_BIN_DIR");
    return (fs::path(dir ? dir : MLW_BINARY_DIR "/bin") / name).string();
}

void makeTone(const fs::path& folder, const Tone& tone) {
    const bool m4a = tone.file.size() > 4 && tone.file.substr(tone.file.size() - 4) == ".m4a";
    std::vector<std::string> argv = {
        "ffmpeg", "-nostdin", "-loglevel",
        "error",  "-y",       "-f",
        "lavfi",  "-i",       "sine=frequency=440:duration=" + std::to_string(tone.seconds)};
    for (const auto& [k, v] : tone.tags) {
        argv.push_back("-metadata");
        argv.push_back(k + "=" + v);
    }
    if (m4a) {
        argv.insert(argv.end(), {"-c:a", "aac", "-b:a", "64k"});
    } else {
        argv.insert(argv.end(), {"-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "3"});
    }
    argv.push_back((folder / tone.file).string());
    const auto r = run(argv);
    if (r.exitCode != 0) throw std::runtime_error("ffmpeg failed: " + r.err);
}

bool havePeers() {
    return testing_support::haveProgram("ffmpeg") && testing_support::haveProgram("gnupod_INIT") &&
           testing_support::haveProgram("mktunes") && testing_support::haveProgram("tunes2pod");
}

std::string readAll(const fs::path& file) {
    return testing_support::readFile(file);
}

namespace {

void buildGnupodIpodOnce(const fs::path& root, const fs::path& scratch, const PeerIpod& layout) {
    fs::create_directories(root);
    fs::create_directories(scratch);
    auto r = run({"gnupod_INIT", "-m", root.string()});
    if (!fs::exists(root / "iPod_Control/Music"))
        throw std::runtime_error("gnupod_INIT failed: " + r.out + r.err);
    for (const auto& [playlist, tones] : layout.groups) {
        std::vector<std::string> argv = {"gnupod_addsong", "-m", root.string()};
        if (!playlist.empty()) argv.push_back("--playlist=" + playlist);
        for (const Tone& t : tones) {
            makeTone(scratch, t);
            argv.push_back((scratch / t.file).string());
        }
        r = run(argv);
        if (r.exitCode != 0) throw std::runtime_error("gnupod_addsong failed: " + r.out + r.err);
    }
    if (!layout.podcastFiles.empty()) {
        std::vector<std::string> argv = {"gnupod_addsong", "-m", root.string(), "--playlist=Talks",
                                         "--playlist-is-podcast"};
        for (const std::string& f : layout.podcastFiles) {
            makeTone(scratch, Tone{f, {{"title", "Episode " + f}, {"album", "Talks"}}, 1.0});
            argv.push_back((scratch / f).string());
        }
        r = run(argv);
        if (r.exitCode != 0) throw std::runtime_error("gnupod_addsong failed: " + r.out + r.err);
    }
    for (const auto& [name, episodes] : layout.podcasts) {
        std::vector<std::string> argv = {"gnupod_addsong", "-m", root.string(),
                                         "--playlist=" + name, "--playlist-is-podcast"};
        for (const Tone& t : episodes) {
            makeTone(scratch, t);
            argv.push_back((scratch / t.file).string());
        }
        r = run(argv);
        if (r.exitCode != 0) throw std::runtime_error("gnupod_addsong failed: " + r.out + r.err);
    }
    if (!layout.extraBlock.empty()) {
        const fs::path xml = root / "iPod_Control/.gnupod/GNUtunesDB.xml";
        std::string text = readAll(xml);
        const auto end = text.rfind("</gnuPod>");
        text.insert(end, layout.extraBlock);
        testing_support::writeFile(xml, text);
    }
    r = run({"mktunes", "-m", root.string()});
    if (r.exitCode != 0)
        throw std::runtime_error("mktunes failed: " + r.out + r.err + "\nGNUtunesDB.xml:\n" +
                                 readAll(root / "iPod_Control/.gnupod/GNUtunesDB.xml"));
}

}  // namespace

void buildGnupodIpod(const fs::path& root, const fs::path& scratch, const PeerIpod& layout) {
    try {
        buildGnupodIpodOnce(root, scratch, layout);
    } catch (const std::runtime_error& e) {
        // gnuPod's shuffle-database writer has once died on a sound-check value it read back
        // from its own work file ("Can't take log of -0.005"), on files it had just added and
        // that it adds cleanly every other time. Only our fixture is lost then, so it is built
        // again, once, with what went wrong kept in the test's output.
        if (std::string(e.what()).find("Can't take log") == std::string::npos) throw;
        std::fprintf(stderr, "gnuPod failed building the fixture iPod; building it again:\n%s\n",
                     e.what());
        fs::remove_all(root);
        buildGnupodIpodOnce(root, scratch, layout);
    }
}

ipoddb::WorkFile tunes2pod(const fs::path& root) {
    fs::create_directories(root / "iPod_Control/.gnupod");
    const auto r = run({"tunes2pod", "-m", root.string(), "--force"});
    if (r.exitCode != 0) throw std::runtime_error("tunes2pod failed: " + r.out + r.err);
    return ipoddb::parseWorkFile(readAll(root / "iPod_Control/.gnupod/GNUtunesDB.xml"));
}

std::vector<std::string> memberTitles(const ipoddb::WorkFile& wf, const ipoddb::Playlist& pl) {
    std::map<std::string, std::string> titles;
    for (const auto& s : wf.songs)
        titles[ipoddb::attributeOr(s.attrs, "id")] = ipoddb::attributeOr(s.attrs, "title");
    std::vector<std::string> out;
    for (const auto& id : pl.ids)
        out.push_back(titles.count(id) ? titles[id] : "<missing " + id + ">");
    return out;
}

std::map<std::string, std::vector<std::string>> podcastTitles(const ipoddb::WorkFile& wf) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& pl : wf.playlists)
        if (ipoddb::attributeOr(pl.attrs, "podcast") == "1")
            out[ipoddb::attributeOr(pl.attrs, "name")] = memberTitles(wf, pl);
    return out;
}

const ipoddb::Playlist* findList(const ipoddb::WorkFile& wf, const std::string& name) {
    for (const auto& pl : wf.playlists)
        if (ipoddb::attributeOr(pl.attrs, "name") == name) return &pl;
    return nullptr;
}

}  // namespace ipodtest
