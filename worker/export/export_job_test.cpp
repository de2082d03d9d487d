// The export job on its own, with no window and no widgets: it converts songs through the
// recorder and copies what needs no conversion, judged by ffprobe and ffmpeg reading what it
// wrote; a cancel ends it after the step in hand, leaving only whole files behind.
#include "worker/export/export_job.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <functional>
#include <optional>
#include <set>

#include "common/ipod_session.h"
#include "common/settings_keys.h"
#include "platform/fs/fs.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"

namespace fs = std::filesystem;

namespace {

struct Decoded {
    QString codec;
    double seconds = 0;
    double bitRate = 0;
    bool clean = false;  // ffmpeg decoded every frame without a word of complaint
};

Decoded decode(const fs::path& file) {
    Decoded d;
    const auto probe = testing_support::run({"ffprobe", "-v", "error", "-show_entries",
                                             "stream=codec_name:format=duration,bit_rate", "-of",
                                             "json", file.string()});
    const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(probe.out)).object();
    d.codec = doc["streams"].toArray().first().toObject()["codec_name"].toString();
    d.seconds = doc["format"].toObject()["duration"].toString().toDouble();
    d.bitRate = doc["format"].toObject()["bit_rate"].toString().toDouble();
    const auto full =
        testing_support::run({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "null", "-"});
    d.clean = full.exitCode == 0 && full.err.empty();
    return d;
}

class ExportJobAlone : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing_support::requireProgram("ffmpeg"));
        ASSERT_TRUE(testing_support::requireProgram("ffprobe"));
        for (const char* d : {"ipod", "pc", "tmp"}) fs::create_directories(dir_ / d);
        setenv("MELLOWIN_DRIVES",
               ("E:=" + (dir_ / "ipod").string() + ";D:=" + (dir_ / "pc").string()).c_str(), 1);
        setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
        setenv("MELLOWIN_REGISTRY", (dir_ / "registry.sqlite").c_str(), 1);
        platform::fs::DriveMap::reload();
    }
    void TearDown() override {
        for (const char* v : {"MELLOWIN_DRIVES", "MELLOWIN_REGISTRY"}) unsetenv(v);
        platform::fs::DriveMap::reload();
    }
    // A song on the iPod made by ffmpeg: a tone of `seconds` in the codec given.
    void makeSong(const std::string& file, const std::string& codec, int seconds) {
        auto made = testing_support::run(
            {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds), "-ac", "2",
             "-c:a", codec, "-b:a", "128k", (dir_ / "ipod" / file).string()});
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    static ExportJob::Song song(const QString& title, const QString& file,
                                const QString& type = QStringLiteral("MPEG audio file")) {
        ExportJob::Song s;
        s.title = title;
        s.artist = QStringLiteral("The Copper Pines");
        s.album = QStringLiteral("North Road");
        s.filetype = type;
        s.filename = QStringLiteral("\\") + file;
        return s;
    }
    // Everything the job tells, as a window would hear it.
    void listen(ExportJob& job) {
        QObject::connect(&job, &ExportJob::finished, [this](bool ok) { ended_ = ok; });
        QObject::connect(&job, &ExportJob::message,
                         [this](const QString& text, int, const QString&) { messages_ << text; });
        QObject::connect(&job, &ExportJob::errorList,
                         [this](const QString& text) { errors_ << text; });
        QObject::connect(&job, &ExportJob::songRemoved,
                         [this](int row) { removed_.push_back(row); });
        QObject::connect(&job, &ExportJob::songStarted, [this](int row) {
            if (onStarted_) onStarted_(row);
        });
    }
    bool runToEnd(ExportJob& job, const QString& format) {
        job.start({QStringLiteral("D:\\out"), QStringLiteral("%A\\%L\\%T"), format,
                   QStringLiteral("E:")});
        QElapsedTimer clock;
        clock.start();
        while (!ended_ && clock.elapsed() < 120000) QTest::qWait(5);
        return ended_.has_value();
    }
    fs::path out(const std::string& title, const std::string& ext) const {
        return dir_ / "pc" / "out" / "The Copper Pines" / "North Road" / (title + ext);
    }
    std::set<std::string> filesWritten() const {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir_ / "pc" / "out"))
            if (e.is_regular_file()) names.insert(e.path().filename().string());
        return names;
    }

    testing_support::TempDir dir_;
    std::optional<bool> ended_;
    QStringList messages_, errors_;
    std::vector<int> removed_;
    std::function<void(int)> onStarted_;
};

// The MP3 song at or below the asked quality and the film are copied as they are and leave
// the list; the AAC song is converted into an MP3 song at the asked bit rate. Which songs are
// in the asked format already is judged by the format and quality of the run, whatever an
// earlier request (of another iPod) left in the per-user settings store.
TEST_F(ExportJobAlone, ConvertsWhatNeedsItAndCopiesTheRestAsTheyAre) {
    makeSong("a.mp3", "libmp3lame", 2);
    makeSong("b.m4a", "aac", 2);
    testing_support::writeFile(dir_ / "ipod" / "c.m4v", std::string(50000, 'v'));
    settings::setUserValue(settings::kUserExportFormat, QStringLiteral("Convert to AAC"));
    ExportJob job;
    listen(job);
    job.init();
    job.setQuality(64);
    job.setQuality(160);
    job.setSongs({song("Gravel", "a.mp3"), song("Dust Road", "b.m4a", "AAC audio file"),
                  song("Clip", "c.m4v", "MPEG-4 video file")});
    ASSERT_TRUE(runToEnd(job, QStringLiteral("Convert to MP3")));
    EXPECT_TRUE(*ended_) << errors_.join("\n").toStdString();
    EXPECT_EQ(messages_, QStringList{"Export process completed."});
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join("\n").toStdString();
    EXPECT_EQ(removed_, (std::vector<int>{3, 1}));
    EXPECT_EQ(filesWritten(), (std::set<std::string>{"Gravel.mp3", "Dust Road.mp3", "Clip.m4v"}));
    for (const auto& [name, source] : {std::pair{"Gravel.mp3", "a.mp3"}, {"Clip.m4v", "c.m4v"}})
        EXPECT_EQ(testing_support::readFile(dir_ / "pc" / "out" / "The Copper Pines" /
                                            "North Road" / name),
                  testing_support::readFile(dir_ / "ipod" / source))
            << name;
    const Decoded converted = decode(out("Dust Road", ".mp3"));
    EXPECT_EQ(converted.codec, "mp3");
    EXPECT_TRUE(converted.clean);
    EXPECT_NEAR(converted.seconds, 2.0, 0.1);
    EXPECT_NEAR(converted.bitRate / 1000, 160, 16);
}

// A run of plain copies (made by the window's copier) is closed by the job as it closes its
// own runs, in the plain copy's words: the window is given back first, then the user is told.
TEST_F(ExportJobAlone, APlainCopyIsClosedByTheJobInItsOwnWords) {
    using End = ExportJob::CopyEnd;
    const QString failed = QStringLiteral("Copy failed for: Gravel - The file is missing.\r\n");
    struct Case {
        const char* what;
        End end;
        int exported;
        QString errors;
        QStringList heard;
    };
    const Case cases[] = {
        {"completed", End::Completed, 2, {}, {"finished 1", "beep", "Mellowin: Export completed."}},
        {"some lost",
         End::Completed,
         1,
         failed,
         {"finished 0", "errors", "beep", "Mellowin: Export completed."}},
        {"all lost",
         End::Completed,
         0,
         failed,
         {"finished 0", "errors", "beep", "Mellowin: None of the songs was exported."}},
        {"cancelled", End::Cancelled, 1, {}, {"finished 0", "Mellowin: Export process cancelled."}},
        // The program's own title, as the copier's message always had.
        {"no space",
         End::NoSpace,
         1,
         {},
         {"beep", ": Not enough space available on destination device to complete export process.",
          "finished 0"}},
    };
    const modExportNames::TargetInputs targets{QStringLiteral("D:\\out"), QStringLiteral("%T"),
                                               QStringLiteral("No Conversion"),
                                               QStringLiteral("E:")};
    for (const Case& c : cases) {
        ExportJob job;
        QStringList heard;
        QObject::connect(&job, &ExportJob::finished,
                         [&](bool ok) { heard << QString("finished %1").arg(ok); });
        QObject::connect(&job, &ExportJob::message,
                         [&](const QString& text, int, const QString& caption) {
                             heard << caption + ": " + text;
                         });
        QObject::connect(&job, &ExportJob::errorList, [&](const QString& text) {
            EXPECT_EQ(text, c.errors) << c.what;
            heard << "errors";
        });
        QObject::connect(&job, &ExportJob::beep, [&] { heard << "beep"; });
        ASSERT_TRUE(job.beginPlainCopy(targets)) << c.what;
        EXPECT_TRUE(job.running());
        job.endPlainCopy(c.end, c.exported, c.errors);
        EXPECT_EQ(heard, c.heard) << c.what;
        EXPECT_FALSE(job.running()) << c.what;
    }

    // A folder that takes no files is told before any copy, and the run is over.
    fs::remove_all(dir_ / "pc" / "out");
    testing_support::writeFile(dir_ / "pc" / "out", "a file where the folder goes");
    ExportJob job;
    listen(job);
    EXPECT_FALSE(job.beginPlainCopy(targets));
    EXPECT_EQ(ended_, false);
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_TRUE(messages_[0].startsWith("The export folder cannot be written: D:\\out\r\n"))
        << messages_[0].toStdString();
    EXPECT_FALSE(job.running());
}

// A cancel is heard after the step in hand: the copy or the conversion of that song ends
// whole, no later song is started, and the run ends as a failure with its message.
TEST_F(ExportJobAlone, CancelEndsAfterTheSongInHandAndLeavesOnlyWholeFiles) {
    struct Case {
        const char* name;
        const char* ext;
        const char* codec;
        const char* type;
        int cancelAtRow;
        std::set<std::string> written;
    };
    for (const Case& c :
         {Case{"while converting", "m4a", "aac", "AAC audio file", 2, {"One.mp3", "Two.mp3"}},
          Case{"while copying films", "m4v", nullptr, "MPEG-4 video file", 1, {"One.m4v"}}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "pc" / "out");
        ended_.reset();
        messages_.clear();
        std::vector<ExportJob::Song> songs;
        for (const char* title : {"One", "Two", "Three"}) {
            const std::string file = std::string(title) + "." + c.ext;
            if (c.codec)
                makeSong(file, c.codec, 20);
            else
                testing_support::writeFile(dir_ / "ipod" / file, std::string(200000, 'v'));
            songs.push_back(song(title, QString::fromStdString(file), c.type));
        }
        ExportJob job;
        listen(job);
        job.init();
        job.setQuality(64);
        job.setSongs(std::move(songs));
        onStarted_ = [&](int row) {
            if (row == c.cancelAtRow) job.cancel();
        };
        ASSERT_TRUE(runToEnd(job, QStringLiteral("Convert to MP3")));
        onStarted_ = nullptr;
        EXPECT_FALSE(*ended_);
        EXPECT_EQ(messages_, QStringList{"Export process cancelled."});
        EXPECT_EQ(filesWritten(), c.written);
        for (const auto& name : c.written) {
            if (!c.codec) continue;
            const Decoded d =
                decode(dir_ / "pc" / "out" / "The Copper Pines" / "North Road" / name);
            EXPECT_EQ(d.codec, "mp3") << name;
            EXPECT_TRUE(d.clean) << name;
            EXPECT_NEAR(d.seconds, 20.0, 0.1) << name;
        }
    }
}

// A song the recorder cannot load is no cancel: it is listed as not converted, the songs
// before it stay exported, and the run ends saying which song stopped it.
TEST_F(ExportJobAlone, ASongThatCannotBeLoadedIsListedAndEndsTheRunWithoutACancel) {
    makeSong("one.m4a", "aac", 2);
    testing_support::writeFile(dir_ / "ipod" / "broken.m4a", std::string(4000, 'x'));
    makeSong("three.m4a", "aac", 2);
    ExportJob job;
    listen(job);
    job.init();
    job.setQuality(64);
    job.setSongs({song("One", "one.m4a", "AAC audio file"),
                  song("Broken Song", "broken.m4a", "AAC audio file"),
                  song("Three", "three.m4a", "AAC audio file")});
    ASSERT_TRUE(runToEnd(job, QStringLiteral("Convert to MP3")));
    EXPECT_FALSE(*ended_);
    ASSERT_EQ(messages_.size(), 1);
    EXPECT_FALSE(messages_[0].contains("cancelled")) << messages_[0].toStdString();
    EXPECT_TRUE(messages_[0].contains("Broken Song could not be converted"))
        << messages_[0].toStdString();
    ASSERT_EQ(errors_.size(), 1);
    EXPECT_TRUE(errors_[0].startsWith("Broken Song - could not be converted"))
        << errors_[0].toStdString();
    EXPECT_TRUE(errors_[0].contains("broken.m4a")) << errors_[0].toStdString();
    EXPECT_EQ(filesWritten(), (std::set<std::string>{"One.mp3"}));
    const Decoded one = decode(out("One", ".mp3"));
    EXPECT_EQ(one.codec, "mp3");
    EXPECT_TRUE(one.clean);
    EXPECT_NEAR(one.seconds, 2.0, 0.1);
}

// A link planted among the iPod's songs converts nothing of the computer's: the job reads a
// song beneath the iPod's root, as the plain copy and the sync do.
TEST_F(ExportJobAlone, ALinkOnTheIpodConvertsNothingOfTheComputers) {
    fs::create_directories(dir_ / "ipod" / "iPod_Control");
    makeSong("one.m4a", "aac", 1);
    const auto made = testing_support::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                            "sine=frequency=660:duration=2", "-c:a", "aac",
                                            (dir_ / "pc" / "private.m4a").string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    fs::create_symlink(dir_ / "pc" / "private.m4a", dir_ / "ipod" / "link.m4a");
    ASSERT_TRUE(ModMainCode::StartIPodSession("E:"));
    ExportJob job;
    listen(job);
    job.init();
    job.setSongs(
        {song("One", "one.m4a", "AAC audio file"), song("Linked", "link.m4a", "AAC audio file")});
    const bool ended = runToEnd(job, QStringLiteral("Convert to WAV"));
    ModMainCode::EndIPodSession();
    ASSERT_TRUE(ended);
    EXPECT_EQ(filesWritten(), (std::set<std::string>{"One.wav"}));
    ASSERT_EQ(errors_.size(), 1);
    EXPECT_TRUE(errors_[0].startsWith("Linked - could not be converted"))
        << errors_[0].toStdString();
    EXPECT_NEAR(decode(out("One", ".wav")).seconds, 1.0, 0.1);
}

}  // namespace

namespace {

// Two songs of one artist, album and title, converted, are two files, as the plain copy makes
// them: the later one is named "Title (2)", and each holds its own song (ffprobe reads their
// lengths). Run again, each song keeps its own file.
TEST_F(ExportJobAlone, SongsOfOneNameConvertToAFileEach) {
    makeSong("one.m4a", "aac", 1);
    makeSong("two.m4a", "aac", 3);
    makeSong("three.m4a", "aac", 2);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        ended_.reset();
        ExportJob job;
        listen(job);
        job.init();
        job.setSongs({song("Twin", "one.m4a", "AAC audio file"),
                      song("Twin", "two.m4a", "AAC audio file"),
                      song("Other", "three.m4a", "AAC audio file")});
        ASSERT_TRUE(runToEnd(job, QStringLiteral("Convert to WAV")));
        EXPECT_TRUE(*ended_) << errors_.join("\n").toStdString();
        EXPECT_EQ(filesWritten(), (std::set<std::string>{"Twin.wav", "Twin (2).wav", "Other.wav"}));
        for (const auto& [name, seconds] :
             {std::pair{"Twin", 1.0}, {"Twin (2)", 3.0}, {"Other", 2.0}}) {
            const Decoded d = decode(out(name, ".wav"));
            EXPECT_EQ(d.codec, "pcm_s16le") << name;
            EXPECT_NEAR(d.seconds, seconds, 0.1) << name;
        }
    }
}

}  // namespace

namespace {

// A title long in bytes (209 characters, 272 bytes) is exported under a name the file
// system takes, cut after a whole character; the second song of that title keeps its " (2)"
// and each file its extension, and ffprobe reads each as its own song.
TEST_F(ExportJobAlone, TitlesLongInBytesAreExportedUnderACutName) {
    std::string accents;
    for (int i = 0; i < 63; ++i) accents += "\xC3\xA9";
    const QString title = QString::fromStdString(std::string(146, 'x') + accents);
    makeSong("one.m4a", "aac", 1);
    makeSong("two.m4a", "aac", 3);
    ExportJob job;
    listen(job);
    job.init();
    job.setQuality(128);
    job.setSongs(
        {song(title, "one.m4a", "AAC audio file"), song(title, "two.m4a", "AAC audio file")});
    ASSERT_TRUE(runToEnd(job, QStringLiteral("Convert to MP3")));
    EXPECT_TRUE(*ended_) << errors_.join("\n").toStdString();
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join("\n").toStdString();
    std::string kept(146, 'x'), keptTwo(146, 'x');
    for (int i = 0; i < 52; ++i) kept += "\xC3\xA9";
    for (int i = 0; i < 50; ++i) keptTwo += "\xC3\xA9";
    EXPECT_EQ(filesWritten(), (std::set<std::string>{kept + ".mp3", keptTwo + " (2).mp3"}));
    for (const auto& [name, seconds] : {std::pair{kept, 1.0}, {keptTwo + " (2)", 3.0}}) {
        const Decoded d = decode(out(name, ".mp3"));
        EXPECT_EQ(d.codec, "mp3");
        EXPECT_NEAR(d.seconds, seconds, 0.1);
    }
}

}  // namespace
