#pragma once
// For the work file's tests: the fixture every one of them stands on, a database of its own
// on an iPod of its own in a temp folder of its own, with the program's services recorded.
#include <gtest/gtest.h>

#include <QLocale>
#include <QString>
#include <map>
#include <string>

#include "common/globals.h"
#include "main/database/identity_test_support.h"
#include "main/database/mod_db.h"
#include "main/database/write_back_test_support.h"
#include "platform/fs/fs.h"
#include "platform/testing/test_support.h"
#include "platform/ui/dialogs/dialogs.h"

namespace workfile_test {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

// A song line as the converter writes it, with the attributes a test cares about.
inline std::string songLine(const std::string& id, const std::string& path,
                            const std::string& extra) {
    return "  <file " + extra +
           " addtime=\"1\" album=\"An Album\" artist=\"Someone\" artworkcnt=\"1\" compilation=\"\" "
           "dbid_1=\"0100000000000000\" fdesc=\"MPEG 1 layer 3 file\" id=\"" +
           id + "\" movie_flag=\"0\" path=\"" + path + "\" rating=\"0\" time=\"61000\" />\n";
}

class WorkFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("MELLOWIN_DRIVES", ("E:=" + ipod_.path().string()).c_str(), 1);
        setenv("TMPDIR", tmp_.path().c_str(), 1);
        platform::fs::DriveMap::reload();
        QLocale::setDefault(QLocale::c());
        modDB::Reset(db_);
        auto& s = program_;
        s.endProgram = [this] { ++endedProgram_; };
        s.startBatch = testing_support::batchStandIn([this](const QString& batch) {
            auto native = platform::fs::toNative(batch.toStdString());
            ranBatch_ = native ? readFile(*native) : "";
            ++toolRuns_;
            return 0;
        });
        s.saveSetting = [this](const QString& section, const QString& key, const QString& value) {
            saved_[section + "/" + key] = value;
        };
        auto owned = std::make_unique<platform::ui::ScriptedDialogs>();
        dialogs_ = owned.get();
        platform::ui::Dialogs::setInstance(std::move(owned));
    }
    void TearDown() override {
        EXPECT_TRUE(dialogs_->failures().isEmpty())
            << dialogs_->failures().join("\n").toStdString();
        EXPECT_TRUE(dialogs_->scriptDone());
        platform::ui::Dialogs::setInstance(nullptr);
        unsetenv("MELLOWIN_DRIVES");
        platform::fs::DriveMap::reload();
    }

    fs::path workFile() const { return platform::fs::tempFolderNative() / "E.TMPtunesDB.xml"; }
    void music(const std::string& rel) { writeFile(ipod_ / rel, "x"); }
    bool parse() {
        return modDB::ParseDB(
            db_, QString::fromStdString(platform::fs::tempFolder()) + "E.TMPtunesDB.xml");
    }

    // The database the test works on, its own: nothing of another test's reaches it. What it
    // needs of the program is the test's, which a test changes as it goes.
    modDB::Services program_;
    modDB::SongDatabase db_{modDB::Following(program_), testing_support::iPodOnE("My iPod")};
    TempDir ipod_, tmp_;
    platform::ui::ScriptedDialogs* dialogs_ = nullptr;
    int endedProgram_ = 0;
    int toolRuns_ = 0;
    std::string ranBatch_;
    std::map<QString, QString> saved_;
};

inline const char* const kHead = "<?xml version='1.0' standalone='yes'?>\n<gnuPod>\n <files>\n";

}  // namespace workfile_test
