/*
 * Drives the playback control from the outside, as a window would: each test makes small sound,
 * picture or disc files in a temporary folder, calls the control and checks both the returned
 * codes and the events that follow. A call's return value tells whether the request was taken; its
 * outcome arrives later as a signal, so the tests wait on a condition before judging. Log turns
 * the signals into short text lines in order of arrival, which lets one comparison check the kind,
 * the order and the absence of events.
 */
#include "platform/media/player.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "platform/media/media_test_util.h"
#include "platform/media/recorder.h"
#include "platform/testing/test_support.h"

using namespace platform::media;
using media_test::waitUntil;
using testing_support::TempDir;

namespace {

// The handlers write through the captured `this`, so a Log must stay where it was built: a copy
// would leave them filling the first one. It is created right after its control and before any
// call, so that no event is missed.
struct Log {
    QStringList lines;
    explicit Log(PlaybackControl& p) {
        auto add = [this](QString s) { lines << s; };
        QObject::connect(&p, &PlaybackControl::SoundLoaded,
                         [=](int pl, int i) { add(QString("Loaded %1 %2").arg(pl).arg(i)); });
        QObject::connect(&p, &PlaybackControl::SoundSyncLoaded,
                         [=](int pl, int r) { add(QString("SyncLoaded %1 %2").arg(pl).arg(r)); });
        QObject::connect(&p, &PlaybackControl::SoundPlaying, [=](int) { add("Playing"); });
        QObject::connect(&p, &PlaybackControl::SoundPaused, [=](int) { add("Paused"); });
        QObject::connect(&p, &PlaybackControl::SoundStopped, [=](int) { add("Stopped"); });
        QObject::connect(&p, &PlaybackControl::SoundDone, [=](int) { add("Done"); });
        QObject::connect(&p, &PlaybackControl::SoundExportStarted,
                         [=](int) { add("ExportStarted"); });
        QObject::connect(&p, &PlaybackControl::SoundExportDone,
                         [=](int, int r) { add(QString("ExportDone %1").arg(r)); });
        QObject::connect(&p, &PlaybackControl::CddbAlbumInfoAvailable,
                         [=](int d, int s) { add(QString("AlbumInfo %1 %2").arg(d).arg(s)); });
        QObject::connect(&p, &PlaybackControl::CdCoverPictureFileAvailable,
                         [=](int d, int s) { add(QString("Cover %1 %2").arg(d).arg(s)); });
        QObject::connect(&p, &PlaybackControl::CdPlayerStatusChanged,
                         [=](int d, int s) { add(QString("DiscStatus %1 %2").arg(d).arg(s)); });
    }
};

QString q(const std::filesystem::path& p) {
    return QString::fromStdString(p.string());
}

TEST(Player, PlaysOnTheNullDeviceWithEventsPositionsAndSeek) {
    TempDir dir;
    // 44100 * 3 / 2 is 66150 frames, which at 44100 a second gives the 1500 ms expected below.
    media_test::writeWav(dir / "song.wav", media_test::testTone(44100 * 3 / 2));  // 1.5 s
    PlaybackControl p;
    Log log(p);
    EXPECT_EQ(p.GetPlayerStatus(0), PlaybackControl::NothingLoaded);
    ASSERT_EQ(p.LoadSound(0, q(dir / "song.wav")), 0);
    // The sound's length is known as soon as the call returns, but its event is not yet delivered:
    // callers may rely on SoundLoaded never arriving inside LoadSound.
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_EQ(p.GetSoundDuration(0), 1500);
    EXPECT_EQ(p.GetFormattedSongLength(0), "00:01.500");
    ASSERT_TRUE(waitUntil([&] { return log.lines == QStringList{"Loaded 0 0"}; }));
    EXPECT_EQ(p.GetPlayerStatus(0), PlaybackControl::Stopped);

    ASSERT_EQ(p.PlaySound(0), 0);
    EXPECT_EQ(p.GetPlayerStatus(0), PlaybackControl::Playing);
    ASSERT_TRUE(waitUntil([&] { return p.GetPositionPercent(0) >= 20; }));
    ASSERT_EQ(p.PauseSound(0), 0);
    int held = p.GetPositionPercent(0);
    // The condition is never true, so this is simply a pause of 250 ms; its result is of no
    // interest.
    waitUntil([] { return false; }, 250);
    EXPECT_EQ(p.GetPositionPercent(0), held) << "a paused clock stands still";
    EXPECT_EQ(p.GetPlayerStatus(0), PlaybackControl::Paused);
    ASSERT_EQ(p.SeekSound(0, 60), 0);
    // The seek is made while paused, so the clock stands still and the position can be checked
    // closely: 60 percent of 1500 ms is 900 ms, give or take one percent.
    EXPECT_NEAR(p.GetPositionPercent(0), 60, 1);
    EXPECT_EQ(p.SeekSound(0, 101), err::OutOfRange);
    ASSERT_EQ(p.ResumeSound(0), 0);
    ASSERT_TRUE(waitUntil([&] { return log.lines.contains("Done"); }, 5000));
    // Resuming is reported as a second "Playing", while neither the seek nor the refused one
    // leaves a line.
    EXPECT_EQ(log.lines, (QStringList{"Loaded 0 0", "Playing", "Paused", "Playing", "Done"}));
    EXPECT_EQ(p.GetPlayerStatus(0), PlaybackControl::Stopped);
    // A sound that plays out stays at its end, and 1.5 s counts as 1 whole second. Stopping,
    // checked next, goes back to 0 instead.
    EXPECT_EQ(p.GetPositionSeconds(0), 1);

    // Stop while playing reports stopped and rewinds.
    log.lines.clear();
    ASSERT_EQ(p.PlaySound(0), 0);
    ASSERT_EQ(p.StopSound(0), 0);
    ASSERT_TRUE(waitUntil([&] { return log.lines.size() == 2; }));
    EXPECT_EQ(log.lines, (QStringList{"Playing", "Stopped"}));
    EXPECT_EQ(p.GetPositionPercent(0), 0);

    ASSERT_EQ(p.SetPlayerVolume(0, 35), 0);
    EXPECT_EQ(p.GetPlayerVolume(0), 35);
    EXPECT_EQ(p.SetPlayerVolume(0, 140), err::OutOfRange);
}

TEST(Player, LoadFormsRefuseWhatIsNoSound) {
    TempDir dir;
    testing_support::writeFile(dir / "junk.mp3", std::string(4000, 'z'));
    media_test::writeWav(dir / "ok.wav", media_test::testTone(4410));
    PlaybackControl p;
    Log log(p);
    EXPECT_EQ(p.LoadSound(0, q(dir / "junk.mp3")), err::InvalidFile);
    EXPECT_EQ(p.GetLastError(), err::InvalidFile);
    EXPECT_EQ(p.LoadSound(0, q(dir / "missing.mp3")), err::InvalidFile);
    // The file is good here; it is the player number 1 that is refused.
    EXPECT_EQ(p.LoadSound(1, q(dir / "ok.wav")), err::OutOfRange);
    // None of the refused loads may leave something playable behind.
    EXPECT_EQ(p.PlaySound(0), err::NoSound);
    // The second form accepts any file at once and tells the outcome in its event.
    ASSERT_EQ(p.LoadSoundSync(0, q(dir / "junk.mp3")), 0);
    ASSERT_EQ(p.LoadSoundSync(0, q(dir / "ok.wav")), 0);
    // A load starts only once the one before it has ended, so a word from the superseded
    // load would come before this one's.
    ASSERT_TRUE(waitUntil([&] { return log.lines.contains("SyncLoaded 0 0"); }));
    EXPECT_EQ(log.lines, QStringList{"SyncLoaded 0 0"}) << "the superseded load says nothing";
    // 4410 frames at 44100 a second are 100 ms, which shows that the second file is the one held.
    EXPECT_EQ(p.GetSoundDuration(0), 100);
    log.lines.clear();
    ASSERT_EQ(p.LoadSoundSync(0, q(dir / "junk.mp3")), 0);
    ASSERT_TRUE(waitUntil([&] { return !log.lines.isEmpty(); }));
    EXPECT_EQ(log.lines, QStringList{QString("SyncLoaded 0 %1").arg(err::InvalidFile)});
    // A failed load of this form also drops the sound held before: ok.wav was loaded until now.
    EXPECT_EQ(p.GetPlayerStatus(0), PlaybackControl::NothingLoaded);
}

// The audio-disc preparation: the recorder decodes, the player writes the WAV file.
TEST(Player, WritesTheRecordersSoundAsWavBitExact) {
    ASSERT_TRUE(testing_support::requireProgram("ffmpeg"));
    TempDir dir;
    ASSERT_EQ(testing_support::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                    "sine=frequency=500:duration=1.3", "-ac", "2", "-b:a", "128k",
                                    (dir / "in.mp3").string()})
                  .exitCode,
              0);
    SoundRecorder rec;
    PlaybackControl p;
    Log log(p);
    int percents = 0;
    QObject::connect(&p, &PlaybackControl::SoundExportPerc, [&](int, int) { ++percents; });
    bool decoded = false;
    // The steps are chained through events: the end of decoding hands the sound over, SoundLoaded
    // starts the export, and the test waits only for the last event. The recorder is already idle
    // when this handler runs, because it clears its busy mark before posting its final events.
    QObject::connect(&rec, &SoundRecorder::RecordingStopped, [&](int r) {
        decoded = r == 1;
        p.LoadSoundFromRecorder(0, &rec);
    });
    // Connected after Log's own handler, so "Loaded" is noted before the export begins. The range
    // 0 to -1 means the whole sound, as the comparison of all samples below confirms.
    QObject::connect(&p, &PlaybackControl::SoundLoaded,
                     [&] { EXPECT_EQ(p.ExportSound(0, q(dir / "I1.wav"), 0, -1), 0); });
    rec.SoundEditor.CloseSound();
    // Mode 0 is SessionNew: the decoded file replaces the held sound rather than joining it.
    rec.SetSessionMode(0);
    ASSERT_EQ(rec.LoadSoundFile(44100, 2, 16, "", q(dir / "in.mp3")), 0);
    ASSERT_TRUE(waitUntil([&] { return !log.lines.filter("ExportDone").isEmpty(); }));
    EXPECT_TRUE(decoded);
    EXPECT_EQ(log.lines, (QStringList{"Loaded 0 0", "ExportStarted", "ExportDone 0"}));
    EXPECT_GE(percents, 1);
    // The comparison starts from the decoded samples, not from the MP3, so the lossy format plays
    // no part: a 16-bit WAV must give back exactly what the recorder holds.
    Samples want = rec.takeSound().pcm, got;
    ASSERT_EQ(decodeFile((dir / "I1.wav").string(), got), 0);
    EXPECT_EQ(got, want);
    // No partly written file may remain beside the finished one.
    EXPECT_FALSE(std::filesystem::exists(dir / "I1.wav.mlwpart"));
}

TEST(Player, CdDrivesTracksInformationAndCovers) {
    TempDir dir;
    auto img = media_test::makeDiscImage(dir.path());
    testing_support::writeFile(dir / "cover.jpg", "\xFF\xD8\xFF\xE0 jpeg");
    // Set before the control is built, so the image is known whenever the control looks for
    // drives.
    qputenv("MELLOWIN_CD_IMAGES", QByteArray::fromStdString(img.cue.string()));
    PlaybackControl p;
    Log log(p);
    // The last drive is taken as the image's, so drives listed before it do not disturb the test.
    int d = p.GetCdDriveCount() - 1;
    ASSERT_GE(d, 0);
    EXPECT_TRUE(p.GetCdDriveName(d).endsWith(":\\"));
    EXPECT_EQ(p.GetCdTrackCount(d), 3);
    EXPECT_EQ(p.GetCdTrackLength(d, 1), 2);
    EXPECT_EQ(p.GetCdTrackText(d, 1), "First Song");
    EXPECT_EQ(p.GetCdTrackText(d, 3), "Data track");
    // Lengths are in milliseconds: 187 s is 3 * 60 + 7, and 3723 s is 3600 + 2 * 60 + 3, where the
    // hours appear as a further part.
    EXPECT_EQ(p.FormatLength(0, 187000, -1, 0), "03:07");
    EXPECT_EQ(p.FormatLength(0, 3723000, -1, 0), "1:02:03");
    EXPECT_EQ(p.FormatLength(0, 36000000, -1, 0), "010:00:00");
    EXPECT_EQ(p.GetCdTrackCount(d + 5), err::InvalidDrive);

    ASSERT_EQ(p.CddbRequestAlbumInfo(d, 0), 0);
    ASSERT_TRUE(waitUntil([&] { return log.lines.size() == 2; }));
    EXPECT_EQ(log.lines,
              (QStringList{QString("AlbumInfo %1 1").arg(d), QString("Cover %1 1").arg(d)}));
    EXPECT_EQ(p.CddbGetAlbumInfo(d, 0), "Test Album");
    EXPECT_EQ(p.CddbGetAlbumInfo(d, 1), "Test Artist");
    EXPECT_EQ(p.CddbGetTrackTitle(d, 1), "First Song");
    EXPECT_EQ(p.GetCoverPictureFilePath(d, 1), q(dir / "cover.jpg"));

    // A disc image that goes away and comes back is reported by the monitor.
    log.lines.clear();
    // A short interval, set before the monitor starts, keeps the waits below brief.
    p.setMonitorInterval(100);
    p.CdMonitorStart(1);
    EXPECT_EQ(p.CdSelectDrive(d), 0);
    EXPECT_EQ(p.CdSelectDrive(d + 9), err::InvalidDrive);
    std::filesystem::rename(img.cue, dir / "away.cue");
    // The loss must be reported before the file is put back; otherwise both renames could fall
    // between two looks of the monitor and go unnoticed.
    ASSERT_TRUE(waitUntil([&] { return !log.lines.isEmpty(); }, 5000));
    std::filesystem::rename(dir / "away.cue", img.cue);
    // The return brings two reports, status 1 and then 2, after the single 0 for the loss.
    ASSERT_TRUE(waitUntil([&] { return log.lines.size() == 3; }, 5000));
    EXPECT_EQ(log.lines,
              (QStringList{QString("DiscStatus %1 0").arg(d), QString("DiscStatus %1 1").arg(d),
                           QString("DiscStatus %1 2").arg(d)}));
}

TEST(Player, WebCoverIsAnsweredFromLocalPictures) {
    TempDir dir;
    std::filesystem::create_directories(dir / "covers");
    testing_support::writeFile(dir / "covers" / "Band - Record.jpg", "\xFF\xD8 jpeg");
    qputenv("MELLOWIN_COVERS", QByteArray::fromStdString((dir / "covers").string()));
    PlaybackControl p;
    Log log(p);
    // A picture that cannot be found is refused at once and sends no event, which is why the log
    // below holds just one line.
    EXPECT_EQ(p.RequestWebCover("Nobody", "Nothing", "KEY"), err::CoverNotAvailable);
    ASSERT_EQ(p.RequestWebCover("Band", "Record", "KEY"), 0);
    ASSERT_TRUE(waitUntil([&] { return log.lines == QStringList{"Cover 0 1"}; }));
    EXPECT_EQ(p.GetCoverPictureFilePath(0, 1), q(dir / "covers" / "Band - Record.jpg"));

    // Art inside the playing song comes first.
    ASSERT_TRUE(testing_support::requireProgram("ffmpeg"));
    ASSERT_EQ(
        testing_support::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=blue:s=24x24",
                              "-frames:v", "1", (dir / "art.jpg").string()})
            .exitCode,
        0);
    EncodeSettings s;
    s.format = Format::Mp3;
    s.coverArtPath = (dir / "art.jpg").string();
    {
        // The inner block ends the encoder's life before the song is loaded.
        Encoder enc;
        ASSERT_EQ(enc.open((dir / "song.mp3").string(), s), 0);
        Samples pcm = media_test::testTone(44100);
        ASSERT_EQ(enc.write(pcm.data(), 44100), 0);
        ASSERT_EQ(enc.finish(), 0);
    }
    ASSERT_EQ(p.LoadSound(0, q(dir / "song.mp3")), 0);
    // Without this the "Cover 0 1" of the first request would satisfy the wait below. The load's
    // own event may still arrive afterwards, so that wait looks for the line rather than comparing
    // the whole log.
    log.lines.clear();
    ASSERT_EQ(p.RequestWebCover("Band", "Record", "KEY"), 0);
    ASSERT_TRUE(waitUntil([&] { return log.lines.contains("Cover 0 1"); }));
    QString path = p.GetCoverPictureFilePath(0, 1);
    EXPECT_TRUE(path.endsWith(".jpg"));
    // The picture in the covers folder would match the same request and also ends in .jpg, so only
    // the bytes prove that the song's own art was chosen.
    EXPECT_EQ(testing_support::readFile(path.toStdString()),
              testing_support::readFile(dir / "art.jpg"));
}

}  // namespace

namespace {

TEST(Player, SeeksWithinAStreamedMp3WhilePlaying) {
    ASSERT_TRUE(testing_support::requireProgram("ffmpeg"));
    TempDir dir;
    ASSERT_EQ(testing_support::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                    "sine=frequency=300:duration=2", "-ac", "2", "-b:a", "128k",
                                    (dir / "s.mp3").string()})
                  .exitCode,
              0);
    PlaybackControl p;
    Log log(p);
    ASSERT_EQ(p.LoadSoundSync(0, q(dir / "s.mp3")), 0);
    ASSERT_TRUE(waitUntil([&] { return log.lines.contains("SyncLoaded 0 0"); }));
    // MP3 is stored in frames of 1152 samples, about 26 ms each at 44100 a second, and encoders
    // pad the ends, so the length is only near 2000 ms.
    EXPECT_NEAR(p.GetSoundDuration(0), 2000, 60);
    ASSERT_EQ(p.PlaySound(0), 0);
    ASSERT_EQ(p.SeekSound(0, 75), 0);
    // Sound is running, so the position may already be past 75 percent: only a lower limit is
    // checked, one percent down for rounding.
    EXPECT_GE(p.GetPositionPercent(0), 74);
    ASSERT_TRUE(waitUntil([&] { return log.lines.contains("Done"); }, 5000));
    EXPECT_GE(p.GetPositionPercent(0), 95);
}

}  // namespace
