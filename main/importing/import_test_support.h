#pragma once
// Test support for the import list: a music folder made by ffmpeg and a small fixture
// iPod on the drive E:, with the real add-song and writer tools.
#include <gtest/gtest.h>

#include <QString>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/extraction.h"
#include "common/extraction_test_support.h"
#include "common/globals.h"
#include "main/database/db_globals.h"
#include "main/database/db_testing.h"
#include "main/database/identity_test_support.h"
#include "main/database/mod_db.h"
#include "main/database/song_database.h"
#include "platform/fs/fs.h"
#include "platform/testing/test_support.h"
#include "platform/ui/dialogs/dialogs.h"

namespace import_test {

namespace fs = std::filesystem;

inline QString win(const fs::path& p) {
    return QString::fromStdString(platform::fs::toWindows(p));
}

inline void makeAudio(const fs::path& out, const std::vector<std::string>& metadata,
                      int frequency = 440) {
    std::vector<std::string> argv{
        "ffmpeg", "-v",    "error", "-y",
        "-f",     "lavfi", "-i",    "sine=frequency=" + std::to_string(frequency) + ":duration=2"};
    for (const auto& m : metadata) argv.insert(argv.end(), {"-metadata", m});
    const bool mp3 = out.extension() == ".mp3" || out.extension() == ".MP3";
    if (mp3)
        argv.insert(argv.end(), {"-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3"});
    else
        argv.insert(argv.end(), {"-c:a", "aac", "-b:a", "96k"});
    argv.push_back(out.string());
    auto r = testing_support::run(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// Two tagged songs (non-ASCII, quotes, "&"), one without tags, one damaged, one picture.
inline void makeMusicFolder(const fs::path& music) {
    ASSERT_TRUE(testing_support::haveProgram("ffmpeg"))
        << "ffmpeg is needed (scripts/install-deps)";
    fs::create_directories(music / "Sub");
    makeAudio(music / "Café.mp3", {"title=Café \"Noir\" & Co", "artist=Zoë", "album=Ünder",
                                   "genre=(17)", "track=7", "date=1999"});
    makeAudio(music / "Sub" / "Song Two.m4a",
              {"title=Two", "artist=A & B", "album=Al", "genre=Jazz", "date=1988"});
    makeAudio(music / "Untagged.MP3", {});
    std::ofstream(music / "Damaged.mp3") << "ID3\x04garbage that is no audio at all";
    std::ofstream(music / "cover.jpg") << "x";
}

// The small demo iPod as E:, its database extracted and read into the model.
class FixtureIPod {
public:
    void setUp(const fs::path& root) {
        const char* bin = std::getenv("MLW_BIN_DIR");
        ASSERT_TRUE(bin && fs::exists(fs::path(bin) / "addsong")) << "the iPod tools are not built";
        ASSERT_TRUE(testing_support::haveProgram("tunes2pod"))
            << "tunes2pod is needed (scripts/install-deps)";
        ipod = root / "ipod";
        auto made = testing_support::makeSmallDemoIpod(ipod.string());
        ASSERT_EQ(made.exitCode, 0) << made.err;
        fs::create_directories(root / "tmp");
        if (const char* t = std::getenv("TMPDIR")) oldTmp_ = t;
        setenv("MELLOWIN_DRIVES", ("E:=" + ipod.string()).c_str(), 1);
        setenv("TMPDIR", (root / "tmp").c_str(), 1);
        setenv("MLW_PROGRAM_FOLDER", bin, 1);
        setenv("MELLOWIN_REGISTRY", (root / "registry.sqlite").c_str(), 1);
        platform::fs::DriveMap::reload();
        ModMainCode::iPodForTests().root = "E:";
        ModMainCode::iPodForTests().name = "Demo iPod";
        ModMainCode::iPodForTests().model = "video";
        ModMainCode::iPodForTests().firewireGuid.clear();
        ModMainCode::setStartPhase(ModMainCode::StartPhase::Finishing);
        auto owned = std::make_unique<platform::ui::ScriptedDialogs>();
        dialogs = owned.get();
        platform::ui::Dialogs::setInstance(std::move(owned));
        testing_support::extractDatabase("E:");
        ASSERT_TRUE(modDB::ParseDB(db, db.workFilePath()));
        songsBefore = static_cast<int>(modDB::modelOf(db).songCount);
    }
    void tearDown() {
        if (dialogs) {
            EXPECT_TRUE(dialogs->failures().isEmpty())
                << dialogs->failures().join("\n").toStdString();
            platform::ui::Dialogs::setInstance(nullptr);
            dialogs = nullptr;
        }
        for (const char* v : {"MELLOWIN_DRIVES", "MLW_PROGRAM_FOLDER", "MELLOWIN_REGISTRY"})
            unsetenv(v);
        if (oldTmp_.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", oldTmp_.c_str(), 1);
        platform::fs::DriveMap::reload();
    }
    // The file of an iPod song path (":iPod_Control:Music:F01:x.mp3").
    static bool songFileExists(const std::string& ipodPath) {
        std::string path = ipodPath;
        std::replace(path.begin(), path.end(), ':', '\\');
        const auto native = platform::fs::toNative("E:" + path);
        return native && fs::exists(*native);
    }

    fs::path ipod;
    // The database of the iPod, read at the set-up; the code under test is handed this one.
    // What it needs of the program is the test's, which a test changes as it goes.
    modDB::Services program;
    modDB::SongDatabase db{modDB::Following(program), testing_support::iPodOnE()};
    platform::ui::ScriptedDialogs* dialogs = nullptr;
    int songsBefore = 0;

private:
    std::string oldTmp_;
};

}  // namespace import_test
