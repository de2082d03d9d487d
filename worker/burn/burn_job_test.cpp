// The burn job on its own, with no window and no widgets at all: it writes a data disc to an
// image drive that xorriso then reads, and a cancel ends it, while it builds the image or
// while it turns songs into WAV files, with no image and no WAV file left behind.
#include "worker/burn/burn_job.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <optional>

#include "platform/fs/fs.h"
#include "platform/registry/settings_store.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"

namespace fs = std::filesystem;

namespace {

class BurnJobAlone : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* d : {"ipod", "tmp", "discs"}) fs::create_directories(dir_ / d);
        setenv("MELLOWIN_DRIVES", ("E:=" + (dir_ / "ipod").string()).c_str(), 1);
        setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
        setenv("MELLOWIN_REGISTRY", (dir_ / "registry.sqlite").c_str(), 1);
        platform::fs::DriveMap::reload();
        action("D0", "True");
    }
    void TearDown() override {
        for (const char* v : {"MELLOWIN_DRIVES", "MELLOWIN_REGISTRY", "MELLOWIN_DISC_IMAGES"})
            unsetenv(v);
        platform::fs::DriveMap::reload();
    }
    void action(const char* key, const QString& value) {
        platform::registry::SettingsStore(QStringLiteral("Mellowin"))
            .setValue(QStringLiteral("Actions"), QString::fromLatin1(key), value);
    }
    // What the Burn panel asked for: a data or an audio disc on the first writer.
    static modJobFiles::BurnChoices asked(bool data) {
        modJobFiles::BurnChoices c;
        c.dataDisc = data;
        c.writer = 0;
        c.volumeName = QStringLiteral("Road Mix");
        return c;
    }
    QString actionValue(const char* key) {
        return platform::registry::SettingsStore(QStringLiteral("Mellowin"))
            .value(QStringLiteral("Actions"), QString::fromLatin1(key), QStringLiteral("-"));
    }
    // Everything the job tells, as a window would hear it.
    void listen(BurnJob& job) {
        QObject::connect(&job, &BurnJob::finished, [this](bool ok) { ended_ = ok; });
        QObject::connect(&job, &BurnJob::message,
                         [this](const QString& text, int, const QString&) { messages_ << text; });
        QObject::connect(&job, &BurnJob::infoMessage,
                         [this](const QString& text) { info_ = text; });
    }
    template <typename Condition>
    bool await(Condition done, int ms = 60000) {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < ms) QTest::qWait(5);
        return done();
    }
    BurnJob::Song song(const QString& title, const QString& file) {
        return {title, file, QStringLiteral("E:") + file};
    }
    bool wavsLeft() {
        for (const auto& e : fs::recursive_directory_iterator(dir_ / "tmp"))
            if (e.path().extension() == ".wav") return true;
        return false;
    }
    testing_support::TempDir dir_;
    std::optional<bool> ended_;
    QStringList messages_;
    QString info_;
};

TEST_F(BurnJobAlone, WritesADataDiscThatXorrisoReads) {
    ASSERT_TRUE(testing_support::requireProgram("xorriso"));
    const fs::path iso = dir_ / "discs" / "data.iso";
    setenv("MELLOWIN_DISC_IMAGES", iso.c_str(), 1);
    ASSERT_TRUE(testing_support::requireProgram("ffmpeg"));
    for (const auto& [file, title] : {std::pair{"a.mp3", "Gravel"}, {"b.mp3", "Dust Road"}}) {
        auto made =
            testing_support::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "sine=duration=2", "-c:a", "libmp3lame", "-metadata",
                                  std::string("title=") + title, (dir_ / "ipod" / file).string()});
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    BurnJob job;
    listen(job);
    ASSERT_TRUE(job.init());
    job.setChoices(asked(true));
    job.setSongs({song("Gravel", "\\a.mp3"), song("Dust Road", "\\b.mp3")});
    job.start();
    ASSERT_TRUE(await([&] { return ended_.has_value(); }));
    EXPECT_TRUE(*ended_) << messages_.join("\n").toStdString();
    EXPECT_EQ(messages_, QStringList{"Write and Verify Complete!"});
    auto found =
        testing_support::run({"xorriso", "-indev", iso.string(), "-find", "/", "-type", "f"});
    ASSERT_EQ(found.exitCode, 0) << found.err;
    const std::string all = found.out + found.err;
    EXPECT_NE(all.find("Volume id    : 'Road Mix'"), std::string::npos) << all;
    EXPECT_NE(all.find("/Gravel.mp3"), std::string::npos) << all;
    EXPECT_NE(all.find("/Dust Road.mp3"), std::string::npos) << all;
    const fs::path back = dir_ / "back";
    auto ex = testing_support::run(
        {"xorriso", "-osirrox", "on", "-indev", iso.string(), "-extract", "/", back.string()});
    ASSERT_EQ(ex.exitCode, 0) << ex.err;
    EXPECT_EQ(testing_support::readFile(back / "Gravel.mp3"),
              testing_support::readFile(dir_ / "ipod" / "a.mp3"));
}

// A cancel at either stage ends the job as a failure, frees the writer, and leaves neither an
// image nor a WAV file.
TEST_F(BurnJobAlone, CancelEndsTheJobAndLeavesNothingBehind) {
    ASSERT_TRUE(testing_support::requireProgram("ffmpeg"));
    auto made = testing_support::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "sine=frequency=440:sample_rate=44100:duration=120", "-ac",
                                      "2", "-c:a", "libmp3lame", "-b:a", "128k",
                                      (dir_ / "ipod" / "long.mp3").string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    testing_support::writeFile(dir_ / "ipod" / "small.mp3", std::string(4096, 'x'));
    struct Case {
        const char* name;
        const char* image;
        bool data;
        int songs;
        const char* file;
        QString message;
    };
    for (const Case& c :
         {Case{"while the image is built", "data.iso", true, 4000, "\\small.mp3",
               "Write Cancelled!"},
          Case{"while converting", "audio.cue", false, 2, "\\long.mp3", "Operation cancelled."}}) {
        SCOPED_TRACE(c.name);
        setenv("MELLOWIN_DISC_IMAGES", (dir_ / "discs" / c.image).c_str(), 1);
        action("D0", "True");
        ended_.reset();
        messages_.clear();
        info_.clear();
        BurnJob job;
        listen(job);
        ASSERT_TRUE(job.init());
        job.setChoices(asked(c.data));
        std::vector<BurnJob::Song> songs;
        for (int i = 0; i < c.songs; ++i)
            songs.push_back(song(QStringLiteral("Song %1").arg(i), QString::fromLatin1(c.file)));
        job.setSongs(std::move(songs));
        job.start();
        // Converting: the first WAV file is being written.
        ASSERT_TRUE(await([&] { return info_.startsWith("Adding....") || wavsLeft(); }));
        job.cancel();
        EXPECT_EQ(actionValue("D0"), "");
        ASSERT_TRUE(await([&] { return ended_.has_value(); }, 20000));
        EXPECT_FALSE(*ended_);
        EXPECT_EQ(messages_, QStringList{c.message});
        job.engine().waitIdle();
        EXPECT_TRUE(fs::is_empty(dir_ / "discs"));
        EXPECT_FALSE(wavsLeft());
    }
}

// A job that cannot go on ends as a failure after saying why, and frees the writer: a driver
// without a window hears the end as well.
TEST_F(BurnJobAlone, ASongThatCannotBeLoadedEndsTheJob) {
    setenv("MELLOWIN_DISC_IMAGES", (dir_ / "discs" / "audio.cue").c_str(), 1);
    BurnJob job;
    listen(job);
    ASSERT_TRUE(job.init());
    job.setChoices(asked(false));
    job.setSongs({song("Gone", "\\missing.mp3")});
    job.start();
    ASSERT_TRUE(await([&] { return ended_.has_value(); }, 20000));
    EXPECT_FALSE(*ended_);
    EXPECT_EQ(messages_, QStringList{"Cannot load file E:\\missing.mp3"});
    EXPECT_EQ(actionValue("D0"), "");
    EXPECT_TRUE(fs::is_empty(dir_ / "discs"));
}

// The job writes the disc its request chose, whatever the settings store says by then, and
// a writer that is not there under the name the request saw writes nothing at all.
TEST_F(BurnJobAlone, TheJobsChoicesDecideAndAWriterThatIsGoneWritesNothing) {
    ASSERT_TRUE(testing_support::requireProgram("xorriso"));
    const fs::path cue = dir_ / "discs" / "audio.cue", iso = dir_ / "discs" / "data.iso";
    setenv("MELLOWIN_DISC_IMAGES", (cue.string() + ";" + iso.string()).c_str(), 1);
    testing_support::writeFile(dir_ / "ipod" / "a.mp3", std::string(4096, 'x'));
    // What another request (or nothing at all) left in the store.
    action("WriteCDdata", "False");
    action("WriteCDidx", "0");
    action("D1", "True");
    {
        BurnJob job;
        listen(job);
        ASSERT_TRUE(job.init());
        auto c = asked(true);
        c.writer = 1;
        c.writerName = job.engine().device(1)->name();
        c.volumeName = QStringLiteral("CHOSEN");
        job.setChoices(c);
        job.setSongs({song("Gravel", "\\a.mp3")});
        job.start();
        ASSERT_TRUE(await([&] { return ended_.has_value(); }));
        EXPECT_TRUE(*ended_) << messages_.join("\n").toStdString();
        job.engine().waitIdle();
    }
    EXPECT_FALSE(fs::exists(cue));
    auto found = testing_support::run({"xorriso", "-indev", iso.string(), "-pvd_info"});
    EXPECT_NE((found.out + found.err).find("CHOSEN"), std::string::npos) << found.out << found.err;

    fs::remove(iso);
    ended_.reset();
    messages_.clear();
    BurnJob job;
    listen(job);
    ASSERT_TRUE(job.init());
    auto c = asked(true);
    c.writer = 1;
    c.writerName = QStringLiteral("Data image elsewhere.iso");
    job.setChoices(c);
    job.setSongs({song("Gravel", "\\a.mp3")});
    job.start();
    ASSERT_TRUE(await([&] { return ended_.has_value(); }, 20000));
    EXPECT_FALSE(*ended_);
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_TRUE(messages_[0].contains("is not there any more")) << messages_[0].toStdString();
    EXPECT_EQ(actionValue("D1"), "");
    job.engine().waitIdle();
    EXPECT_TRUE(fs::is_empty(dir_ / "discs"));
}

}  // namespace
