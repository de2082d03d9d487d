// The import list's rows, folder scan and estimate on real files made by ffmpeg, and the
// whole transfer onto a small fixture iPod, checked with libgpod and gnuPod's tunes2pod.
#include "main/importing/import_list.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>

#include "audio-info/clsAudioFile.h"
#include "audio-info/tag_control.h"
#include "common/extraction.h"
#include "common/globals.h"
#include "common/paths.h"
#include "main/database/db_globals.h"
#include "main/database/db_testing.h"
#include "main/database/mod_db.h"
#include "main/database/song_database.h"
#include "main/importing/import_test_support.h"
#include "main/importing/import_transfer.h"
#include "outside/ipoddb/ipod_db.h"
#include "outside/ipoddb/work_file.h"
#include "platform/fs/fs.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"
#include "platform/ui/dialogs/dialogs.h"

namespace fs = std::filesystem;
using namespace importing;
using testing_support::TempDir;

using import_test::win;

namespace {

// Runs a transfer to its end, heard by its signal as the panel hears it.
TransferResult transferred(const ModMainCode::IPodIdentity& ipod, modDB::SongDatabase& database,
                           const std::vector<ImportListRow>& rows, const TransferOptions& o,
                           const TransferHooks& h) {
    TransferRun run(ipod, database, rows, o, h);
    std::optional<TransferResult> result;
    QObject::connect(&run, &TransferRun::finished, [&](const TransferResult& r) { result = r; });
    run.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 300000));
    return result.value_or(TransferResult{});
}

}  // namespace

TEST(ImportEstimate, FollowsTheDriveFigures) {
    struct Case {
        qint64 listed, total, avail;
        int percent;
    };
    for (const Case c :
         {Case{100000000, 1000000000, 500000000, 60}, Case{500000000, 1000000000, 500000000, 100},
          Case{600000000, 1000000000, 500000000, 100}, Case{0, 1000, 125, 88},
          Case{0, 1000, 375, 62}, Case{0, 0, 0, 100}})
        EXPECT_EQ(EstimatePercent(c.listed, c.total, c.avail), c.percent)
            << c.listed << " " << c.avail;
    EXPECT_EQ(EstimateColour(90), 0xFF8080);
    EXPECT_EQ(EstimateColour(91), 255);
}

TEST(ImportNames, ExtensionsAreTestedAtTheEnd) {
    EXPECT_TRUE(IsImportableName("Z:\\music\\My Song.MP3"));
    EXPECT_FALSE(IsImportableName("Z:\\old.mp3s\\song.ogg"));
    EXPECT_FALSE(IsImportableName("Z:\\music\\song.mp3.txt"));
    EXPECT_EQ(KindWord("Z:\\a\\clip.m4v"), "Video");
    EXPECT_EQ(KindWord("Z:\\movies.mov\\a.mp3"), "Audio");
}

TEST(ImportAddSong, GenreAndTitleRules) {
    EXPECT_EQ(NormaliseGenre("(17)"), "Rock");
    EXPECT_EQ(NormaliseGenre("17"), "Rock");
    EXPECT_EQ(NormaliseGenre("(126)"), "Other");
    EXPECT_EQ(NormaliseGenre("  "), "Other");
    EXPECT_EQ(NormaliseGenre("UNKNOWN"), "Other");
    EXPECT_EQ(NormaliseGenre("Rock (Live)"), "Rock (Live)");

    AddSongRequest r;
    r.ipodRoot = "E:";
    r.title = " unknown ";
    r.album = "  ";
    r.file = "C:\\music\\track 01.wav";
    EXPECT_EQ(AddSongCommandLine(r, "1432"),
              "addsong.exe -m=E:  --set-title=\"music\\track 01\" --set-genre=\"Other\" "
              "\"C:\\music\\track 01.wav\"");
    r.file = "\\\\server\\a.mp3";
    r.podcast = true;
    r.allowDuplicates = true;
    r.playlist = "Road \"Trip\"";
    r.artist = "Tom & \"Jerry\"\n100%; x";
    EXPECT_EQ(
        AddSongCommandLine(r, "1432"),
        "addsong.exe -m=E: --duplicate  --playlist=\"Road 'Trip'\" --playlist-is-podcast  "
        "--set-title=\"Song 1432\" --set-artist=\"Tom & 'Jerry' 100%; x\" --set-genre=\"Other\" "
        "\"\\\\server\\a.mp3\"");
    // A ripped track's year goes as its leading digits; a year that has none goes as 0.
    for (const auto& [year, passed] : std::vector<std::pair<QString, QString>>{
             {" 1998 ", "1998"}, {"0", "0"}, {"Unknown", "0"}, {"2004-05", "2004"}}) {
        r.year = year;
        EXPECT_TRUE(AddSongCommandLine(r, "1432").endsWith(" --set-year=\"" + passed +
                                                           "\" \"\\\\server\\a.mp3\""))
            << year.toStdString();
    }
}

class ImportFiles : public ::testing::Test {
protected:
    void SetUp() override {
        music_ = root_ / "Music";
        import_test::makeMusicFolder(music_);
    }
    TempDir root_;
    fs::path music_;
};

TEST_F(ImportFiles, RowsCarryTagsOrAClearState) {
    ImportListRow row;
    QString err;
    ASSERT_TRUE(ReadImportRow(win(music_ / "Café.mp3"), row, err));
    EXPECT_EQ(row.title, QString::fromUtf8("Café \"Noir\" & Co"));
    EXPECT_EQ(row.artist, QString::fromUtf8("Zoë"));
    EXPECT_EQ(row.genre, "Rock");
    EXPECT_EQ(row.track, "07");
    EXPECT_EQ(row.year, "1999");
    EXPECT_EQ(row.path, win(music_ / "Café.mp3"));  // case kept
    EXPECT_EQ(row.bytes, static_cast<qint64>(fs::file_size(music_ / "Café.mp3")));
    EXPECT_TRUE(row.state.isEmpty());

    ASSERT_TRUE(ReadImportRow(win(music_ / "Untagged.MP3"), row, err));
    EXPECT_EQ(row.title, "Untagged");
    EXPECT_EQ(row.artist, "Artist");
    EXPECT_EQ(row.album, "Album");
    EXPECT_EQ(row.genre, "Other");
    EXPECT_FALSE(row.state.isEmpty());

    ASSERT_TRUE(ReadImportRow(win(music_ / "Damaged.mp3"), row, err));
    EXPECT_EQ(row.state, "not readable as audio");
    EXPECT_EQ(row.length, "0:00");
    EXPECT_EQ(row.seconds, "0");
    // A WAV named as an MP3 has no length for either tag source; the player measures it.
    fs::copy_file(fs::path(MLW_SOURCE_DIR) / "audio-info" / "fixtures" / "plain.wav",
                  music_ / "Misnamed.mp3");
    ASSERT_TRUE(ReadImportRow(win(music_ / "Misnamed.mp3"), row, err));
    EXPECT_EQ(row.length, "0:03");
    EXPECT_EQ(row.seconds, "3");
    EXPECT_EQ(row.state, "no tags: title from the file name");

    EXPECT_FALSE(ReadImportRow(win(music_ / "cover.jpg"), row, err));
    EXPECT_EQ(err, win(music_ / "cover.jpg") + " not supported file type\r\n");
    EXPECT_FALSE(ReadImportRow(win(music_ / "gone.mp3"), row, err));
    EXPECT_TRUE(err.endsWith(" could not be read\r\n"));
}

// How often the file was opened while `read` ran, as the kernel saw it. Its closes are
// watched too: the kernel merges an event into the same one before it.
int opensDuring(const fs::path& file, const std::function<void()>& read) {
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0 || inotify_add_watch(fd, file.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        ADD_FAILURE() << "no inotify watch on " << file;
        if (fd >= 0) ::close(fd);
        return -1;
    }
    read();
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        for (char* p = buffer; p < buffer + got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            opens += (e->mask & IN_OPEN) != 0;
            p += sizeof(inotify_event) + e->len;
        }
    ::close(fd);
    return opens;
}

// Rows read on worker threads come in the files' order, each as the file read alone gives it,
// refusals with their lines; a stopped reader begins no other file.
TEST_F(ImportFiles, RowsReadAheadComeInTheFilesOrder) {
    const QStringList kinds = {win(music_ / "Café.mp3"),     win(music_ / "Sub" / "Song Two.m4a"),
                               win(music_ / "Untagged.MP3"), win(music_ / "Damaged.mp3"),
                               win(music_ / "cover.jpg"),    win(music_ / "gone.mp3")};
    QStringList files;
    for (int round = 0; round < 8; ++round)
        for (int k = 0; k < kinds.size(); ++k) files << kinds[(k + round) % kinds.size()];
    ImportRowReader reader(files, 2);
    for (int i = 0; i < files.size(); ++i) {
        ImportListRow alone;
        QString error;
        const bool ok = ReadImportRow(files[i], alone, error);
        const auto read = reader.take(i, 600000);
        ASSERT_TRUE(read.has_value()) << i;
        EXPECT_EQ(read->ok, ok) << files[i].toStdString();
        EXPECT_EQ(read->row.cells(), alone.cells()) << files[i].toStdString();
        EXPECT_EQ(read->row.state, alone.state) << files[i].toStdString();
        EXPECT_EQ(read->errorLine, error) << files[i].toStdString();
        EXPECT_FALSE(reader.take(i, 0).has_value()) << "taken twice: " << i;
    }

    // Stopped at once, the reader ends with the files begun, not the thousands after them.
    const fs::path one = music_ / "Café.mp3";
    const QStringList many(5000, win(one));
    const int opens = opensDuring(one, [&] {
        ImportRowReader stopped(many, 2);
        stopped.stop();
        EXPECT_FALSE(stopped.take(many.size() - 1, 600000).has_value());
    });
    EXPECT_LT(opens, many.size());
}

// A file whose every value the tag control gives is read by the control alone. So is an MP3
// whose track the control gives no number for ("04/10", or none): Tagwell reads an MP3 as the
// control does, so the record's track follows from the control's text. An MP4 without a track
// is read by Tagwell too, which reads MP4 files its own way. Either way the row's track is the
// record's. Each count is taken on a copy of its own: Tagwell keeps the last file it read.
TEST_F(ImportFiles, ATaggedFileIsReadOnce) {
    const fs::path fixtures = fs::path(MLW_SOURCE_DIR) / "audio-info" / "fixtures";
    int n = 0;
    for (const auto& [source, alsoTagwell] :
         std::vector<std::pair<fs::path, bool>>{{music_ / "Café.mp3", false},
                                                {fixtures / "ffmpeg-v24.mp3", false},
                                                {fixtures / "ffmpeg.m4a", false},
                                                {fixtures / "eyed3-utf8.mp3", false},
                                                {music_ / "Untagged.MP3", false},
                                                {fixtures / "untitled.m4a", true}}) {
        SCOPED_TRACE(source.string());
        auto copy = [&] {
            const fs::path to =
                root_ / ("copy" + std::to_string(++n) + source.extension().string());
            fs::copy_file(source, to);
            return to;
        };
        const fs::path a = copy(), b = copy(), c = copy();
        const int control = opensDuring(a, [&] { audioinfo::AnalyseWithTagControl(win(a)); });
        ASSERT_GT(control, 0);
        clsAudioFile record;
        const int tagwell = opensDuring(b, [&] { record.LoadInfo(win(b)); });
        ASSERT_GT(tagwell, 0);
        ImportListRow row;
        QString err;
        const int opens = opensDuring(c, [&] { ASSERT_TRUE(ReadImportRow(win(c), row, err)); });
        EXPECT_EQ(opens, alsoTagwell ? control + tagwell : control);
        EXPECT_EQ(row.track, QStringLiteral("%1").arg(record.Track, 2, 10, QLatin1Char('0')));
    }
}

// The length and year of each row are the file's own, as ffprobe and mutagen read them, for
// the tagged fixtures that outside tools wrote (audio-info/fixtures): WAV, which only the tag
// control and the player measure, MP3, and the MP4 family, whose year only the tag control
// knows.
TEST(ImportFixtures, LengthAndYearAreTheFilesOwn) {
    ASSERT_TRUE(testing_support::requireProgram("ffprobe"));
    const fs::path fixtures = fs::path(MLW_SOURCE_DIR) / "audio-info" / "fixtures";
    std::map<std::string, std::map<std::string, std::string>> mutagen;
    std::ifstream table(fixtures / "mutagen.tsv");
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#') continue;
        const auto a = line.find('\t'), b = line.find('\t', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        mutagen[line.substr(0, a)][line.substr(a + 1, b - a - 1)] = line.substr(b + 1);
    }
    int wav = 0, mp3 = 0, m4a = 0;
    for (const auto& [file, fields] : mutagen) {
        SCOPED_TRACE(file);
        const auto probe =
            testing_support::run({"ffprobe", "-v", "error", "-show_entries", "format=duration",
                                  "-of", "csv=p=0", (fixtures / file).string()});
        ASSERT_EQ(probe.exitCode, 0) << probe.err;
        const int seconds = static_cast<int>(std::nearbyint(std::stod(probe.out)));
        ImportListRow row;
        QString err;
        ASSERT_TRUE(ReadImportRow(win(fixtures / file), row, err)) << err.toStdString();
        EXPECT_EQ(row.seconds, QString::number(seconds));
        EXPECT_EQ(row.seconds.toStdString(), fields.at("length"));
        EXPECT_EQ(row.length, QStringLiteral("0:%1").arg(seconds, 2, 10, QLatin1Char('0')));
        if (fields.count("year")) {
            const std::string year = fields.at("year").empty() ? "0" : fields.at("year");
            EXPECT_EQ(row.year.toStdString(), year);
        }
        const std::string ext = fs::path(file).extension().string();
        wav += ext == ".wav";
        mp3 += ext == ".mp3";
        m4a += ext == ".m4a";
    }
    // The table covers every kind the fault was seen on, and a WAV of whole seconds.
    EXPECT_GE(wav, 2);
    EXPECT_GE(mp3, 1);
    EXPECT_GE(m4a, 1);
    EXPECT_EQ(mutagen["plain.wav"]["length"], "3");
}

TEST_F(ImportFiles, ScanStaysInsideAndEndsOnLoops) {
    fs::create_directory_symlink(music_, music_ / "Sub" / "loop");
    TempDir outside;
    import_test::makeAudio(outside.path() / "elsewhere.mp3", {});
    fs::create_directory_symlink(outside.path(), music_ / "out");
    fs::create_symlink(outside.path() / "elsewhere.mp3", music_ / "linked.mp3");
    const QStringList got = CollectAudioFiles(win(music_), true);
    EXPECT_EQ(got, (QStringList{win(music_ / "Sub" / "Song Two.m4a"), win(music_ / "Café.mp3"),
                                win(music_ / "Damaged.mp3"), win(music_ / "Untagged.MP3")}));
    EXPECT_EQ(CollectAudioFiles(win(music_), false).size(), 3);
    int folders = 0;
    ScanHooks cancel{[&](const QString&) { ++folders; }, [&] { return folders >= 1; }};
    EXPECT_EQ(CollectAudioFiles(win(music_), true, cancel).size(), 0);
}

class ImportTransferRun : public ImportFiles {
protected:
    void SetUp() override {
        ImportFiles::SetUp();
        ipod_.setUp(root_.path());
        dialogs_ = ipod_.dialogs;
        before_ = ipod_.songsBefore;
    }
    void TearDown() override { ipod_.tearDown(); }
    std::vector<ImportListRow> rows() {
        std::vector<ImportListRow> out;
        QString err;
        for (const QString& f : CollectAudioFiles(win(music_), true)) {
            ImportListRow r;
            if (ReadImportRow(f, r, err)) out.push_back(r);
        }
        return out;
    }
    // The rows of the three files that play.
    std::vector<ImportListRow> goodRows() {
        auto list = rows();
        std::erase_if(list,
                      [](const ImportListRow& r) { return r.state == "not readable as audio"; });
        EXPECT_EQ(list.size(), 3u);
        return list;
    }
    // The songs of the iPod's database, as libgpod reads it.
    int gpodSongs() const {
        return static_cast<int>(ipoddb::readITunesDB((root_ / "ipod").string()).songs.size());
    }
    static std::vector<std::string> titles(const ipoddb::WorkFile& w) {
        std::vector<std::string> t;
        for (const auto& s : w.songs) t.push_back(ipoddb::attributeOr(s.attrs, "title"));
        return t;
    }
    import_test::FixtureIPod ipod_;
    platform::ui::ScriptedDialogs* dialogs_ = nullptr;
    int before_ = 0;
};

TEST_F(ImportTransferRun, TagsReachTheIPodAsTyped) {
    auto list = rows();
    ASSERT_EQ(list.size(), 4u);
    // An edit in the list, as the tag dialog makes it: quotes, "&", "%", ";" and a newline.
    list[0].artist = "Duo & \"Friends\" 100%;\nlive";
    TransferOptions o;
    o.newPlaylist = QString::fromUtf8("Neue & \"Lieder\"");
    std::vector<int> done;
    std::map<int, QString> failed;
    TransferHooks h;
    h.rowDone = [&](int i) { done.push_back(i); };
    h.rowFailed = [&](int i, const QString& why) { failed[i] = why; };
    // The damaged file never reaches the iPod: the run says so, and is not complete.
    dialogs_->expectMessage("3 of 4 songs added.", platform::ui::mb::Ok);
    const TransferResult res = transferred(ModMainCode::iPod(), ipod_.db, list, o, h);
    EXPECT_FALSE(res.complete);
    EXPECT_FALSE(res.stopped);
    EXPECT_EQ(res.transferred, 3);
    EXPECT_EQ(done, (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(failed, (std::map<int, QString>{{2, "not readable as audio"}}));
    EXPECT_TRUE(dialogs_->scriptDone());

    // The damaged file is refused by the add-song tool; the three good ones are there.
    EXPECT_EQ(static_cast<int>(modDB::modelOf(ipod_.db).songCount), before_ + 3);
    const std::string cafe =
        QString::fromUtf8("Café \"Noir\" & Co").replace('"', '\'').toStdString();
    const ipoddb::WorkFile gpod = ipoddb::readITunesDB((root_ / "ipod").string());
    const auto t = titles(gpod);
    for (const std::string& want : {cafe, std::string("Two"), std::string("Untagged")})
        EXPECT_NE(std::find(t.begin(), t.end(), want), t.end()) << want;
    bool sawArtist = false;
    for (const auto& s : gpod.songs)
        if (ipoddb::attributeOr(s.attrs, "title") == "Two")
            sawArtist = ipoddb::attributeOr(s.attrs, "artist") == "Duo & 'Friends' 100%; live";
    EXPECT_TRUE(sawArtist);
    for (const auto& s : gpod.songs)
        if (ipoddb::attributeOr(s.attrs, "title") == cafe) {
            EXPECT_EQ(ipoddb::attributeOr(s.attrs, "artist"), "Zoë");
            EXPECT_EQ(ipoddb::attributeOr(s.attrs, "genre"), "Rock");
            EXPECT_TRUE(
                import_test::FixtureIPod::songFileExists(ipoddb::attributeOr(s.attrs, "path")));
        }
    fs::create_directories(root_ / "ipod/iPod_Control/.gnupod");
    auto r = testing_support::run({"tunes2pod", "-m", (root_ / "ipod").string(), "--force"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto gnu =
        titles(ipoddb::readWorkFile((root_ / "ipod/iPod_Control/.gnupod/GNUtunesDB.xml").string()));
    EXPECT_NE(std::find(gnu.begin(), gnu.end(), cafe), gnu.end());
    EXPECT_EQ(gnu.size(), t.size());
}

// A song the iPod holds already is not copied again and not counted as added, unless the
// run puts it into a playlist.
TEST_F(ImportTransferRun, ASongOnTheIPodAlreadyCountsOnlyWhenItJoinsAPlaylist) {
    auto list = rows();
    std::erase_if(list, [](const ImportListRow& r) { return r.state == "not readable as audio"; });
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(transferred(ModMainCode::iPod(), ipod_.db, list, {}, {}).complete);
    ASSERT_EQ(static_cast<int>(modDB::modelOf(ipod_.db).songCount), before_ + 3);

    std::map<int, QString> failed;
    TransferHooks h;
    h.rowFailed = [&](int i, const QString& why) { failed[i] = why; };
    dialogs_->expectMessage("0 of 3 songs added.", platform::ui::mb::Ok);
    TransferResult res = transferred(ModMainCode::iPod(), ipod_.db, list, {}, h);
    EXPECT_FALSE(res.complete);
    EXPECT_EQ(res.transferred, 0);
    EXPECT_EQ(failed, (std::map<int, QString>{{0, "on the iPod already"},
                                              {1, "on the iPod already"},
                                              {2, "on the iPod already"}}));

    TransferOptions o;
    o.newPlaylist = "Again";
    std::vector<int> done;
    h.rowDone = [&](int i) { done.push_back(i); };
    res = transferred(ModMainCode::iPod(), ipod_.db, list, o, h);
    EXPECT_TRUE(res.complete);
    EXPECT_EQ(done, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(static_cast<int>(modDB::modelOf(ipod_.db).songCount), before_ + 3);
    const ipoddb::WorkFile gpod = ipoddb::readITunesDB((root_ / "ipod").string());
    EXPECT_EQ(static_cast<int>(gpod.songs.size()), before_ + 3);
    std::size_t inAgain = 0;
    for (const auto& pl : gpod.playlists)
        if (ipoddb::attributeOr(pl.attrs, "name") == "Again") inAgain = pl.ids.size();
    EXPECT_EQ(inAgain, 3u);
    EXPECT_TRUE(dialogs_->scriptDone());
}

// The add-song tool is handed a few lines ahead of its answers, fewer when their files are
// big. A Cancel stops the lines; those handed over are answered still, and the iPod lists
// exactly the rows marked arrived.
TEST_F(ImportTransferRun, ACancelledRunListsExactlyTheRowsMarkedArrived) {
    const auto good = goodRows();
    // More rows than the lines ahead: a Cancel keeps some back.
    std::vector<ImportListRow> small;
    for (int k = 0; k < 40; ++k) small.insert(small.end(), good.begin(), good.end());
    // Nine megabytes of sound: the lines ahead stop at the second such file.
    const fs::path big = root_ / "Big.wav";
    auto made = testing_support::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "sine=frequency=440:duration=51", "-ac", "2", "-ar", "44100",
                                      big.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ImportListRow bigRow;
    QString err;
    ASSERT_TRUE(ReadImportRow(win(big), bigRow, err));
    ASSERT_GT(bigRow.bytes, 8000000);
    struct Case {
        const char* what;
        std::vector<ImportListRow> list;
        size_t mostDone;
    };
    int songs = before_;
    for (const Case& c : {Case{"small files", small, small.size() - 1},
                          Case{"big files", std::vector<ImportListRow>(4, bigRow), 2}}) {
        SCOPED_TRACE(c.what);
        TransferOptions o;
        o.allowDuplicates = true;
        std::vector<int> done, percents;
        TransferHooks h;
        h.rowDone = [&](int i) { done.push_back(i); };
        h.cancelled = [&] { return !done.empty(); };
        h.progress = [&](int p) { percents.push_back(p); };
        dialogs_->expectMessage("Import cancelled", platform::ui::mb::Ok);
        dialogs_->expectMessage("Import cancelled. Not all songs imported.", platform::ui::mb::Ok);
        const TransferResult res = transferred(ModMainCode::iPod(), ipod_.db, c.list, o, h);
        EXPECT_TRUE(res.stopped);
        EXPECT_FALSE(res.complete);
        ASSERT_FALSE(done.empty());
        EXPECT_LE(done.size(), c.mostDone);
        for (size_t i = 0; i < done.size(); ++i) EXPECT_EQ(done[i], static_cast<int>(i));
        EXPECT_EQ(res.transferred, static_cast<int>(done.size()));
        // The bar goes forward only, and a stopped run still ends it at 100 (the transfer
        // window may close then).
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_EQ(percents.back(), 100);
        songs += static_cast<int>(done.size());
        EXPECT_EQ(static_cast<int>(modDB::modelOf(ipod_.db).songCount), songs);
        EXPECT_EQ(gpodSongs(), songs);
    }
    EXPECT_TRUE(dialogs_->scriptDone());
}

// The room the songs handed over but not answered yet will take counts as taken: an iPod
// with room for two of the files (and the margin) takes two, however far ahead the lines go.
TEST_F(ImportTransferRun, SongsNotAnsweredYetCountAgainstTheFreeSpace) {
    const auto good = goodRows();
    const ImportListRow one = good.back();
    const std::vector<ImportListRow> list(6, one);
    const qint64 bytes = one.bytes;
    ASSERT_GT(bytes, 0);
    const fs::path music = root_ / "ipod/iPod_Control/Music";
    auto musicBytes = [&] {
        qint64 n = 0;
        for (const auto& e : fs::recursive_directory_iterator(music))
            if (e.is_regular_file()) n += static_cast<qint64>(e.file_size());
        return n;
    };
    // An iPod of its own size: what is copied onto it, whole or in part, is gone from it.
    const qint64 budget = SpaceNeeded(win(music / "x.mp3"), bytes) + bytes + bytes / 2;
    const qint64 atStart = musicBytes();
    TransferOptions o;
    o.allowDuplicates = true;
    TransferHooks h;
    h.freeBytes = [&] { return std::optional<qint64>(budget - (musicBytes() - atStart)); };
    dialogs_->expectMessage("Import cancelled due to lack of space on the iPod.",
                            platform::ui::mb::Ok);
    const TransferResult res = transferred(ModMainCode::iPod(), ipod_.db, list, o, h);
    EXPECT_TRUE(res.stopped);
    EXPECT_EQ(res.transferred, 2);
    EXPECT_EQ(gpodSongs(), before_ + 2);

    // Less room than one file and the margin: nothing is handed over.
    h.freeBytes = [] { return std::optional<qint64>(6000000); };
    dialogs_->expectMessage("Import cancelled due to lack of space on the iPod.",
                            platform::ui::mb::Ok);
    EXPECT_EQ(transferred(ModMainCode::iPod(), ipod_.db, list, o, h).transferred, 0);
    EXPECT_EQ(gpodSongs(), before_ + 2);
    EXPECT_TRUE(dialogs_->scriptDone());
}

// An add-song tool that ends with lines not answered: the oldest of them is judged by the
// work file (it holds the song or it does not), the later ones go to a new tool. The tool
// here stands between the transfer and the real one and ends at its second line, after
// handing it on or before.
TEST_F(ImportTransferRun, AToolEndingMidwayIsJudgedByTheWorkFileAndTheRestGoesOn) {
    const char* bin = std::getenv("MLW_BIN_DIR");
    const fs::path tools = root_ / "tools";
    fs::create_directories(tools);
    for (const auto& e : fs::directory_iterator(bin))
        if (e.path().filename() != "addsong")
            fs::create_symlink(e.path(), tools / e.path().filename());
    std::ofstream(tools / "addsong") << R"(#!/usr/bin/env python3
import os, subprocess, sys
real = subprocess.Popen([os.environ["MLW_TEST_REAL_ADDSONG"]] + sys.argv[1:], text=True,
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
for n, line in enumerate(sys.stdin, 1):
    if n == 2 and os.environ["MLW_TEST_ENDS"] == "before":
        sys.exit(1)
    real.stdin.write(line)
    real.stdin.flush()
    answer = real.stdout.readline()
    if n == 2:
        sys.exit(1)
    sys.stdout.write(answer)
    sys.stdout.flush()
)";
    fs::permissions(tools / "addsong", fs::perms::owner_all);
    setenv("MLW_TEST_REAL_ADDSONG", (fs::path(bin) / "addsong").c_str(), 1);
    setenv("MLW_PROGRAM_FOLDER", tools.c_str(), 1);

    auto list = goodRows();
    list.push_back(list.front());
    TransferOptions o;
    o.allowDuplicates = true;
    struct Case {
        const char* ends;
        std::vector<int> done, failed;
    };
    int songs = before_;
    for (const Case& c : {Case{"after", {0, 1, 2, 3}, {}}, Case{"before", {0, 2}, {1, 3}}}) {
        SCOPED_TRACE(c.ends);
        setenv("MLW_TEST_ENDS", c.ends, 1);
        std::vector<int> done, failed;
        TransferHooks h;
        h.rowDone = [&](int i) { done.push_back(i); };
        h.rowFailed = [&](int i, const QString& why) {
            failed.push_back(i);
            EXPECT_TRUE(why.startsWith("the add-song tool ended")) << why.toStdString();
        };
        if (!c.failed.empty()) dialogs_->expectMessage("2 of 4 songs added.", platform::ui::mb::Ok);
        const TransferResult res = transferred(ModMainCode::iPod(), ipod_.db, list, o, h);
        EXPECT_EQ(done, c.done);
        EXPECT_EQ(failed, c.failed);
        EXPECT_EQ(res.tried, 4);
        songs += static_cast<int>(c.done.size());
        EXPECT_EQ(gpodSongs(), songs);
        EXPECT_EQ(static_cast<int>(modDB::modelOf(ipod_.db).songCount), songs);
    }
    unsetenv("MLW_TEST_ENDS");
    unsetenv("MLW_TEST_REAL_ADDSONG");
    EXPECT_TRUE(dialogs_->scriptDone());
}

// The iPod taken away during a run: no song of the run is in a database the iPod holds, so
// every row told done is told undone again, to be imported once the iPod is back; the iPod
// put back (libgpod reads it) holds only the songs it held before.
TEST_F(ImportTransferRun, AnIPodGoneLeavesEveryRowToImportAgain) {
    const auto good = goodRows();
    struct Case {
        const char* what;
        size_t goneAfter;        // rows told done when the iPod goes
        bool windowSeesItFirst;  // the window's presence check ticks before the run looks
        bool inTheWriter;        // it goes once the writer has started, not after a row
    };
    const fs::path away = root_ / "ipod-away";
    const auto writer = ipod_.program.startBatch;
    for (const Case& c : {Case{"midway", 1, false, false},
                          Case{"before the database write", good.size(), false, false},
                          Case{"told by the window first", 1, true, false},
                          Case{"while the writer runs", good.size(), false, true}}) {
        SCOPED_TRACE(c.what);
        TransferOptions o;
        o.allowDuplicates = true;
        std::vector<int> done, undone;
        TransferHooks h;
        h.rowDone = [&](int i) {
            done.push_back(i);
            if (c.inTheWriter || done.size() != c.goneAfter) return;
            fs::rename(ipod_.ipod, away);
            if (!c.windowSeesItFirst) return;
            // The presence check's message ends the program: the list it leaves on the
            // screen must already mark no song the iPod lacks.
            const QString told = ModMainCode::RunIPodGoneHook();
            EXPECT_EQ(undone, done) << "as the window tells the user the iPod is gone";
            // Beside it, the songs copied onto the iPod that its song list does not name.
            for (const int copied : done)
                EXPECT_TRUE(told.contains(good[static_cast<size_t>(copied)].path))
                    << told.toStdString();
        };
        h.rowUndone = [&](int i) { undone.push_back(i); };
        // Emptied as the writer starts: its batch, at the iPod's root, is still there to run.
        const fs::path control = ipod_.ipod / "iPod_Control";
        if (c.inTheWriter)
            ipod_.program.startBatch = [&](const QString& batch) {
                fs::rename(control, away);
                return ModMainCode::ShellHiddenTalking(batch);
            };
        const TransferResult res = transferred(ModMainCode::iPod(), ipod_.db, good, o, h);
        ipod_.program.startBatch = writer;
        fs::rename(away, c.inTheWriter ? control : ipod_.ipod);
        // The tool may have answered songs it copied before the iPod went.
        EXPECT_GE(done.size(), c.goneAfter);
        EXPECT_EQ(undone, done);
        EXPECT_EQ(res.transferred, 0);
        EXPECT_FALSE(res.complete);
        EXPECT_TRUE(res.stopped);
        EXPECT_EQ(gpodSongs(), before_);
    }
    EXPECT_TRUE(dialogs_->scriptDone());
}
