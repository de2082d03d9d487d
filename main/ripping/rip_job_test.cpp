#include "main/ripping/rip_job.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <map>
#include <memory>

#include "common/globals.h"
#include "main/database/db_globals.h"
#include "main/database/db_testing.h"
#include "main/database/song_database.h"
#include "main/importing/import_test_support.h"
#include "main/ripping/rip_test_support.h"
#include "outside/ipoddb/ipod_db.h"
#include "outside/ipoddb/ipod_fixture.h"
#include "platform/fs/fs.h"
#include "platform/media/recorder.h"
#include "platform/ui/timer/timer.h"

namespace fs = std::filesystem;
using namespace rip_test;

namespace {

struct Told {
    QString text, caption;
};

// The job driven without a window: the real recorder reading a disc image, the real timers,
// the fixture iPod with the real add-song and writer tools.
class RipJobRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing_support::requireProgram("ffmpeg"));
        ASSERT_TRUE(testing_support::requireProgram("ffprobe"));
        ASSERT_TRUE(testing_support::requireProgram("tunes2pod"));
        ipod_.setUp(root_.path());
        fs::create_directories(root_ / "disc");
        disc_ = makeDisc(root_ / "disc");
        setenv("MELLOWIN_CD_IMAGES", disc_.cue.c_str(), 1);
        recorder_ = std::make_unique<platform::media::SoundRecorder>();
        ASSERT_GE(recorder_->GetCdDriveCount(), 1);
    }
    void TearDown() override {
        job_.reset();
        recorder_.reset();
        ipod_.tearDown();
        unsetenv("MELLOWIN_CD_IMAGES");
    }

    RipJob::Inputs inputs(int format, std::vector<int> numbers,
                          const QString& album = "Job Album") const {
        const std::map<int, QString> titles = {{1, "First Tone"},
                                               {2, "..-..-Escape-Me"},
                                               {3, "Third? Tone"},
                                               {4, "Data track"},
                                               {9, "Not On The Disc"}};
        RipJob::Inputs in;
        in.drive = recorder_->GetCdDriveCount() - 1;
        for (int n : numbers)
            in.tracks.push_back({n, titles.at(n), "Job Artist", album, "1999", "Jazz"});
        in.album = {"Job Artist", album, "Jazz", "1999", "ripped by the job"};
        in.format = format;
        in.bitrate = 128;
        in.tempFolder = QString::fromStdString(platform::fs::tempFolder());
        in.comboPlaylist = "All songs";
        return in;
    }

    // Runs the job to its end; every message goes to `told_`.
    RipJob::Result rip(RipJob::Inputs in, std::function<void(RipJob&)> duringHandOver = {}) {
        RipJob::Hooks h;
        h.ask = [this](const QString& text, int, const QString& caption) {
            told_.push_back({text, caption});
            return platform::ui::mb::Ok;
        };
        h.rowState = [this](int row, RipJob::RowState s) { states_[row] = s; };
        h.discGone = [] { return false; };
        h.coverFile = [this] { return cover_; };
        h.handOverStarts = [this, duringHandOver](importing::TransferHooks&) {
            if (duringHandOver) duringHandOver(*job_);
        };
        job_ = std::make_unique<RipJob>(
            RipJob::Peers{*recorder_, start_, step_, ModMainCode::iPod(), ipod_.db}, std::move(h));
        std::optional<RipJob::Result> result;
        QObject::connect(job_.get(), &RipJob::finished,
                         [&](const RipJob::Result& r) { result = r; });
        job_->start(std::move(in));
        EXPECT_TRUE(modDB::modelOf(ipod_.db).busy);
        QElapsedTimer t;
        t.start();
        while (!result && t.elapsed() < 240000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        EXPECT_TRUE(result.has_value()) << "the rip never ended";
        EXPECT_FALSE(job_->running());
        EXPECT_FALSE(modDB::modelOf(ipod_.db).busy);
        return result.value_or(RipJob::Result{});
    }

    // The album's songs as libgpod reads the iPod, by track number; gnuPod must list the same.
    std::map<int, ipoddb::Song> songsOnIPod(const std::string& album = "Job Album") {
        std::map<int, ipoddb::Song> songs;
        for (const auto& s : ipoddb::readITunesDB(ipod_.ipod.string()).songs)
            if (ipoddb::attributeOr(s.attrs, "album") == album)
                songs[std::stoi(ipoddb::attributeOr(s.attrs, "songnum", "0"))] = s;
        std::map<int, std::string> gnupod;
        for (const auto& s : ipodtest::tunes2pod(ipod_.ipod).songs)
            if (ipoddb::attributeOr(s.attrs, "album") == album)
                gnupod[std::stoi(ipoddb::attributeOr(s.attrs, "songnum", "0"))] =
                    ipoddb::attributeOr(s.attrs, "title");
        EXPECT_EQ(gnupod.size(), songs.size());
        for (const auto& [n, song] : songs)
            EXPECT_EQ(gnupod[n], ipoddb::attributeOr(song.attrs, "title")) << n;
        return songs;
    }

    fs::path fileOf(const ipoddb::Song& song) const {
        std::string path = ipoddb::attributeOr(song.attrs, "path");
        std::replace(path.begin(), path.end(), ':', '/');
        return ipod_.ipod / path.substr(1);
    }

    QStringList ripFilesLeft() const {
        return QDir(QString::fromStdString(platform::fs::tempFolderNative()))
            .entryList({"M*.mp3", "M*.m4a", "M*.wav", "*.mlwpart"}, QDir::Files);
    }

    testing_support::TempDir root_;
    import_test::FixtureIPod ipod_;
    Disc disc_;
    std::unique_ptr<platform::media::SoundRecorder> recorder_;
    platform::ui::IntervalTimer start_{nullptr, 1000, false};
    platform::ui::IntervalTimer step_{nullptr, 500, false};
    std::unique_ptr<RipJob> job_;
    std::vector<Told> told_;
    QString cover_;  // what the player would give as the disc's cover
    std::map<int, RipJob::RowState> states_;
};

}  // namespace

// Three audio tracks and the data track, to MP3 and to AAC: the data track is told and
// skipped, the three reach the iPod (libgpod and gnuPod list them with their row's cleaned
// title and number), each a stream of the format as long as its track that sounds like it,
// the AAC tracks after the first with the disc's cover; the run is called complete only
// after that, and no ripped file stays in the temp folder.
TEST_F(RipJobRun, RipsEveryMusicTrackOntoTheIPod) {
    const fs::path cover = root_ / "disc" / "cover.jpg";
    ASSERT_EQ(run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                   "color=c=red:s=64x64", "-frames:v", "1", cover.string()})
                  .exitCode,
              0);
    cover_ = QString::fromStdString(cover.string());
    const struct {
        int format;
        const char* album;
        const char* codec;
        bool coverAfterFirst;
    } cases[] = {{ripping::FormatMp3, "Job MP3", "mp3", false},
                 {ripping::FormatAac, "Job AAC", "aac", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.album);
        told_.clear();
        states_.clear();
        const RipJob::Result r = rip(inputs(c.format, {1, 2, 3, 4}, c.album));
        EXPECT_EQ(r.outcome, RipJob::Outcome::Complete);
        EXPECT_EQ(r.ripped, 3);
        EXPECT_EQ(r.failed, 0);
        EXPECT_EQ(r.handedOver, 3);
        ASSERT_EQ(told_.size(), 1u);
        EXPECT_EQ(told_[0].text, "Track 4 is not a music track and will be skipped.");
        job_->tellOutcome(r);
        ASSERT_EQ(told_.size(), 2u);
        EXPECT_EQ(told_[1].text, "Rip CD now complete.\r\n");
        EXPECT_EQ(told_[1].caption, "Rip CD");
        EXPECT_TRUE(ripFilesLeft().isEmpty()) << ripFilesLeft().join(' ').toStdString();

        const auto songs = songsOnIPod(c.album);
        const std::map<int, std::string> titles = {
            {1, "First Tone"}, {2, "..-..-Escape-Me"}, {3, "Third Tone"}};
        ASSERT_EQ(songs.size(), 3u);
        for (const auto& [n, song] : songs) {
            SCOPED_TRACE(n);
            EXPECT_EQ(ipoddb::attributeOr(song.attrs, "title"), titles.at(n));
            EXPECT_EQ(ipoddb::attributeOr(song.attrs, "artist"), "Job Artist");
            EXPECT_EQ(states_[n], RipJob::RowState::Imported);
            const fs::path file = fileOf(song);
            const auto probe = run({"ffprobe", "-v", "error", "-show_entries",
                                    "stream=codec_name,codec_type:format=duration", "-of",
                                    "default=nw=1", file.string()});
            EXPECT_NE(probe.out.find(std::string("codec_name=") + c.codec), std::string::npos)
                << probe.out;
            EXPECT_EQ(probe.out.find("codec_type=video") != std::string::npos,
                      c.coverAfterFirst && n > 1)
                << probe.out;
            const auto at = probe.out.find("duration=");
            ASSERT_NE(at, std::string::npos) << probe.out;
            const double seconds = std::stod(probe.out.substr(at + 9));
            const double expected = double(disc_.tracks[size_t(n - 1)].size()) / (2 * 44100);
            EXPECT_NEAR(seconds, expected, 0.15);
            EXPECT_GT(snr(disc_.tracks[size_t(n - 1)], decode(file, root_ / "decoded.raw")), 15.0);
        }
    }
}

// A row whose track the disc lacks fails: it is told with the recorder's error and the other
// rows go on, sample for sample the disc's in WAV. The disc taken out while the hand-over
// runs loses nothing: the read tracks still reach the iPod and the user is not told that
// none did. The run is not called complete.
TEST_F(RipJobRun, AFailedTrackIsToldAndADiscTakenOutDuringTheHandOverLosesNothing) {
    const RipJob::Result r =
        rip(inputs(ripping::FormatWav, {1, 9, 3}), [](RipJob& job) { job.discLeft(); });
    EXPECT_EQ(r.outcome, RipJob::Outcome::Incomplete);
    EXPECT_EQ(r.ripped, 2);
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(r.handedOver, 2);
    EXPECT_EQ(states_[2], RipJob::RowState::Failed);
    ASSERT_EQ(told_.size(), 1u);
    EXPECT_TRUE(told_[0].text.startsWith("Unable to read the CD.")) << told_[0].text.toStdString();
    EXPECT_TRUE(told_[0].text.contains("Reported error code is ")) << told_[0].text.toStdString();
    job_->tellOutcome(r);
    EXPECT_EQ(told_.size(), 1u);
    EXPECT_TRUE(ripFilesLeft().isEmpty()) << ripFilesLeft().join(' ').toStdString();

    const auto songs = songsOnIPod();
    ASSERT_EQ(songs.size(), 2u);
    for (int n : {1, 3}) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(songs.count(n));
        const fs::path file = fileOf(songs.at(n));
        EXPECT_EQ(file.extension(), ".wav");
        EXPECT_TRUE(decode(file, root_ / "decoded.raw") == disc_.tracks[size_t(n - 1)]);
    }
}

// A track whose rip is broken off by an exception (memory refused) is told as a track that
// cannot be read, and the drive is free again: the next track reaches the iPod (libgpod and
// gnuPod list it), sample for sample the disc's.
TEST_F(RipJobRun, ATrackWhoseRipThrowsIsToldAndTheNextTrackGoesOn) {
    struct FirstRipFails {
        std::shared_ptr<std::atomic<int>> jobs = std::make_shared<std::atomic<int>>(0);
        FirstRipFails() {
            platform::media::SoundRecorder::setJobFaultForTests([jobs = jobs] {
                if ((*jobs)++ == 0) throw std::bad_alloc();
            });
        }
        ~FirstRipFails() { platform::media::SoundRecorder::setJobFaultForTests({}); }
    } fault;
    const RipJob::Result r = rip(inputs(ripping::FormatWav, {1, 3}));
    EXPECT_EQ(r.ripped, 1);
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(states_[1], RipJob::RowState::Failed);
    ASSERT_EQ(told_.size(), 1u);
    EXPECT_TRUE(told_[0].text.startsWith("Unable to read the CD.")) << told_[0].text.toStdString();
    EXPECT_TRUE(ripFilesLeft().isEmpty()) << ripFilesLeft().join(' ').toStdString();
    const auto songs = songsOnIPod();
    ASSERT_EQ(songs.size(), 1u);
    ASSERT_TRUE(songs.count(3));
    EXPECT_TRUE(decode(fileOf(songs.at(3)), root_ / "decoded.raw") == disc_.tracks[2]);
}

// Two tracks of one disc named alike, equally long, that sound otherwise both reach the iPod.
// The same track ripped again is on the iPod already: it is refused, and told by its track,
// not by the rip's file, unless the import's "Allow duplicate songs" is checked; then it goes
// again. libgpod and tunes2pod count the songs.
TEST_F(RipJobRun, TracksAlikeButForTheirSoundBothGoAndTheSameSoundOnlyWhenAllowed) {
    fs::create_directories(root_ / "pair");
    const Disc pair = makeDiscOfTones(root_ / "pair", {440, 660});
    setenv("MELLOWIN_CD_IMAGES", pair.cue.c_str(), 1);
    recorder_ = std::make_unique<platform::media::SoundRecorder>();
    ASSERT_GE(recorder_->GetCdDriveCount(), 1);
    auto pairInputs = [&](std::vector<int> numbers, bool allow) {
        RipJob::Inputs in = inputs(ripping::FormatMp3, {}, "Pair Album");
        for (int n : numbers)
            in.tracks.push_back({n, "Pair Song", "Job Artist", "Pair Album", "1999", "Jazz"});
        in.allowDuplicates = allow;
        return in;
    };
    auto pairSongs = [&] {
        int gpod = 0, gnupod = 0;
        for (const auto& s : ipoddb::readITunesDB(ipod_.ipod.string()).songs)
            gpod += ipoddb::attributeOr(s.attrs, "title") == "Pair Song";
        for (const auto& s : ipodtest::tunes2pod(ipod_.ipod).songs)
            gnupod += ipoddb::attributeOr(s.attrs, "title") == "Pair Song";
        EXPECT_EQ(gpod, gnupod);
        return gpod;
    };

    RipJob::Result r = rip(pairInputs({1, 2}, false));
    EXPECT_EQ(r.outcome, RipJob::Outcome::Complete);
    EXPECT_EQ(r.transfer.transferred, 2);
    EXPECT_EQ(pairSongs(), 2);

    ipod_.dialogs->expectMessage("0 of 1 songs added.", platform::ui::mb::Ok);
    r = rip(pairInputs({1}, false));
    EXPECT_EQ(r.outcome, RipJob::Outcome::Incomplete);
    EXPECT_EQ(r.transfer.transferred, 0);
    QString told;
    for (const auto& prompt : ipod_.dialogs->seen())
        if (prompt.text.startsWith("0 of 1 songs added.")) told = prompt.text;
    EXPECT_TRUE(told.contains("Track 1 \"Pair Song\": on the iPod already")) << told.toStdString();
    EXPECT_FALSE(told.contains(".mp3")) << "named by the rip's file: " << told.toStdString();
    EXPECT_TRUE(ripFilesLeft().isEmpty()) << ripFilesLeft().join(' ').toStdString();
    EXPECT_EQ(pairSongs(), 2);

    r = rip(pairInputs({1}, true));
    EXPECT_EQ(r.outcome, RipJob::Outcome::Complete);
    EXPECT_EQ(pairSongs(), 3);
}
