// The whole export, as a user runs it: songs chosen in the song list of a fixture iPod,
// the export request writes the job and starts the real quillane, which copies or
// converts them; ffprobe reads back what it wrote.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QThread>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>

#include "common/extraction.h"
#include "common/extraction_test_support.h"
#include "common/globals.h"
#include "main/database/db_testing.h"
#include "main/database/identity_test_support.h"
#include "main/database/mod_db.h"
#include "main/database/song_database.h"
#include "main/jobs/export_panel.h"
#include "main/jobs/export_request.h"
#include "main/jobs/list_view_songs_testing.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"
#include "platform/ui/common_controls/list_view.h"
#include "platform/ui/designed/test_view.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/timer/timer.h"

#include <QComboBox>

namespace fs = std::filesystem;

namespace {

// A field that ffprobe leaves out keeps its empty or zero value, so a missing stream shows up as a
// failed comparison in the test.
struct Probe {
    QString codec;
    int sampleRate = 0;
    double bitRate = 0;  // bit/s of the audio stream, or of the file when the stream has none
    double duration = 0;
    QJsonObject tags;  // keys lower-cased
};

// The exit code is not looked at: when ffprobe prints nothing usable, the document, the stream and
// the format become empty objects and the caller gets an empty codec and zeros.
Probe probe(const fs::path& file) {
    auto r =
        testing_support::run({"ffprobe", "-v", "error", "-show_entries",
                              "stream=codec_name,sample_rate,bit_rate,duration:format=bit_rate,"
                              "duration:format_tags:stream_tags",
                              "-of", "json", file.string()});
    Probe p;
    const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
    const auto stream = doc["streams"].toArray().first().toObject();
    const auto format = doc["format"].toObject();
    p.codec = stream["codec_name"].toString();
    // ffprobe writes these numbers as JSON strings, such as "44100"; toInt() on the JSON value
    // itself would give 0.
    p.sampleRate = stream["sample_rate"].toString().toInt();
    p.bitRate = stream["bit_rate"].toString().toDouble();
    if (p.bitRate == 0) p.bitRate = format["bit_rate"].toString().toDouble();
    p.duration = format["duration"].toString().toDouble();
    // Containers differ in where they keep tags: MP3 has them on the file, Ogg on the stream. The
    // file's tags go in first, so where both hold a key the stream's value wins.
    for (const auto& source : {format["tags"].toObject(), stream["tags"].toObject()})
        for (auto it = source.begin(); it != source.end(); ++it)
            p.tags[it.key().toLower()] = it.value();
    return p;
}

// One demo iPod and one set of environment variables serve a whole suite, while each test parses
// the database afresh and builds its own song list, panel and scripted dialogs. Exported files
// stay for the rest of the suite, so each test exports into a folder name of its own.
class ExportRun : public ::testing::Test {
protected:
    // Declared first: whatever a test builds on it is gone before it.
    modDB::SongDatabase db_{{}, testing_support::iPodOnE()};

    // The order matters: the folder and the demo iPod come first, then the variables that point
    // into them, then the drive map is reloaded, and only then can the database be extracted from
    // E:.
    static void SetUpTestSuite() {
        const char* bin = std::getenv("MLW_BIN_DIR");
        ASSERT_TRUE(bin && fs::exists(fs::path(bin) / "quillane")) << "quillane is not built";
        ASSERT_TRUE(testing_support::haveProgram("ffprobe")) << "ffprobe is missing";
        // Kept before TMPDIR is pointed into root_, so that TearDownTestSuite() can put the
        // machine's value back.
        if (const char* tmp = std::getenv("TMPDIR")) savedTmp_ = tmp;
        root_ = new testing_support::TempDir;
        auto made = testing_support::makeSmallDemoIpod((*root_ / "ipod").string());
        ASSERT_EQ(made.exitCode, 0) << made.err;
        fs::create_directories(*root_ / "tmp");
        fs::create_directories(*root_ / "pc");
        // E: is the iPod and D: the place exported to. An export to D:\plain therefore lands in
        // pc/plain below root_, which is where out("plain") looks.
        setenv("MELLOWIN_DRIVES",
               ("E:=" + (*root_ / "ipod").string() + ";D:=" + (*root_ / "pc").string()).c_str(), 1);
        setenv("TMPDIR", (*root_ / "tmp").c_str(), 1);
        setenv("MLW_PROGRAM_FOLDER", bin, 1);
        setenv("MELLOWIN_REGISTRY", (*root_ / "registry.sqlite").c_str(), 1);
        // The worker is a process of its own, so the scripted dialogs cannot catch its messages;
        // exportAll() reads them from this file.
        setenv("MELLOWIN_DIALOG_LOG", (*root_ / "dialogs.log").c_str(), 1);
        platform::fs::DriveMap::reload();
        ModMainCode::iPodForTests().root = "E:";
        testing_support::extractDatabase("E:");
    }
    static void TearDownTestSuite() {
        delete root_;
        // Each suite of this fixture makes its own iPod in a temp folder of the machine's.
        if (savedTmp_.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", savedTmp_.c_str(), 1);
        for (const char* v :
             {"MELLOWIN_DRIVES", "MLW_PROGRAM_FOLDER", "MELLOWIN_REGISTRY", "MELLOWIN_DIALOG_LOG"})
            unsetenv(v);
        platform::fs::DriveMap::reload();
    }

    void SetUp() override {
        ASSERT_TRUE(modDB::ParseDB(db_, db_.workFilePath()));
        auto owned = std::make_unique<platform::ui::ScriptedDialogs>();
        // Dialogs takes ownership of the object. This plain pointer serves expectMessage() and
        // failures(), and holds only until TearDown() replaces the instance.
        dialogs_ = owned.get();
        platform::ui::Dialogs::setInstance(std::move(owned));
        // The order fixes the column numbers used by the tests: the title is the row's text and
        // SubItems() counts from 1, so 1 is the artist, 2 the album, 7 the comment and 10 the file
        // name. The values in row.subItems must follow the same order.
        for (const char* h : {"Title", "Artist", "Album", "Genre", "Length", "Filesize", "TrackNbr",
                              "Comments", "Rating", "Filetype", "Filename", "Index", "Year"})
            grdMusic_.ColumnHeaders().Add(0, {}, h);
        grdMusic_.setMultiSelect(true);
        // The rows as the song list shows them.
        std::vector<platform::ui::ListRow> rows;
        // songs[] is counted from 1. Podcasts get no row, so a row's number and its song's number
        // can differ; the song's number is kept in the Index column.
        for (int i = 1; i <= int(modDB::modelOf(db_).songCount); ++i) {
            const auto& s = modDB::modelOf(db_).songs[i];
            if (s.genre == "Podcast") continue;
            platform::ui::ListRow row;
            row.text = s.title;
            // Track numbers are padded to two digits: 7 becomes 07, and a song without one gets
            // 00.
            row.subItems = {s.artist,
                            s.album,
                            s.genre,
                            "0:01",
                            songNumberText(s.sizeBytes),
                            QString("%1").arg(s.trackNumber.value_or(0), 2, 10, QChar('0')),
                            s.comment,
                            "0",
                            s.fdesc,
                            s.FileName,
                            QString::number(i),
                            QString::number(s.year)};
            rows.push_back(row);
        }
        grdMusic_.ListItems().AddRows(rows);
        ExportPanelHost host;
        songs_ = std::make_unique<jobs::ListViewSongs>(grdMusic_);
        // The panel keeps a plain pointer to songs_, which is built on grdMusic_. Both are
        // declared before panel_, so they are destroyed after it.
        host.grdMusic = songs_.get();
        host.songBitrate = [this](int index) {
            return songNumberText(modDB::modelOf(db_).songs[index].bitrate);
        };
        host.ipod = &ModMainCode::iPod();
        // The real starter runs, with pid_ handed in to receive the worker's process id, which
        // exportAll() needs to end it.
        host.startWorker = [this](const QString& sw, QString* error) {
            return modExportRequest::StartWorker(sw, error, &pid_);
        };
        panel_ = std::make_unique<ExportPanel>(host);
    }
    void TearDown() override {
        // Read before the instance is replaced, because dialogs_ does not own the object.
        EXPECT_TRUE(dialogs_->failures().isEmpty())
            << dialogs_->failures().join("\n").toStdString();
        platform::ui::Dialogs::setInstance(nullptr);
    }

    // Runs one export of every song and waits for the worker's closing message.
    QString exportAll(const QString& folder, const QString& format, const QString& quality,
                      const QString& pattern = "%A\\%L\\%T") {
        // Some tests export twice. With the old log still there, the first run's closing message
        // would end the second wait at once.
        QFile::remove(QString::fromStdString((*root_ / "dialogs.log").string()));
        ui(*panel_).txtExportFolder->setText(folder);
        ui(*panel_).txtFormat->setText(pattern);
        panel_->setExportFormat(format);
        // Only a box that the chosen format leaves unhidden takes the quality text. isVisible()
        // would not do here: it is false for every box as long as the panel itself is not shown.
        for (QComboBox* box :
             {ui(*panel_).cboMP3, ui(*panel_).cboAAC, ui(*panel_).cboOGG, ui(*panel_).cboWMA})
            if (!box->isHidden()) box->setEditText(quality);
        // Zeroed so that the check after the click tells whether this click started a worker, not
        // an earlier one.
        pid_ = 0;
        panel_->cmdExportAllFiles_Click();
        EXPECT_NE(pid_, 0);
        QElapsedTimer clock;
        clock.start();
        QString log;
        // Looks at the log every 50 ms for one of the known closing messages. After a minute it
        // gives up without a failure of its own and returns the log read last, which the caller's
        // checks then judge.
        while (clock.elapsed() < 60000) {
            log = QString::fromStdString(testing_support::readFile(*root_ / "dialogs.log"));
            if (log.contains("Export completed.") || log.contains("Export process completed.") ||
                log.contains("cancelled") || log.contains("No song was exported.") ||
                log.contains("None of the songs was exported."))
                break;
            QThread::msleep(50);
        }
        // Also reached after a timeout, so that no worker runs on into the next export.
        platform::process::endProcesses({pid_}, 500);
        return log;
    }

    fs::path out(const std::string& rel) const { return *root_ / "pc" / rel; }
    // Finds the AAC song's file on the iPod by its title. The stored name has no drive, so E: is
    // put in front before it is turned into a native path. An empty path comes back when no song
    // has the title.
    fs::path gravelSource() const {
        for (int i = 1; i <= int(modDB::modelOf(db_).songCount); ++i)
            if (modDB::modelOf(db_).songs[i].title == "Gravel")
                return *platform::fs::toNative(
                    ("E:" + modDB::modelOf(db_).songs[i].FileName).toStdString());
        return {};
    }

    // Static because the suite's set-up runs before any test object exists. ExportFormat shares
    // this pointer, and its own suite set-up stores a new folder here.
    static testing_support::TempDir* root_;
    static inline std::string savedTmp_;
    platform::ui::ScriptedDialogs* dialogs_ = nullptr;
    platform::ui::ListView grdMusic_;
    std::unique_ptr<jobs::ListViewSongs> songs_;
    std::unique_ptr<ExportPanel> panel_;
    qint64 pid_ = 0;
};

testing_support::TempDir* ExportRun::root_ = nullptr;

// A plain copy has to keep the bytes, the extension and the time of last change. The backslashes
// of the default pattern make folders: artist, then album, then the file named by the title.
TEST_F(ExportRun, NoConversionCopiesEverySongUnderThePatternsName) {
    const QString log = exportAll("D:\\plain", "No Conversion", "");
    EXPECT_TRUE(log.contains("Mellowin\tExport completed.")) << log.toStdString();
    EXPECT_FALSE(log.contains("Error messages")) << log.toStdString();
    const fs::path song = out("plain/Zoë Ärnberg/Café Lumière/Déjà vu.mp3");
    ASSERT_TRUE(fs::exists(song));
    const fs::path gravel = out("plain/The Copper Pines/North Road/Gravel.m4a");
    ASSERT_TRUE(fs::exists(gravel));
    for (int i = 1; i <= int(modDB::modelOf(db_).songCount); ++i) {
        if (modDB::modelOf(db_).songs[i].title != "Gravel") continue;
        auto source =
            platform::fs::toNative(("E:" + modDB::modelOf(db_).songs[i].FileName).toStdString());
        ASSERT_TRUE(source);
        EXPECT_EQ(testing_support::readFile(*source), testing_support::readFile(gravel));
        EXPECT_EQ(fs::last_write_time(*source), fs::last_write_time(gravel));
    }
}

// Two songs of one artist and album whose titles differ only in letter case: both reach
// the export folder, the second under a numbered name.
TEST_F(ExportRun, TwoSongsWhoseTitlesDifferOnlyInCaseKeepTwoFiles) {
    // Two MP3 songs, so that their names differ in nothing but letter case.
    std::vector<int> mp3;
    for (int i = 1; i <= grdMusic_.ListItems().Count() && mp3.size() < 2; ++i)
        if (grdMusic_.ListItems().Item(i).SubItems(10).endsWith(".mp3")) mp3.push_back(i);
    // Keeps mp3[0] and mp3[1] in range should the fixture hold fewer MP3 songs.
    ASSERT_EQ(mp3.size(), 2u);
    auto first = grdMusic_.ListItems().Item(mp3[0]);
    auto second = grdMusic_.ListItems().Item(mp3[1]);
    first.setText("Intro");
    second.setText("INTRO");
    // The same artist and album put both songs into one folder, where Intro.mp3 and INTRO.mp3
    // would be one name on a file system that ignores case.
    second.setSubItems(1, first.SubItems(1));
    second.setSubItems(2, first.SubItems(2));
    const QString log = exportAll("D:\\caseclash", "No Conversion", "");
    EXPECT_TRUE(log.contains("Mellowin\tExport completed.")) << log.toStdString();
    EXPECT_FALSE(log.contains("Error messages")) << log.toStdString();
    const fs::path folder =
        out("caseclash/" + first.SubItems(1).toStdString() + "/" + first.SubItems(2).toStdString());
    // Each row still names its own source file, so the bytes show that the right song got the
    // right name. Comparing inside EXPECT_TRUE keeps a mismatch from printing whole sound files.
    for (const auto& [name, row] : {std::pair{"Intro.mp3", first}, {"INTRO (2).mp3", second}}) {
        ASSERT_TRUE(fs::exists(folder / name)) << folder / name;
        EXPECT_TRUE(testing_support::readFile(folder / name) ==
                    testing_support::readFile(
                        *platform::fs::toNative(("E:" + row.SubItems(10)).toStdString())))
            << name;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 2);
}

// Titles can hold line breaks (tags written by other tools): each song is still one record
// of the job, so one file, named with a blank where the break was.
TEST_F(ExportRun, ATitleHoldingLineBreaksStaysOneSongAndOneFile) {
    auto first = grdMusic_.ListItems().Item(1);
    auto second = grdMusic_.ListItems().Item(2);
    first.setText("Zebra First\nZebra Second");
    // A \r\n pair has to count as one break, and so does a lone \r: the expected name is Crossing
    // Over Again, with single blanks.
    second.setText("Crossing\r\nOver\rAgain");
    const QString log = exportAll("D:\\breaks", "No Conversion", "", "%T");
    EXPECT_TRUE(log.contains("Mellowin\tExport completed.")) << log.toStdString();
    EXPECT_FALSE(log.contains("Error messages")) << log.toStdString();
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(out("breaks"))) names.insert(e.path().filename());
    // The pattern %T puts all songs into one folder. Equal counts mean that no title was split
    // into two records and no song overwrote another.
    EXPECT_EQ(int(names.size()), grdMusic_.ListItems().Count());
    for (const auto& [title, row] :
         {std::pair{"Zebra First Zebra Second", first}, {"Crossing Over Again", second}}) {
        // The last four characters of the source name are its extension with the dot, such as
        // .m4a, which a plain copy keeps.
        const std::string name = title + row.SubItems(10).right(4).toStdString();
        ASSERT_TRUE(names.count(name)) << name;
        EXPECT_TRUE(testing_support::readFile(out("breaks") / name) ==
                    testing_support::readFile(
                        *platform::fs::toNative(("E:" + row.SubItems(10)).toStdString())))
            << name;
    }
}

// With %A as the whole pattern, the artist becomes a folder and the file takes the row's text. The
// title is changed only in the list, so the name cannot come from the database. The expected name
// needs the first row to be an MP3 song.
TEST_F(ExportRun, ThePlainCopyNamesByTheRowTextWhenThePatternHasNoTitle) {
    grdMusic_.ListItems().Item(1).setText("Live: one");
    exportAll("D:\\rowtext", "No Conversion", "", "%A");
    const QString artist = grdMusic_.ListItems().Item(1).SubItems(1);
    EXPECT_TRUE(fs::exists(out("rowtext/" + artist.toStdString() + "/Live: one.mp3")));
}

// One conversion to try. The quality is the text put into the panel's box, the codec is the name
// ffprobe reports, and frameSeconds, the length of one codec frame, is the tolerance for the
// duration.
struct FormatCase {
    const char* format;
    const char* quality;
    const char* codec;
    const char* extension;
    int expectedKbps;  // 0: not a constant bit rate
    double frameSeconds;
    bool tags;
};

// ffprobe names the format, while ffmpeg's -c:a wants an encoder. The two names differ for mp3 and
// vorbis; aac, pcm_s16le and wmav2 serve as both.
std::string peerCodec(const std::string& codec) {
    if (codec == "mp3") return "libmp3lame";
    if (codec == "vorbis") return "libvorbis";
    return codec;
}

// Vorbis is asked for by quality and the rest by bit rate; peerValue() has to make the same
// choice.
std::string peerQuality(const FormatCase& c) {
    return std::string(c.codec) == "vorbis" ? "-q:a" : "-b:a";
}

// Brings the quality box's scale up to 100 down to ffmpeg's Vorbis scale, which ends at 10: MAX
// counts as 100 and gives 10, 50 gives 5. Other formats give their rate, 192 as 192k.
std::string peerValue(const FormatCase& c) {
    if (std::string(c.codec) == "vorbis") {
        const int q = QString(c.quality) == "MAX" ? 100 : QString(c.quality).toInt();
        return std::to_string(int(std::nearbyint(q / 10.0)));
    }
    return std::to_string(c.expectedKbps) + "k";
}

// Eleven cases are written out, and each of ten quality steps adds one for Vorbis and one for WMA,
// 31 in all. The 1411 of WAV is 44100 samples times 2 channels times 16 bits, in whole kbit/s.
std::vector<FormatCase> formatCases() {
    std::vector<FormatCase> all = {
        {"Convert to MP3", "Best Quality (320 kbps)", "mp3", ".mp3", 320, 1152.0 / 44100, true},
        {"Convert to MP3", "Higher Quality (192 kbps)", "mp3", ".mp3", 192, 1152.0 / 44100, true},
        {"Convert to MP3", "High Quality (160 kbps)", "mp3", ".mp3", 160, 1152.0 / 44100, true},
        {"Convert to MP3", "Good Quality (128 kbps)", "mp3", ".mp3", 128, 1152.0 / 44100, true},
        {"Convert to MP3", "Average Quality (96 kbps)", "mp3", ".mp3", 96, 1152.0 / 44100, true},
        {"Convert to MP3", "Low Quality (64 kbps)", "mp3", ".mp3", 64, 1152.0 / 44100, true},
        {"Convert to AAC", "High Quality (152 kbps)", "aac", ".m4a", 152, 1024.0 / 44100, true},
        {"Convert to AAC", "Good Quality (128 kbps)", "aac", ".m4a", 128, 1024.0 / 44100, true},
        {"Convert to AAC", "Average Quality (96 kbps)", "aac", ".m4a", 96, 1024.0 / 44100, true},
        {"Convert to AAC", "Low Quality (64 kbps)", "aac", ".m4a", 64, 1024.0 / 44100, true},
        {"Convert to WAV", "", "pcm_s16le", ".wav", 1411, 1.0 / 44100, false},
    };
    for (const char* q : {"MAX", "90", "80", "70", "60", "50", "40", "30", "20", "10"}) {
        all.push_back({"Convert to OGG Vorbis", q, "vorbis", ".ogg", 0, 2048.0 / 44100, true});
        // For WMA the quality number is expected back as kbit/s, but not below 32: MAX gives 100,
        // 50 gives 50, and 30, 20 and 10 all give 32.
        const int kbps = std::max(32, QString(q) == "MAX" ? 100 : QString(q).toInt());
        all.push_back({"Convert to WMA", q, "wmav2", ".wma", kbps, 2048.0 / 44100, false});
    }
    return all;
}

// The codec and the quality's letters and digits: a name for the case and its own folder.
std::string caseName(const FormatCase& c) {
    // The case "Best Quality (320 kbps)" becomes mp3BestQuality320kbps. GoogleTest takes no blanks
    // or brackets in these names and wants each name once; the codec in front tells the Vorbis 50
    // from the WMA 50.
    std::string name = c.codec;
    for (const char* q = c.quality; *q; ++q)
        if (std::isalnum(static_cast<unsigned char>(*q))) name += *q;
    return name;
}

// To GoogleTest this is a suite of its own: the set-up inherited from ExportRun runs again and
// makes a second iPod, which all the cases share.
class ExportFormat : public ExportRun, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(ExportFormat, IsReadBackByFfprobe) {
    const FormatCase& c = GetParam();
    const std::string folder = "conv_" + caseName(c);
    const QString log = exportAll(QString::fromStdString("D:\\" + folder), c.format, c.quality);
    EXPECT_TRUE(log.contains("Export process completed.")) << log.toStdString();
    EXPECT_FALSE(log.contains("Error messages")) << log.toStdString();
    // The AAC song is converted in every run (no same-format copy applies to it).
    const fs::path file =
        out(folder + "/The Copper Pines/North Road/Gravel" + std::string(c.extension));
    ASSERT_TRUE(fs::exists(file)) << file;
    const Probe p = probe(file);
    EXPECT_EQ(p.codec, c.codec);
    EXPECT_EQ(p.sampleRate, 44100);
    // Vorbis has 0 here and is left out. The others may be off by a tenth either way: for 320 that
    // is 288 to 352.
    if (c.expectedKbps) {
        EXPECT_NEAR(p.bitRate / 1000.0, c.expectedKbps, c.expectedKbps * 0.1) << p.bitRate;
    }
    // The same conversion by the ffmpeg command line is the yardstick for the length.
    const fs::path peer = out(folder + "/peer" + std::string(c.extension));
    // The tags are left out of the peer file, as only its length is used. A source that was not
    // found ends the test here through ffmpeg's exit code.
    ASSERT_EQ(testing_support::run({"ffmpeg", "-v", "error", "-y", "-i", gravelSource().string(),
                                    "-map_metadata", "-1", "-c:a", peerCodec(c.codec),
                                    peerQuality(c), peerValue(c), peer.string()})
                  .exitCode,
              0);
    const double peerSeconds = probe(peer).duration;
    // Encoders work in whole frames, so one frame and 2 ms more are allowed: for MP3 1152 / 44100
    // + 0.002, about 0.028 s.
    EXPECT_NEAR(p.duration, peerSeconds, c.frameSeconds + 0.002)
        << p.duration << " beside ffmpeg's " << peerSeconds;
    if (c.tags) {
        EXPECT_EQ(p.tags["title"].toString(), "Gravel");
        EXPECT_EQ(p.tags["artist"].toString(), "The Copper Pines");
        EXPECT_EQ(p.tags["album"].toString(), "North Road");
    }
}

INSTANTIATE_TEST_SUITE_P(EachFormatAndQuality, ExportFormat, ::testing::ValuesIn(formatCases()),
                         [](const auto& info) { return caseName(info.param); });

// The double quotes are expected to be gone from the title, in the file name and the tag alike,
// while the apostrophe and the accents stay. The comment keeps its quotes, which is checked for
// MP3.
TEST_F(ExportRun, NonAsciiAndQuotesReachTheTags) {
    auto item = grdMusic_.ListItems().Item(1);
    item.setText("L'été \"live\"");
    item.setSubItems(7, "He said \"hi\"");
    for (const char* format : {"Convert to MP3", "Convert to OGG Vorbis", "Convert to AAC"}) {
        // "Convert to " is 11 characters long, so format[11] is the first letter of the target: M,
        // O or A. It also picks the quality text and the extension.
        const std::string folder = std::string("tags-") + format[11];
        exportAll(QString::fromStdString("D:\\" + folder), format,
                  format[11] == 'O' ? "50" : "Low Quality (64 kbps)");
        const QString artist = item.SubItems(1), album = item.SubItems(2);
        const std::string ext = format[11] == 'M' ? ".mp3" : format[11] == 'O' ? ".ogg" : ".m4a";
        const fs::path file = out(folder + "/" + artist.toStdString() + "/" + album.toStdString() +
                                  "/L'été live" + ext);
        ASSERT_TRUE(fs::exists(file)) << file;
        const Probe p = probe(file);
        EXPECT_EQ(p.tags["title"].toString(), "L'été live") << format;
        EXPECT_EQ(p.tags["artist"].toString(), artist) << format;
        EXPECT_EQ(p.tags["album"].toString(), album) << format;
        if (format[11] == 'M') {
            EXPECT_EQ(p.tags["comment"].toString(), "He said \"hi\"");
        }
    }
}

TEST_F(ExportRun, SameFormatSongsAtOrBelowTheQualityAreCopiedNotConverted) {
    // The fixture's MP3 songs were made at 128 kbit/s (131 as the tag library counts a
    // one-second file), so 160 copies them; the AAC song is converted.
    const QString log = exportAll("D:\\same", "Convert to MP3", "High Quality (160 kbps)");
    EXPECT_TRUE(log.contains("Export process completed.")) << log.toStdString();
    for (int i = 1; i <= int(modDB::modelOf(db_).songCount); ++i) {
        const auto& s = modDB::modelOf(db_).songs[i];
        // Podcasts have no row in the list, so no file is to be expected for them.
        if (s.genre == "Podcast") continue;
        const fs::path target = out("same/" + s.artist.toStdString() + "/" + s.album.toStdString() +
                                    "/" + s.title.toStdString() + ".mp3");
        ASSERT_TRUE(fs::exists(target)) << target;
        auto source = platform::fs::toNative(("E:" + s.FileName).toStdString());
        const bool same = testing_support::readFile(*source) == testing_support::readFile(target);
        // Checked in both directions: a file from an MP3 source must match it byte for byte, and
        // one from another source must not.
        EXPECT_EQ(same, s.FileName.endsWith(".mp3", Qt::CaseInsensitive)) << target;
    }
}

TEST_F(ExportRun, AFailedCopyIsListedAndNotReportedAsExported) {
    // A folder stands where the first song's copy is to go: the copy cannot replace it.
    const QString artist = grdMusic_.ListItems().Item(1).SubItems(1);
    const QString album = grdMusic_.ListItems().Item(1).SubItems(2);
    const QString title = grdMusic_.ListItems().Item(1).Text();
    // The last part of the path, the title with .mp3, becomes a folder too. A plain copy keeps the
    // source's extension, so the first row has to be an MP3 song for the names to meet.
    fs::create_directories(out("failing/" + artist.toStdString() + "/" + album.toStdString() + "/" +
                               title.toStdString() + ".mp3"));
    const QString log = exportAll("D:\\failing", "No Conversion", "");
    EXPECT_TRUE(log.contains("Error messages\tCopy failed for: " + title + " - "))
        << log.toStdString();
    // The other songs were copied, so the run still closes as completed.
    EXPECT_TRUE(log.contains("Export completed.")) << log.toStdString();
}

// A folder that takes no files is said once, as such, and nothing is called exported.
TEST_F(ExportRun, AFolderThatCannotBeWrittenIsSaidOnceAndNothingIsExported) {
    const fs::path folder = out("readonly");
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    // Gives write permission back on every way out, the skip included. The read-only binding is
    // declared later and so is released first, before the permissions are changed.
    struct Restore {
        fs::path folder;
        ~Restore() { fs::permissions(folder, fs::perms::owner_all); }
    } restore{folder};
    // Permissions bind no administrator: for one, the folder is bound read-only.
    std::optional<testing_support::ReadOnlyFolder> readOnly;
    if (::geteuid() == 0) readOnly.emplace(folder);
    {
        // Finds out whether the folder really refuses files before the export is judged by it. The
        // trial file is removed again, and the skip leaves the test.
        std::ofstream probe(folder / "probe");
        if (probe.is_open()) {
            probe.close();
            fs::remove(folder / "probe");
            GTEST_SKIP() << "this user writes into a read-only folder";
        }
    }
    for (const char* format : {"No Conversion", "Convert to MP3"}) {
        // The main window's own trial write warns first; the user goes on.
        dialogs_->expectMessage("problem writing a test file to export path D:\\readonly",
                                platform::ui::mb::Yes);
        const QString log = exportAll("D:\\readonly", format, "Low Quality (64 kbps)");
        EXPECT_TRUE(log.contains("The export folder cannot be written: D:\\readonly"))
            << log.toStdString();
        EXPECT_TRUE(log.contains("No song was exported.")) << log.toStdString();
        EXPECT_FALSE(log.contains("Path not found")) << log.toStdString();
        // The word is part of both closing messages, for copies and for conversions, so one check
        // rules out either.
        EXPECT_FALSE(log.contains("completed")) << log.toStdString();
    }
    EXPECT_TRUE(fs::is_empty(folder));
}

// Every song of the run failed (a folder stands where each file was to go): the end says
// that none was exported.
TEST_F(ExportRun, AnExportWhereEverySongFailedSaysNoneWasExported) {
    for (const char* format : {"No Conversion", "Convert to MP3"}) {
        const std::string root = std::string("allfail-") + format[0];
        for (int i = 1; i <= grdMusic_.ListItems().Count(); ++i) {
            const auto row = grdMusic_.ListItems().Item(i);
            // The blocking folder has to bear the very name the worker will write: a copy keeps
            // the source's extension, a conversion gives .mp3.
            const QString ext = format[0] == 'N' ? row.SubItems(10).right(4) : ".mp3";
            fs::create_directories(out(root + "/" + row.SubItems(1).toStdString() + "/" +
                                       row.SubItems(2).toStdString() + "/" +
                                       (row.Text() + ext).toStdString()));
        }
        const QString log =
            exportAll(QString::fromStdString("D:\\" + root), format, "Low Quality (64 kbps)");
        EXPECT_TRUE(log.contains("Mellowin\tNone of the songs was exported.")) << log.toStdString();
        EXPECT_FALSE(log.contains("completed")) << log.toStdString();
    }
}

TEST_F(ExportRun, ASongThatCannotBeLoadedStopsTheConversionsAndKeepsTheOlderFile) {
    // A file that exists under a fitting extension but holds no sound, only 4096 times the letter
    // x.
    testing_support::writeFile(*root_ / "ipod" / "iPod_Control" / "Music" / "F00" / "bad.m4a",
                               std::string(4096, 'x'));
    auto item = grdMusic_.ListItems().Item(1);
    item.setSubItems(10, "\\iPod_Control\\Music\\F00\\bad.m4a");
    const fs::path older =
        out("unreadable/" + item.SubItems(1).toStdString() + "/" + item.SubItems(2).toStdString() +
            "/" + item.Text().toStdString() + ".mp3");
    // Stands at the path the conversion would fill, so its text shows afterwards whether the
    // failed song touched it.
    testing_support::writeFile(older, "an older export");
    const QString log = exportAll("D:\\unreadable", "Convert to MP3", "Low Quality (64 kbps)");
    // Nobody cancelled: the song is named as not converted.
    EXPECT_FALSE(log.contains("cancelled")) << log.toStdString();
    EXPECT_TRUE(log.contains("Mellowin\tExport process stopped: " + item.Text() +
                             " could not be converted."))
        << log.toStdString();
    EXPECT_EQ(testing_support::readFile(older), "an older export");
}

}  // namespace
