#pragma once
// A home folder of its own for each iTunes test: HOME, the settings store, the temp
// folder, a Wine prefix and the drive C: all live in one scratch folder, and the
// libraries are written by Python's plistlib, the reference writer of the format.
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/globals.h"
#include "common/mod_find_itunes_xml.h"
#include "platform/fs/fs.h"
#include "platform/fs/native_path.h"
#include "platform/testing/test_support.h"

namespace itunes_testing {

namespace fs = std::filesystem;

// Writes a library with plistlib. Tracks are given as Python literals, one dict each;
// "loc(...)" in them makes a "file://localhost/C:/..." location from a path below C:.
inline const char* kPlistScript = R"PY(
import datetime, plistlib, sys, urllib.parse, ast
out = sys.argv[1]
def loc(p): return "file://localhost/" + urllib.parse.quote("C:/" + p)
tracks = {}
for i, text in enumerate(sys.argv[3:], start=100):
    t = eval(text, {"loc": loc, "datetime": datetime})
    t["Track ID"] = i
    tracks[str(i)] = t
lib = {
    "Major Version": 1, "Minor Version": 1,
    "Application Version": "9.2.1.5",
    "Date": datetime.datetime(2010, 5, 1, 12, 0, 0),
    "Features": 5, "Show Content Ratings": True,
    "Music Folder": sys.argv[2],
    "Library Persistent ID": "B1C2D3E4F5A60718",
    "Tracks": tracks,
    "Playlists": [{"Name": "Library", "Master": True, "Playlist ID": 1,
                   "Playlist Items": [{"Track ID": int(k)} for k in tracks]}],
}
with open(out, "wb") as f:
    plistlib.dump(lib, f)
)PY";

class Home {
public:
    Home() {
        root_ = dir_.path();
        for (const char* d : {"home/Music", "config", "tmp", "c/Music", "wine/drive_c/users"})
            fs::create_directories(root_ / d);
        set("HOME", root_ / "home");
        set("XDG_CONFIG_HOME", root_ / "config");
        set("TMPDIR", root_ / "tmp");
        set("WINEPREFIX", root_ / "wine");
        set("MELLOWIN_REGISTRY", root_ / "registry.sqlite");
        setenv("MELLOWIN_DRIVES", ("C:=" + (root_ / "c").string()).c_str(), 1);
        platform::fs::DriveMap::reload();
        modFindiTunesXML::Reset();
        ModMainCode::ResetGlobals();
    }
    ~Home() {
        modFindiTunesXML::Reset();
        ModMainCode::ResetGlobals();
    }
    const fs::path& root() const { return root_; }
    fs::path c() const { return root_ / "c"; }
    fs::path music() const { return root_ / "home" / "Music"; }

    // A plistlib library at `file`; returns whether python ran.
    static ::testing::AssertionResult writeLibrary(const fs::path& file,
                                                   const std::string& musicFolder,
                                                   const std::vector<std::string>& tracks) {
        if (auto r = testing_support::requireProgram("python3"); !r) return r;
        fs::create_directories(file.parent_path());
        const fs::path script = file.parent_path() / "make_library.py";
        testing_support::writeFile(script, kPlistScript);
        std::vector<std::string> argv = {"python3", script.string(), file.string(), musicFolder};
        argv.insert(argv.end(), tracks.begin(), tracks.end());
        const auto r = testing_support::run(argv);
        fs::remove(script);
        if (r.exitCode != 0) return ::testing::AssertionFailure() << r.err;
        return ::testing::AssertionSuccess();
    }

private:
    static void set(const char* name, const fs::path& p) { setenv(name, p.c_str(), 1); }
    testing_support::TempDir dir_;
    fs::path root_;
};

}  // namespace itunes_testing
