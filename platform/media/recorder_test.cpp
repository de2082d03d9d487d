/*
 * Runs SoundRecorder through its public calls and judges it by its events, its last error, the
 * sound it holds and the files it writes. Calls that start a job return at once, so a test makes
 * the call, waits with waitUntil for a closing line in a Log and then looks at the outcome. Sounds
 * are generated, discs are images in a temp folder and addresses are served by a QTcpServer inside
 * the test. The hold, spool and network limits and the job fault are static, shared by the
 * recorders of the process, so a test that changes them sets them again afterwards.
 */
#include "platform/media/recorder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <csignal>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include "platform/fs/fs.h"
#include "platform/media/media_test_util.h"
#include "platform/testing/test_support.h"

using namespace platform::media;
using media_test::waitUntil;
using testing_support::TempDir;

namespace {

// Every event of the control as one line, in arrival order.
struct Log {
    // Tests clear this between steps, so that a wait for a closing line cannot be met by the same
    // line from an earlier job.
    QStringList lines;
    // The handlers keep the address of this Log, so it must not be copied or moved while the
    // recorder can still emit.
    explicit Log(SoundRecorder& r) {
        auto add = [this](QString s) { lines << s; };
        QObject::connect(&r, &SoundRecorder::RecordingStarted, [=] { add("RecordingStarted"); });
        QObject::connect(&r, &SoundRecorder::RecordingStopped,
                         [=](int v) { add(QString("RecordingStopped %1").arg(v)); });
        QObject::connect(&r, &SoundRecorder::RecordingFinalizationStarted,
                         [=] { add("FinalizationStarted"); });
        QObject::connect(&r, &SoundRecorder::RecordingFinalizationDone,
                         [=](int v) { add(QString("FinalizationDone %1").arg(v)); });
        QObject::connect(&r, &SoundRecorder::SoundExportStarted, [=] { add("ExportStarted"); });
        QObject::connect(&r, &SoundRecorder::SoundExportDone,
                         [=](int v) { add(QString("ExportDone %1").arg(v)); });
        QObject::connect(&r, &SoundRecorder::SoundEditStarted,
                         [=](int e) { add(QString("EditStarted %1").arg(e)); });
        // The first number is the kind of edit (0 copy, 1 delete, 2 reduce, 3 silence), the second
        // its outcome: 1 done, 0 failed.
        QObject::connect(&r, &SoundRecorder::SoundEditDone,
                         [=](int e, int v) { add(QString("EditDone %1 %2").arg(e).arg(v)); });
        QObject::connect(&r, &SoundRecorder::WaveAnalysisStart, [=] { add("AnalysisStart"); });
        QObject::connect(&r, &SoundRecorder::WaveAnalysisStop, [=] { add("AnalysisStop"); });
        QObject::connect(&r, &SoundRecorder::CdRippingStarted,
                         [=](int d, int t) { add(QString("RipStarted %1 %2").arg(d).arg(t)); });
        // Drive, track and outcome; an outcome of 1 is a finished track and 0 a failed one.
        QObject::connect(&r, &SoundRecorder::CdRippingStopped, [=](int d, int t, int c) {
            add(QString("RipStopped %1 %2 %3").arg(d).arg(t).arg(c));
        });
        QObject::connect(&r, &SoundRecorder::SoundPlaybackPlaying, [=] { add("Playing"); });
        QObject::connect(&r, &SoundRecorder::SoundPlaybackDone, [=] { add("PlaybackDone"); });
    }
    // Compares whole lines, so the numbers must be given too. To wait for an event whatever its
    // code, the tests use lines.filter, which matches a part of a line.
    bool has(const QString& s) const { return lines.contains(s); }
    // The lines without the repeated progress events.
    QStringList main() const { return lines; }
};

// Gives the held sound flattened into one buffer; it is empty for a sound that is kept as its
// source file.
Samples pcmOf(const SoundRecorder& r) {
    return r.takeSound().pcm;
}

// Takes all bytes behind the first "data" tag and its four-byte length as 16-bit samples: with a
// 44-byte header the tag stands at 36 and the sound starts at 44. The file must have such a chunk,
// and anything written after the samples would show up as extra sound and break a comparison.
Samples wavBody(const std::filesystem::path& file) {
    std::string bytes = testing_support::readFile(file);
    auto pos = bytes.find("data");
    Samples s((bytes.size() - pos - 8) / 2);
    std::memcpy(s.data(), bytes.data() + pos + 8, s.size() * 2);
    return s;
}

// The worker's conversion chain: load, then export from the stopped event, in that order.
TEST(Recorder, LoadThenExportWithWorkerSwitchesKeepsEventOrderAndTags) {
    ASSERT_TRUE(testing_support::requireProgram("ffprobe"));
    TempDir dir;
    media_test::writeWav(dir / "song.wav", media_test::testTone(44100 * 2));
    SoundRecorder rec;
    Log log(rec);
    int exportCall = -99;
    // This handler runs inside the closing events of the load, between RecordingStopped and
    // FinalizationStarted. The recorder must already be idle then, or the export would be refused
    // as busy. The export's own events are posted, so they still come after FinalizationDone.
    QObject::connect(&rec, &SoundRecorder::RecordingStopped, [&](int) {
        rec.ExportFormat = ExportMp3;
        rec.Mp3EncodeMode = 3;
        // The title has quotes inside its quotes and a letter of two UTF-8 bytes, and the album is
        // empty, so the parser must find the true end of each value.
        rec.Mp3EncoderSwitches =
            " --add-id3v2 --ignore-tag-errors -p -b 192 --ta \"Art\" --tt \"Say \"Hi\" \xC3\xA9\""
            " --tl \"\" --ty \"1999\" --tg \"Pop\" --tc \"c\"";
        exportCall = rec.SoundEditor.ExportRange(
            44100, 2, 16, 0, -1, QString::fromStdString((dir / "out.mp3").string()));
    });
    rec.SetSessionMode(0);
    ASSERT_EQ(
        rec.LoadSoundFile(44100, 2, 16, "", QString::fromStdString((dir / "song.wav").string())),
        0);
    EXPECT_TRUE(log.lines.isEmpty()) << "events must wait until the call has returned";
    // Waits for an ExportDone with any code, so that a failed export shows its code in the
    // comparison below and does not just run into the time-out.
    ASSERT_TRUE(waitUntil([&] { return log.lines.filter("ExportDone").size() == 1; }));
    EXPECT_EQ(exportCall, 0);
    EXPECT_EQ(log.lines,
              (QStringList{"RecordingStarted", "RecordingStopped 1", "FinalizationStarted",
                           "FinalizationDone 0", "ExportStarted", "ExportDone 0"}));
    // Two seconds are 88200 frames of 4 bytes each, two channels of 16 bits, which makes 352800
    // bytes.
    EXPECT_EQ(rec.SoundEditor.GetSoundSize(), 44100 * 2 * 4);
    auto p = media_test::ffprobe(dir / "out.mp3");
    EXPECT_EQ(p["codec_name"], "mp3");
    EXPECT_EQ(p["tag.title"], "Say \"Hi\" \xC3\xA9");
    EXPECT_EQ(p["tag.artist"], "Art");
    // The measured rate may differ from the 192 kbit/s of the switches by a tenth.
    EXPECT_NEAR(std::stod(p["bit_rate"]), 192000, 19200);
    // A finished export has renamed its part file, so nothing is left under the part name.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.mp3.mlwpart"));
}

TEST(Recorder, FailuresStillAnswerWithEvents) {
    TempDir dir;
    // LoadSoundFile opens the decoder on the calling thread before it starts a job, so bytes it
    // cannot recognise are refused through the return value.
    testing_support::writeFile(dir / "junk.mp3", std::string(3000, 'j'));
    SoundRecorder rec;
    Log log(rec);
    // A file that is no sound is refused at once.
    EXPECT_EQ(
        rec.LoadSoundFile(44100, 2, 16, "", QString::fromStdString((dir / "junk.mp3").string())),
        err::InvalidFile);
    EXPECT_EQ(rec.LastErrorCode(), err::InvalidFile);
    // The format is checked before the path is used, so "x" need not exist.
    EXPECT_EQ(rec.LoadSoundFile(8000, 1, 8, "", "x"), err::InvalidInputFormat);
    // An export without sound, or with a broken switch text, still ends with its done event,
    // so a chain waiting for it goes on.
    EXPECT_NE(rec.SoundEditor.ExportRange(44100, 2, 16, 0, -1,
                                          QString::fromStdString((dir / "a.wav").string())),
              0);
    ASSERT_TRUE(waitUntil([&] { return log.lines.size() == 2; }));
    // The log holds just the export's two lines: the refused loads above were answered by their
    // return codes alone.
    EXPECT_EQ(log.lines,
              (QStringList{"ExportStarted", QString("ExportDone %1").arg(err::NoSound)}));
    // With no sound held the export is refused before a job starts, so no file is created.
    EXPECT_FALSE(std::filesystem::exists(dir / "a.wav"));
}

// Throws as a machine out of memory would, on the job's thread, for as long as it is held.
struct JobFault {
    // The hook is static and strikes any job that runs while this object lives. Keep it alive
    // until the closing event has arrived, or the job may start without the fault.
    JobFault() {
        SoundRecorder::setJobFaultForTests([] { throw std::bad_alloc(); });
    }
    // An empty function takes the hook away, also when a failed assertion leaves the scope early.
    ~JobFault() { SoundRecorder::setJobFaultForTests({}); }
};

// A job broken off by an exception ends as its own failures do: the caller hears the job's
// closing event with the failure, the cause is the last error, the sound held is as it was,
// and the recorder is idle, so the next job runs and writes its file.
TEST(Recorder, AJobThatThrowsEndsAsAFailureAndTheNextOneRuns) {
    TempDir dir;
    const Samples tone = media_test::testTone(44100);
    media_test::writeWav(dir / "song.wav", tone);
    const QString song = QString::fromStdString((dir / "song.wav").string());
    SoundRecorder rec;
    Log log(rec);
    ASSERT_EQ(rec.LoadSoundFile(44100, 2, 16, "", song), 0);
    ASSERT_TRUE(waitUntil([&] { return log.has("FinalizationDone 0"); }));
    // Fills the clipboard for the paste case below; with an empty one PasteClipboard would return
    // NoSound and start no job.
    ASSERT_EQ(rec.SoundEditor.CopyRange(0, 100), 0);
    ASSERT_TRUE(waitUntil([&] { return log.has("EditDone 0 1"); }));
    const QString lost = QString::fromStdString((dir / "lost.wav").string());

    // One kind of job: start must return 0, because the fault strikes later on the job's thread,
    // and closing is the line that must end the failed job.
    struct Job {
        const char* what;
        std::function<int()> start;
        QString closing;
    };
    // The closing events differ in what they tell. Export and the end of a recording carry the
    // error code, edits, load and paste carry a plain 0, and AnalysisStop carries nothing, which
    // is why the last error is checked for each case as well.
    const Job jobs[] = {
        {"export", [&] { return rec.SoundEditor.ExportRange(44100, 2, 16, 0, -1, lost); },
         QString("ExportDone %1").arg(err::NoMemory)},
        {"cut", [&] { return rec.SoundEditor.DeleteRange(0, 100); }, "EditDone 1 0"},
        {"silence", [&] { return rec.SoundEditor.InsertSilence(0, 100); }, "EditDone 3 0"},
        {"analysis", [&] { return rec.WaveformAnalyzer.AnalyzeSound(); }, "AnalysisStop"},
        {"load", [&] { return rec.LoadSoundFile(44100, 2, 16, "", song); }, "RecordingStopped 0"},
        {"paste", [&] { return rec.PasteClipboard(44100, 2, 16, ""); }, "RecordingStopped 0"},
        {"recording's end",
         [&] {
             // A recording is needed first, since its end is the job that is to fail; the result
             // of the stop is the one the test checks.
             rec.StartRecording(44100, 2, 16, "");
             return rec.StopRecording();
         },
         QString("FinalizationDone %1").arg(err::NoMemory)},
    };
    // Numbers the files of the follow-up exports, so the file of one case cannot pass for that of
    // the next.
    int n = 0;
    for (const Job& job : jobs) {
        SCOPED_TRACE(job.what);
        log.lines.clear();
        {
            // Lives in its own block, so the fault is gone before the follow-up export starts.
            JobFault fault;
            ASSERT_EQ(job.start(), 0);
            ASSERT_TRUE(waitUntil([&] { return log.has(job.closing); }))
                << log.lines.join(" | ").toStdString();
        }
        EXPECT_EQ(rec.LastErrorCode(), err::NoMemory);
        // The sound is still its full second: a cut, silence, load, paste or recording that failed
        // has changed nothing of it.
        EXPECT_EQ(rec.SoundEditor.GetDuration(), 1000);
        EXPECT_FALSE(std::filesystem::exists(dir / "lost.wav"));

        const auto next = dir / ("next" + std::to_string(++n) + ".wav");
        log.lines.clear();
        // Started as soon as the closing event has been seen; a recorder that told of the failure
        // before it was idle would answer busy here.
        ASSERT_EQ(
            rec.SoundEditor.ExportRange(44100, 2, 16, 0, -1, QString::fromStdString(next.string())),
            0);
        ASSERT_TRUE(waitUntil([&] { return log.has("ExportDone 0"); }))
            << log.lines.join(" | ").toStdString();
        // The samples are compared as well, because a failed job could leave the right length with
        // the wrong content.
        EXPECT_EQ(wavBody(next), tone);
    }
}

// A sound kept as its file whose file can no longer be looked at (a loop of links in its
// place) is a sound that cannot be read: the edit fails with that, and the recorder goes on.
TEST(Recorder, AnEditOfASoundWhoseFileTurnedIntoALinkLoopFailsAndTheNextJobRuns) {
    TempDir dir;
    const Samples tone = media_test::testTone(44100 * 2);
    media_test::writeWav(dir / "book.wav", tone);
    // One second, so the two-second file goes past the limit: its 2000 ms are more than the 1000
    // ms the limit stands for, and the recorder keeps the path and the frame count only.
    SoundRecorder::setHoldLimitFrames(44100);
    SoundRecorder rec;
    Log log(rec);
    ASSERT_EQ(
        rec.LoadSoundFile(44100, 2, 16, "", QString::fromStdString((dir / "book.wav").string())),
        0);
    ASSERT_TRUE(waitUntil([&] { return log.has("FinalizationDone 0"); }));
    // Back to five minutes as soon as the load has ended. The sound already held stays a file,
    // while other.wav below is short enough for memory.
    SoundRecorder::setHoldLimitFrames(5LL * 60 * 44100);
    // Asked for without one flat buffer; an empty track shows that the sound is held by its source
    // path alone.
    ASSERT_TRUE(rec.takeSound(false).track.empty());
    std::filesystem::remove(dir / "book.wav");
    // The link names itself, so each attempt to follow it ends in an error of the file system,
    // which is a different case from a file that is merely missing.
    std::filesystem::create_symlink("book.wav", dir / "book.wav");
    // The call is accepted because the source file is read on the job's thread; the failure comes
    // with the event.
    ASSERT_EQ(rec.SoundEditor.DeleteRange(0, 500), 0);
    ASSERT_TRUE(waitUntil([&] { return log.has("EditDone 1 0"); }));
    EXPECT_EQ(rec.LastErrorCode(), err::InvalidFile);

    media_test::writeWav(dir / "other.wav", tone);
    log.lines.clear();
    ASSERT_EQ(
        rec.LoadSoundFile(44100, 2, 16, "", QString::fromStdString((dir / "other.wav").string())),
        0);
    ASSERT_TRUE(waitUntil([&] { return log.has("FinalizationDone 0"); }))
        << log.lines.join(" | ").toStdString();
    // The sound that could not be read is replaced as a whole by the new one.
    EXPECT_EQ(pcmOf(rec), tone);
}

// An export that fails must not cost the user the file already there. One export fails inside its
// job because the folder is missing, another is refused for its switches while its target exists.
TEST(Recorder, UnfinishedExportKeepsTheOlderFile) {
    TempDir dir;
    media_test::writeWav(dir / "song.wav", media_test::testTone(44100));
    testing_support::writeFile(dir / "keep.ogg", "older");
    SoundRecorder rec;
    Log log(rec);
    ASSERT_EQ(
        rec.LoadSoundFile(44100, 2, 16, "", QString::fromStdString((dir / "song.wav").string())),
        0);
    ASSERT_TRUE(waitUntil([&] { return log.has("FinalizationDone 0"); }));
    // A target folder that does not exist: the export fails and says so.
    rec.ExportFormat = ExportMp3;
    // Returns 0 although the folder is missing, since that comes to light when the job opens its
    // part file there.
    ASSERT_EQ(rec.SoundEditor.ExportRange(44100, 2, 16, 0, -1,
                                          QString::fromStdString((dir / "no" / "x.mp3").string())),
              0);
    ASSERT_TRUE(waitUntil([&] { return !log.lines.filter("ExportDone").isEmpty(); }));
    // Comparing the whole filtered list also shows that the failure is told once, not twice.
    EXPECT_EQ(log.lines.filter("ExportDone"),
              QStringList{QString("ExportDone %1").arg(err::FileCreation)});
    log.lines.clear();
    rec.ExportFormat = ExportOgg;
    rec.OggEncoderSwitches = " --quality 42";  // out of range: refused
    // The switches are parsed before any job starts, so the code is returned directly and the
    // events follow for those who listen.
    EXPECT_EQ(rec.SoundEditor.ExportRange(44100, 2, 16, 0, -1,
                                          QString::fromStdString((dir / "keep.ogg").string())),
              err::OutOfRange);
    ASSERT_TRUE(waitUntil([&] { return log.lines.filter("ExportDone").size() == 1; }));
    // The older text is intact because the refusal came before any encoder was opened for this
    // target.
    EXPECT_EQ(testing_support::readFile(dir / "keep.ogg"), "older");
}

// The disk fills while the export is finished: the job ends with its error event and the
// program goes on.
TEST(Recorder, AnExportThatFailsAsItFinishesEndsWithItsError) {
    TempDir dir;
    media_test::writeWav(dir / "song.wav", media_test::testTone(44100));
    SoundRecorder rec;
    Log log(rec);
    ASSERT_EQ(
        rec.LoadSoundFile(44100, 2, 16, "", QString::fromStdString((dir / "song.wav").string())),
        0);
    ASSERT_TRUE(waitUntil([&] { return log.has("FinalizationDone 0"); }));
    // The song lies in the other folder and is loaded already, so it is the export alone that
    // meets the full disk.
    media_test::FullDisk disk(4096);
    rec.ExportFormat = ExportMp3;
    const auto target = disk.dir() / "song.mp3";
    ASSERT_EQ(
        rec.SoundEditor.ExportRange(44100, 2, 16, 0, -1, QString::fromStdString(target.string())),
        0);
    ASSERT_TRUE(waitUntil([&] { return !log.lines.filter("ExportDone").isEmpty(); }));
    EXPECT_EQ(log.lines.filter("ExportDone"),
              QStringList{QString("ExportDone %1").arg(err::FileCreation)});
    // Neither name may exist: the target is made by a rename that a failed result skips, and the
    // part file is removed.
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".mlwpart"));
}

// A chain in which each step works on the result of the one before, so a new step changes the
// numbers of those after it. The lengths run 1000 ms after the load, 900 after the delete, 950
// with the silence, 1050 with the paste, 100 after the reduce, 1100 after the append and 2000
// after the mix.
TEST(Recorder, EditsWorkOnTheHeldSound) {
    TempDir dir;
    Samples tone = media_test::testTone(44100);  // one second
    media_test::writeWav(dir / "t.wav", tone);
    const QString path = QString::fromStdString((dir / "t.wav").string());
    SoundRecorder rec;
    Log log(rec);
    // Waits for the line and then clears the log, so the next wait for the same line needs a new
    // event. If the wait fails, the && stops there and the log keeps its lines.
    auto settle = [&](const QString& last) {
        return waitUntil([&] { return log.lines.contains(last); }) && (log.lines.clear(), true);
    };
    ASSERT_EQ(rec.LoadSoundFile(44100, 2, 16, "", path), 0);
    ASSERT_TRUE(settle("FinalizationDone 0"));
    EXPECT_EQ(rec.SoundEditor.GetDuration(), 1000);
    EXPECT_EQ(rec.SoundEditor.GetDurationText(1, 1), "00:00:01.000");

    // Copy 100..200 ms, delete 0..100 ms: the sound starts with what was at 100 ms.
    ASSERT_EQ(rec.SoundEditor.CopyRange(100, 200), 0);
    ASSERT_TRUE(settle("EditDone 0 1"));
    EXPECT_TRUE(rec.HasClipboardSound());
    ASSERT_EQ(rec.SoundEditor.DeleteRange(0, 100), 0);
    ASSERT_TRUE(settle("EditDone 1 1"));
    Samples now = pcmOf(rec);
    // 100 ms are 4410 frames, and each frame is two samples, left and right, hence the factor 2 in
    // these offsets.
    ASSERT_EQ(now.size(), tone.size() - 4410 * 2);
    EXPECT_TRUE(std::equal(now.begin(), now.end(), tone.begin() + 4410 * 2));

    // Insert 50 ms of silence at 0, then paste the clipboard in insert mode at 0.
    ASSERT_EQ(rec.SoundEditor.InsertSilence(0, 50), 0);
    ASSERT_TRUE(settle("EditDone 3 1"));
    rec.SetInsertPosition(0);
    rec.SetSessionMode(SessionInsert);
    ASSERT_EQ(rec.PasteClipboard(44100, 2, 16, ""), 0);
    ASSERT_TRUE(settle("FinalizationDone 0"));
    now = pcmOf(rec);
    // The clipboard still has the 100 to 200 ms of the first sound, frames 4410 to 8820, although
    // the delete has since moved that stretch.
    EXPECT_TRUE(std::equal(tone.begin() + 4410 * 2, tone.begin() + 8820 * 2, now.begin()));
    // Behind the pasted 4410 frames come the 50 ms of silence, 2205 frames, that stood at the
    // start before the paste.
    EXPECT_TRUE(std::all_of(now.begin() + 4410 * 2, now.begin() + (4410 + 2205) * 2,
                            [](std::int16_t s) { return s == 0; }));

    // An empty range reduces nothing away; a real one keeps just that range.
    int before = rec.SoundEditor.GetDuration();
    // The call is accepted and the edit then ends with 0; the sound keeps its 1050 ms.
    ASSERT_EQ(rec.SoundEditor.ReduceToRange(300, 300), 0);
    ASSERT_TRUE(settle("EditDone 2 0"));
    EXPECT_EQ(rec.SoundEditor.GetDuration(), before);
    ASSERT_EQ(rec.SoundEditor.ReduceToRange(0, 100), 0);
    ASSERT_TRUE(settle("EditDone 2 1"));
    EXPECT_EQ(rec.SoundEditor.GetDuration(), 100);

    // Append mode adds the file at the end; mix mode adds it over the sound.
    rec.SetSessionMode(SessionAppend);
    ASSERT_EQ(rec.LoadSoundFile(44100, 2, 16, "", path), 0);
    ASSERT_TRUE(settle("FinalizationDone 0"));
    EXPECT_EQ(rec.SoundEditor.GetDuration(), 1100);
    now = pcmOf(rec);
    // The appended file starts right behind the 100 ms that were kept, with no gap and no lost
    // frame.
    EXPECT_TRUE(std::equal(tone.begin(), tone.end(), now.begin() + 4410 * 2));
    // The file starts 1000 ms into a sound of 1100 ms: the first 100 ms overlap and the other 900
    // lengthen it to 2000.
    rec.SetMixPosition(1000);
    rec.SetSessionMode(SessionMix);
    ASSERT_EQ(rec.LoadSoundFile(44100, 2, 16, "", path), 0);
    ASSERT_TRUE(settle("FinalizationDone 0"));
    EXPECT_EQ(rec.SoundEditor.GetDuration(), 2000);  // ran past the end and extended it

    // Busy: a second job while one runs is refused with the recorder's busy code.
    rec.SetSessionMode(SessionNew);
    ASSERT_EQ(rec.LoadSoundFile(44100, 2, 16, "", path), 0);
    int second = rec.SoundEditor.InsertSilence(0, 10);
    // Either answer is right, depending on whether the load had already ended when the second call
    // came.
    EXPECT_TRUE(second == 0 || second == err::RecorderBusy);
    ASSERT_TRUE(waitUntil([&] { return log.lines.contains("FinalizationDone 0"); }));
    // The silence may have been accepted after the load, and FinalizationDone says nothing about
    // it. Waiting here keeps it from colliding with the analysis below.
    rec.waitIdle();

    // Closing while an analysis runs ends it and discards the sound.
    rec.WaveformAnalyzer.AnalyzeSound();
    // Called without waiting for AnalysisStop: closing has to deal with the running analysis
    // itself and must not be refused as busy.
    ASSERT_EQ(rec.SoundEditor.CloseSound(), 0);
    EXPECT_EQ(rec.SoundEditor.GetDuration(), 0);
    EXPECT_TRUE(rec.takeSound().pcm.empty());
}

// Follows one sound through analysis, display range, selection and the exports of a range. Its
// first half is silent, so a column or a cut in the wrong place shows in the values.
TEST(Recorder, WaveformSelectionAndRangeExports) {
    TempDir dir;
    Samples tone = media_test::testTone(44100);
    for (long i = 0; i < 22050; ++i) tone[i * 2] = tone[i * 2 + 1] = 0;  // first half silent
    media_test::writeWav(dir / "t.wav", tone);
    SoundRecorder rec;
    Log log(rec);
    // Each event's numbers are kept in the order they came, so the tests below can tell the first
    // range change from the second.
    QList<QList<int>> ranges, selections;
    QObject::connect(&rec, &SoundRecorder::WaveAnalyzerDisplayRangeChange, [&](int b, int e) {
        ranges << QList<int>{b, e};
    });
    QObject::connect(&rec, &SoundRecorder::WaveAnalyzerSelectionChange, [&](int f, int b, int e) {
        selections << QList<int>{f, b, e};
    });
    ASSERT_EQ(rec.LoadSoundFile(44100, 2, 16, "", QString::fromStdString((dir / "t.wav").string())),
              0);
    ASSERT_TRUE(waitUntil([&] { return log.has("FinalizationDone 0"); }));
    // The sound is loaded but not analysed yet, and until then the display range is refused.
    EXPECT_EQ(rec.WaveformAnalyzer.SetDisplayRange(0, -1), err::NotAnalyzed);
    // A width the sound's length does not divide: every column holds the loudest sample of
    // exactly its own frames.
    rec.WaveformAnalyzer.Create(0, 0, 0, 97, 50);
    ASSERT_EQ(rec.WaveformAnalyzer.AnalyzeSound(), 0);
    ASSERT_TRUE(waitUntil([&] { return log.has("AnalysisStop"); }));
    auto peaks = rec.WaveformAnalyzer.peaks();
    ASSERT_EQ(peaks.size(), 97u);
    // Of 97 columns over 44100 frames, column 10 covers frames 4547 to 5001, inside the silence,
    // and column 90 starts at frame 40918, well inside the tone.
    EXPECT_EQ(peaks[10].left, 0);
    EXPECT_GT(peaks[90].left, 10000);
    // The expected peaks, worked out frame by frame, with left and right of a column next to each
    // other.
    std::vector<int> want(97 * 2, 0);
    for (long f = 0; f < 44100; ++f)
        for (int c = 0; c < 2; ++c) {
            // The division comes before the factor 2, so it yields the whole column number. Frame
            // 454 gives 44038 / 44100, column 0; frame 455 gives 44135 / 44100, column 1.
            int& w = want[static_cast<std::size_t>(f * 97 / 44100 * 2 + c)];
            // The magnitude of -32768 is 32768, one more than a 16-bit sample can hold, so it is
            // capped at 32767.
            w = std::max(w, std::min(32767, std::abs(int(tone[f * 2 + c]))));
        }
    for (int col = 0; col < 97; ++col) {
        EXPECT_EQ(peaks[col].left, want[col * 2]) << "column " << col;
        EXPECT_EQ(peaks[col].right, want[col * 2 + 1]) << "column " << col;
    }

    rec.WaveformAnalyzer.SetDisplayRange(0, -1);
    rec.WaveformAnalyzer.SetSelection(1, 500, -1);
    rec.WaveformAnalyzer.ZoomToSelection(1);
    // Two range changes are expected, one from SetDisplayRange and one from the zoom, and a single
    // selection change.
    ASSERT_TRUE(waitUntil([&] { return ranges.size() == 2 && selections.size() == 1; }));
    // An end of -1 stands for the end of the sound and is reported as the real 1000 ms, here and
    // in the selection.
    EXPECT_EQ(ranges[0], (QList<int>{0, 1000}));
    EXPECT_EQ(selections[0], (QList<int>{1, 500, 1000}));
    EXPECT_EQ(ranges[1], (QList<int>{500, 1000}));
    int f, b, e;
    rec.WaveformAnalyzer.GetSelection(f, b, e);
    EXPECT_EQ(QList<int>({f, b, e}), (QList<int>{1, 500, 1000}));

    // The selection exported as WAV is exactly that stretch of the sound.
    rec.ExportFormat = ExportWav;
    ASSERT_EQ(rec.SoundEditor.ExportRange(44100, 2, 16, 500, 1000,
                                          QString::fromStdString((dir / "sel.wav").string())),
              0);
    ASSERT_TRUE(waitUntil([&] { return log.has("ExportDone 0"); }));
    Samples body = wavBody(dir / "sel.wav");
    // 500 ms is frame 22050, so the export holds the tone from there to its end, with none of the
    // silence.
    EXPECT_EQ(body, Samples(tone.begin() + 22050 * 2, tone.end()));

    // Through an installed codec, into a WAV container of that codec.
    log.lines.clear();
    // Codec index 1 is used next, so at least two codecs must be listed.
    ASSERT_GT(rec.AcmCodecs.GetCodecCount(), 1);
    EXPECT_FALSE(rec.AcmCodecs.GetFormatName(1, 0).isEmpty());
    // The target has no extension: the container follows from the settings, not from the file
    // name.
    ASSERT_EQ(rec.SoundEditor.ExportRangeWithAcmCodec(
                  1, 0, 0, -1, QString::fromStdString((dir / "acm").string())),
              0);
    ASSERT_TRUE(waitUntil([&] { return log.has("ExportDone 0"); }));
    Samples back;
    // Decoding without an error is all that is asked here; the samples are not compared.
    EXPECT_EQ(decodeFile((dir / "acm").string(), back), 0);
    // An index past the list is answered by the return code before exportWith is reached, so the
    // target "x" does not matter.
    EXPECT_EQ(rec.SoundEditor.ExportRangeWithAcmCodec(99, 0, 0, -1, "x"), err::OutOfRange);

    // 3723004 ms are 3600000 for the hour, 120000 for two minutes, 3000 for three seconds and 4
    // left over.
    EXPECT_EQ(rec.FormatPosition(3723004, 1, 1), "01:02:03.004");
}

// Clicks on the first and the last frame of columns: a frame counted into its neighbour's
// column moves a click there.
TEST(Recorder, WaveformColumnsHoldExactlyTheirOwnFrames) {
    TempDir dir;
    constexpr long kFrames = 44100;
    constexpr int kColumns = 97;
    Samples clicks(kFrames * 2, 0);
    for (int c = 1; c < kColumns; ++c) {
        // Rounds c * 44100 / 97 up, which is the first frame of column c. For c = 1 it is 44196 /
        // 97 = 455, so the left click goes to frame 455 and the right one to frame 454, the last
        // of column 0.
        const long first = (long(c) * kFrames + kColumns - 1) / kColumns;
        // The value carries the column's number, so a wrong peak tells which click was moved. The
        // highest is 20096, within 16 bits.
        clicks[first * 2] = static_cast<std::int16_t>(20000 + c);
        // Negative on purpose: the peak has to be taken from the magnitude, not from the highest
        // signed value.
        clicks[(first - 1) * 2 + 1] = static_cast<std::int16_t>(-(10000 + c));
    }
    media_test::writeWav(dir / "c.wav", clicks);
    SoundRecorder rec;
    Log log(rec);
    ASSERT_EQ(rec.LoadSoundFile(44100, 2, 16, "", QString::fromStdString((dir / "c.wav").string())),
              0);
    ASSERT_TRUE(waitUntil([&] { return log.has("FinalizationDone 0"); }));
    rec.WaveformAnalyzer.Create(0, 0, 0, kColumns, 50);
    ASSERT_EQ(rec.WaveformAnalyzer.AnalyzeSound(), 0);
    ASSERT_TRUE(waitUntil([&] { return log.has("AnalysisStop"); }));
    const auto peaks = rec.WaveformAnalyzer.peaks();
    ASSERT_EQ(peaks.size(), std::size_t(kColumns));
    for (int c = 0; c < kColumns; ++c) {
        // Column 0 has no left click, as the loop above starts at column 1.
        EXPECT_EQ(peaks[c].left, c == 0 ? 0 : 20000 + c) << "column " << c;
        // The right click made for column c + 1 lies on the last frame of column c, hence the + 1.
        // No column follows the last one, so that one stays at 0.
        EXPECT_EQ(peaks[c].right, c == kColumns - 1 ? 0 : 10000 + c + 1) << "column " << c;
    }
}

// Records without a real microphone, with a pause in the middle, and checks the length against the
// clock on the wall from both sides.
TEST(Recorder, NullInputRecordsOnTheVirtualClock) {
    SoundRecorder rec;
    Log log(rec);
    int levels = 0, lastMs = 0;
    QObject::connect(&rec, &SoundRecorder::VUMeterValueChange, [&](int, int) { ++levels; });
    QObject::connect(&rec, &SoundRecorder::RecordingDuration, [&](int ms) { lastMs = ms; });
    int dev = -5, ch = -5;
    ASSERT_EQ(rec.InitRecording(0, dev, ch), 0);
    EXPECT_EQ(rec.GetInputDeviceCount(), 1);
    EXPECT_FALSE(rec.GetInputDeviceName(0).isEmpty());
    // One device is listed, so its index is 0 and 3 names none.
    EXPECT_EQ(rec.SelectInputDevice(3), err::InvalidInputDevice);
    ASSERT_EQ(rec.SetInputVolume(0, 0, 70), 0);
    EXPECT_EQ(rec.GetInputVolume(0, 0), 70);

    rec.SetSessionMode(0);
    // Started before the recording, so the time measured cannot be less than what was recorded and
    // paused together.
    QElapsedTimer wall;
    wall.start();
    ASSERT_EQ(rec.StartRecording(44100, 2, 16, ""), 0);
    ASSERT_TRUE(waitUntil([&] { return lastMs >= 300; }));
    ASSERT_EQ(rec.PauseRecording(), 0);
    int atPause = lastMs;
    // The condition is never true, so this just lets events run for 300 ms while the recording is
    // paused.
    media_test::waitUntil([] { return false; }, 300);
    ASSERT_EQ(rec.ResumeRecording(), 0);
    // Counts on from the value at the pause, so the recording has to go on after the resume.
    ASSERT_TRUE(waitUntil([&] { return lastMs >= atPause + 200; }));
    ASSERT_EQ(rec.StopRecording(), 0);
    // Read before the wait for the closing events, which would otherwise loosen the upper bound
    // below.
    const qint64 recordedWall = wall.elapsed();
    ASSERT_TRUE(waitUntil([&] { return log.lines.filter("FinalizationDone").size() == 1; }));
    EXPECT_EQ(log.lines.first(), "RecordingStarted");
    // Compares the end of the log only.
    EXPECT_EQ(log.lines.mid(log.lines.size() - 3),
              (QStringList{"RecordingStopped 1", "FinalizationStarted", "FinalizationDone 0"}));
    EXPECT_GT(levels, 3);
    // The 300 ms paused are not in the recording.
    int d = rec.SoundEditor.GetDuration();
    EXPECT_GE(d, atPause + 200);
    // The upper bound takes off the 300 ms of pause and allows 5 ms for rounding: with 850 ms on
    // the clock, the sound may last 555 at most. A pause that kept recording would go past it.
    EXPECT_LE(d, recordedWall - 300 + 5);
    // With the recording already ended there is nothing to stop, and the second call says so.
    EXPECT_EQ(rec.StopRecording(), err::NoSound);
}

TEST(Recorder, PlaysTheHeldSoundToTheEnd) {
    TempDir dir;
    media_test::writeWav(dir / "t.wav", media_test::testTone(44100 / 2));
    SoundRecorder rec;
    Log log(rec);
    ASSERT_EQ(rec.LoadSoundFile(44100, 2, 16, "", QString::fromStdString((dir / "t.wav").string())),
              0);
    ASSERT_TRUE(waitUntil([&] { return log.has("FinalizationDone 0"); }));
    // The range is given in milliseconds of the held sound, 300 of its 500, and no file is named.
    ASSERT_EQ(rec.SoundEditor.PlayRange(100, 400), 0);
    ASSERT_TRUE(waitUntil([&] { return log.has("PlaybackDone"); }, 5000));
    EXPECT_LT(log.lines.indexOf("Playing"), log.lines.indexOf("PlaybackDone"));
}

// --- ripping a generated disc image

class Rip : public testing::Test {
protected:
    // The environment is set before the recorder is made and initialised, so that it finds the
    // image when it looks for drives. The cache variable names a folder that is not created here,
    // which keeps entries of the user's own cache out of the results.
    void SetUp() override {
        img = media_test::makeDiscImage(dir.path());
        qputenv("MELLOWIN_CD_IMAGES", QByteArray::fromStdString(img.cue.string()));
        qputenv("MELLOWIN_CDDB_CACHE", QByteArray::fromStdString((dir / "nocache").string()));
        rec = std::make_unique<SoundRecorder>();
        log = std::make_unique<Log>(*rec);
        rec->InitRecorder();
        ASSERT_GE(rec->GetCdDriveCount(), 1);
        drive = rec->GetCdDriveCount() - 1;  // the image follows any real drive
    }
    // True means that the rip has ended, not that it worked; the last number of the RipStopped
    // line tells that, and callers have to check it.
    bool rip(int track, const std::filesystem::path& out) {
        log->lines.clear();
        rec->CdRipTrack(drive, track, QString::fromStdString(out.string()));
        return waitUntil([&] { return !log->lines.filter("RipStopped").isEmpty(); });
    }
    // Members are destroyed in reverse order: the log first, then the recorder, and the folder
    // with the image after both.
    TempDir dir;
    media_test::DiscImage img;
    std::unique_ptr<SoundRecorder> rec;
    std::unique_ptr<Log> log;
    int drive = 0;
};

TEST_F(Rip, WavIsBitExactAgainstTheImage) {
    EXPECT_FALSE(rec->GetCdDriveLetter(drive).isEmpty());
    EXPECT_TRUE(rec->GetCdDriveDescription(drive).contains("disc.cue"));
    int progress = 0;
    QObject::connect(rec.get(), &SoundRecorder::CdRippingPerc,
                     [&](int, int, int p) { progress = p; });
    rec->ExportFormat = ExportWav;
    // The first track is written to a native path and the second to the same folder in Windows
    // form, so both ways of naming a target are covered.
    for (int t : {1, 2}) {
        auto out = dir / ("t" + std::to_string(t) + ".wav");
        if (t == 2) {
            // The suite names its files in Windows form; the drive map leads them home.
            log->lines.clear();
            rec->CdRipTrack(drive, t, QString::fromStdString(platform::fs::toWindows(out)));
            ASSERT_TRUE(waitUntil([&] { return !log->lines.filter("RipStopped").isEmpty(); }));
        } else {
            ASSERT_TRUE(rip(t, out));
        }
        // RipStarted and RipStopped enclose all else the rip reports and name the drive and track
        // they belong to.
        EXPECT_EQ(log->lines.first(), QString("RipStarted %1 %2").arg(drive).arg(t));
        EXPECT_EQ(log->lines.last(), QString("RipStopped %1 %2 1").arg(drive).arg(t));
        EXPECT_EQ(progress, 100);
        // Compared sample by sample with what the image was made from, so a shift of a single
        // frame at a track's edge would fail.
        EXPECT_EQ(wavBody(out), t == 1 ? img.track1 : img.track2);
    }
}

TEST_F(Rip, Mp3AndM4aCarryTheTagsTheSwitchesName) {
    ASSERT_TRUE(testing_support::requireProgram("ffprobe"));
    rec->ExportFormat = ExportMp3;
    rec->Mp3EncodeMode = 3;
    rec->Mp3EncoderSwitches =
        " --add-id3v2 --ignore-tag-errors -p -b 160 --ta \"ACDC\" --tt \"First Song\""
        " --tl \"Test Album\" --ty 1999 --tg \"Rock\"";
    // The switches are emptied while the rip starts. The tags checked below can be right only if
    // the rip took its settings before this event was delivered.
    QObject::connect(rec.get(), &SoundRecorder::CdRippingStarted,
                     [&] { rec->Mp3EncoderSwitches.clear(); });  // as the rip panel does
    ASSERT_TRUE(rip(1, dir / "t1.mp3"));
    EXPECT_EQ(log->lines.last(), QString("RipStopped %1 1 1").arg(drive));
    auto p = media_test::ffprobe(dir / "t1.mp3");
    EXPECT_EQ(p["codec_name"], "mp3");
    EXPECT_EQ(p["tag.artist"], "ACDC");
    EXPECT_EQ(p["tag.title"], "First Song");
    EXPECT_EQ(p["tag.date"], "1999");
    // Again a tenth of the 160 kbit/s named by the switches.
    EXPECT_NEAR(std::stod(p["bit_rate"]), 160000, 16000);

    rec->ExportFormat = ExportAac;
    rec->AacEncodeMode = 1;
    rec->AacUseEncoderSwitches = true;
    // Makes a small red JPEG with ffmpeg to serve as the cover.
    ASSERT_EQ(
        testing_support::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=32x32",
                              "-frames:v", "1", (dir / "cover.jpg").string()})
            .exitCode,
        0);
    // The cover is named in its Windows form, so the path has to be mapped back before the encoder
    // can open it.
    rec->AacEncoderSwitches =
        "-w -b 128  --album \"Test Album\" --artist \"Test Artist\" --title \"Track2\""
        " --genre \"Other\" --track 2 --year 2000  --cover-art \"" +
        QString::fromStdString(platform::fs::toWindows(dir / "cover.jpg")) + "\"";
    ASSERT_TRUE(rip(2, dir / "t2.m4a"));
    EXPECT_EQ(log->lines.last(), QString("RipStopped %1 2 1").arg(drive));
    p = media_test::ffprobe(dir / "t2.m4a");
    EXPECT_EQ(p["codec_name"], "aac");
    EXPECT_EQ(p["tag.title"], "Track2");
    EXPECT_EQ(p["tag.album"], "Test Album");
    EXPECT_EQ(p["tag.track"], "2");
    // AAC is coded in frames of 1024 samples, so the two seconds may be off by one such frame,
    // about 23 ms.
    EXPECT_NEAR(std::stod(p["format.duration"]), 2.0, 1024.0 / 44100);
    // ffprobe prints a line for each stream with its type and its attached-picture flag; a cover
    // appears as a video stream with the flag set.
    auto streams = testing_support::run({"ffprobe", "-v", "error", "-show_entries",
                                         "stream=codec_type:stream_disposition=attached_pic", "-of",
                                         "csv=p=0", (dir / "t2.m4a").string()});
    EXPECT_NE(streams.out.find("video,1"), std::string::npos) << streams.out;
}

TEST_F(Rip, DiscInformationAndFailures) {
    // The second argument picks the text: 0 is the album and 1 the artist.
    EXPECT_EQ(rec->CdGetDiscInfo(drive, 0), "Test Album");
    EXPECT_EQ(rec->CdGetDiscInfo(drive, 1), "Test Artist");
    EXPECT_EQ(rec->CdGetTrackTitle(drive, 2), "Zweites Lied \xC3\xBC");
    // A track without a title yields an empty string.
    EXPECT_EQ(rec->CdGetTrackTitle(drive, 3), "");

    // Another disc in the drive brings its own information, not the last disc's.
    std::string cue = testing_support::readFile(img.cue);
    // Both replacements rely on the text being in the cue sheet; std::string::replace throws if
    // find came back empty-handed.
    cue.replace(cue.find("Test Album"), 10, "New Album!");
    // Moves one index from four seconds to three, so the layout of the disc changes along with its
    // title.
    cue.replace(cue.find("00:04:00"), 8, "00:03:00");
    testing_support::writeFile(img.cue, cue);
    EXPECT_EQ(rec->CdGetDiscInfo(drive, 0), "New Album!");
    // Puts the first disc back, since the rips below are compared with its tracks.
    img = media_test::makeDiscImage(dir.path());

    // With the disc-information switch a WAV rip is tagged from the disc.
    rec->ExportFormat = ExportWav;
    rec->CdUseDiscInformation = true;
    ASSERT_TRUE(rip(1, dir / "d.wav"));
    // The tags must not disturb the sound: from the data chunk to the end of the file there are
    // just the track's samples.
    EXPECT_EQ(wavBody(dir / "d.wav"), img.track1);

    // A track that is no audio, a track the disc does not have and a drive that does not exist,
    // each with the error it must leave.
    struct Case {
        int drive, track, code;
    } cases[] = {
        {drive, 3, err::NotAudioTrack}, {drive, 7, err::InvalidTrack}, {42, 1, err::InvalidDrive}};
    for (const auto& c : cases) {
        // Repeats the steps of rip() because that one uses the fixture's drive, and a case here
        // brings its own.
        ASSERT_TRUE(([&] {
            log->lines.clear();
            rec->CdRipTrack(c.drive, c.track, QString::fromStdString((dir / "x.wav").string()));
            return waitUntil([&] { return !log->lines.filter("RipStopped").isEmpty(); });
        }()));
        // Even a rip that cannot begin sends both events, so a panel waiting for RipStopped is not
        // left hanging.
        EXPECT_EQ(log->lines,
                  (QStringList{QString("RipStarted %1 %2").arg(c.drive).arg(c.track),
                               QString("RipStopped %1 %2 0").arg(c.drive).arg(c.track)}));
        // The event says no more than that the track failed; the reason is found in the last
        // error.
        EXPECT_EQ(rec->LastErrorCode(), c.code);
        EXPECT_FALSE(std::filesystem::exists(dir / "x.wav"));
    }
    rec->ExportFormat = ExportOgg;
    // That rip() returns true shows that the stop event came; the error below shows that the track
    // was not ripped.
    ASSERT_TRUE(rip(1, dir / "y.ogg"));
    EXPECT_EQ(rec->LastErrorCode(), err::InvalidInputFormat);

    // A rip broken off by an exception ends as a failed track; the drive is free for the next.
    rec->ExportFormat = ExportWav;
    {
        // Held until the rip has ended, then dropped so the same track can be ripped to the same
        // name.
        JobFault fault;
        ASSERT_TRUE(rip(2, dir / "z.wav"));
    }
    EXPECT_EQ(log->lines.last(), QString("RipStopped %1 2 0").arg(drive));
    EXPECT_EQ(rec->LastErrorCode(), err::NoMemory);
    EXPECT_FALSE(std::filesystem::exists(dir / "z.wav"));
    ASSERT_TRUE(rip(2, dir / "z.wav"));
    EXPECT_EQ(log->lines.last(), QString("RipStopped %1 2 1").arg(drive));
    EXPECT_EQ(wavBody(dir / "z.wav"), img.track2);
}

}  // namespace

namespace {

// A sound too long to hold (an audiobook) is kept as its file: export streams it, and an
// edit decodes it once into a PCM file, never into memory whole.
TEST(Recorder, LongSoundsAreStreamedNotHeld) {
    TempDir dir;
    Samples tone = media_test::testTone(44100 * 2);
    media_test::writeWav(dir / "book.wav", tone);
    // One second, so the two-second book is past it and is kept as its file.
    SoundRecorder::setHoldLimitFrames(44100);
    SoundRecorder rec;
    Log log(rec);
    ASSERT_EQ(
        rec.LoadSoundFile(44100, 2, 16, "", QString::fromStdString((dir / "book.wav").string())),
        0);
    ASSERT_TRUE(waitUntil([&] { return log.has("FinalizationDone 0"); }));
    auto held = rec.takeSound();
    // An empty buffer with a frame count is how a sound that stayed in its file is handed over.
    EXPECT_TRUE(held.pcm.empty());
    EXPECT_EQ(held.frames, 44100 * 2);
    EXPECT_EQ(rec.SoundEditor.GetDuration(), 2000);
    rec.ExportFormat = ExportWav;
    ASSERT_EQ(rec.SoundEditor.ExportRange(44100, 2, 16, 1000, -1,
                                          QString::fromStdString((dir / "b.wav").string())),
              0);
    ASSERT_TRUE(waitUntil([&] { return log.has("ExportDone 0"); }));
    // The export starts at 1000 ms, which is frame 44100 and sample 88200, so the second half of
    // the tone is expected.
    EXPECT_EQ(wavBody(dir / "b.wav"), Samples(tone.begin() + 44100 * 2, tone.end()));
    ASSERT_EQ(rec.SoundEditor.DeleteRange(0, 1000), 0);
    ASSERT_TRUE(waitUntil([&] { return log.has("EditDone 1 1"); }));
    held = rec.takeSound();
    EXPECT_EQ(held.pcm, Samples(tone.begin() + 44100 * 2, tone.end()));
    // The buffer above was filled from the PCM file on request; the track itself keeps no frame in
    // memory.
    EXPECT_EQ(held.track.framesInMemory(), 0);
    log.lines.clear();
    // Exports once more after the edit, since the sound now comes from the raw PCM file and no
    // longer from the book.
    ASSERT_EQ(rec.SoundEditor.ExportRange(44100, 2, 16, 0, -1,
                                          QString::fromStdString((dir / "cut.wav").string())),
              0);
    ASSERT_TRUE(waitUntil([&] { return log.has("ExportDone 0"); }));
    EXPECT_EQ(wavBody(dir / "cut.wav"), Samples(tone.begin() + 44100 * 2, tone.end()));
    // The sound mixed in is long too: the mixed stretch goes to a file as well.
    media_test::writeWav(dir / "over.wav", Samples(tone.begin(), tone.begin() + 44100 * 3));
    rec.SetSessionMode(SessionMix);
    rec.SetMixPosition(0);
    log.lines.clear();
    ASSERT_EQ(
        rec.LoadSoundFile(44100, 2, 16, "", QString::fromStdString((dir / "over.wav").string())),
        0);
    ASSERT_TRUE(waitUntil([&] { return log.has("FinalizationDone 0"); }));
    held = rec.takeSound();
    EXPECT_EQ(held.track.framesInMemory(), 0);
    // 44100 * 3 samples are 66150 frames, a second and a half. The held second is shorter, so the
    // mix lengthens it.
    ASSERT_EQ(held.frames, 44100 * 3 / 2);
    for (std::size_t i = 0; i < held.pcm.size(); ++i) {
        // What was held (a second of sound, then silence) with the sound mixed in.
        const int under = i < 44100 * 2 ? tone[44100 * 2 + i] : 0;
        // A sum beyond 16 bits has to be pinned, not wrapped: 20000 + 20000 gives 32767.
        const int want = std::clamp(under + tone[i], -32768, 32767);
        ASSERT_EQ(held.pcm[i], want) << i;
    }

    // An edit whose sound cannot be written out (a full disk: here the file size limit)
    // fails with that error and leaves the sound as it was.
    media_test::writeWav(dir / "other.wav", tone);
    rec.SetSessionMode(SessionNew);
    log.lines.clear();
    ASSERT_EQ(
        rec.LoadSoundFile(44100, 2, 16, "", QString::fromStdString((dir / "other.wav").string())),
        0);
    ASSERT_TRUE(waitUntil([&] { return log.has("FinalizationDone 0"); }));
    {
        // A write past the file size limit raises SIGXFSZ, which ends the process by default.
        // Ignored, it lets the write fail with an error the recorder can report.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit small = old;
        // Lowers the soft limit alone; the hard limit stays, so the process may raise it again
        // afterwards.
        small.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        ASSERT_EQ(rec.SoundEditor.DeleteRange(0, 1000), 0);
        // The result is kept and asserted after the limit and the handler are restored, because a
        // failing ASSERT leaves the test at once and would pass the tiny limit on to the tests
        // after it.
        const bool ended = waitUntil([&] { return log.has("EditDone 1 0"); });
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        ASSERT_TRUE(ended);
    }
    EXPECT_EQ(rec.LastErrorCode(), err::FileCreation);
    // Still two seconds: the new sound takes the old one's place only once it has been written
    // out.
    EXPECT_EQ(rec.SoundEditor.GetDuration(), 2000);
    log.lines.clear();
    ASSERT_EQ(rec.SoundEditor.ExportRange(44100, 2, 16, 0, -1,
                                          QString::fromStdString((dir / "kept.wav").string())),
              0);
    ASSERT_TRUE(waitUntil([&] { return log.has("ExportDone 0"); }));
    // The export proves that the source is still readable and whole, which the length alone would
    // not.
    EXPECT_EQ(wavBody(dir / "kept.wav"), tone);
    SoundRecorder::setHoldLimitFrames(5LL * 60 * 44100);
}

}  // namespace

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Loads a WAV over HTTP from a server in the test, and then makes sure that an address load cannot
// be used to read a local file.
TEST(Recorder, LoadsFromAnInternetAddress) {
    TempDir dir;
    Samples tone = media_test::testTone(22050);
    media_test::writeWav(dir / "s.wav", tone);
    QByteArray body = QByteArray::fromStdString(testing_support::readFile(dir / "s.wav"));
    QTcpServer server;
    // Port 0 lets the system choose a free one, so tests running side by side do not collide.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    // The server works in the test's own event loop, so it answers while waitUntil lets events
    // run.
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* s = server.nextPendingConnection();
        QObject::connect(s, &QTcpSocket::readyRead, s, [s, body] {
            // The blank line ends the head of an HTTP request; nothing is sent before it has come.
            if (!s->readAll().contains("\r\n\r\n")) return;
            s->write("HTTP/1.0 200 OK\r\nContent-Type: audio/wav\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\n\r\n" + body);
            // Closes after the pending bytes have been written, so the body arrives whole.
            s->disconnectFromHost();
        });
    });
    SoundRecorder rec;
    Log log(rec);
    // Starts at -1 so that a missing event differs from both answers: 1 connected, 0 not.
    int connected = -1;
    QObject::connect(&rec, &SoundRecorder::ConnectionToUrlDone, [&](int r) { connected = r; });
    QString url = QString("http://127.0.0.1:%1/s.wav").arg(server.serverPort());
    ASSERT_EQ(rec.LoadSoundUrl(44100, 2, 16, "", url), 0);
    ASSERT_TRUE(waitUntil([&] { return log.has("FinalizationDone 0"); }));
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(rec.takeSound().pcm, tone);

    // Only http and https: other protocols of the decoding library are refused.
    log.lines.clear();
    for (const char* address : {"file:///etc/passwd", "/etc/passwd"}) {
        log.lines.clear();
        // The call itself returns 0; the address is looked at on the job's thread, and the refusal
        // comes with the events.
        ASSERT_EQ(rec.LoadSoundUrl(44100, 2, 16, "", address), 0);
        ASSERT_TRUE(waitUntil([&] { return log.has("RecordingStopped 0"); })) << address;
        // The failed connection is reported too, so a window that shows the connecting state can
        // leave it.
        EXPECT_EQ(connected, 0);
    }
}

}  // namespace

namespace {

// An address that brings more than the limit, takes too long, or is abandoned ends as a
// failed load that keeps nothing.
TEST(Recorder, AddressLoadsHaveLimitsAndCanBeStopped) {
    TempDir dir;
    Samples tone = media_test::testTone(44100 * 2);
    media_test::writeWav(dir / "s.wav", tone);
    QByteArray body = QByteArray::fromStdString(testing_support::readFile(dir / "s.wav"));
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    // Read by the server's handlers through a reference, so setting it changes how the next
    // connection is served.
    bool stall = false;
    // The first counts stalled answers begun, the second stalled connections that have closed.
    int stalledSent = 0, letGo = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* s = server.nextPendingConnection();
        if (stall) QObject::connect(s, &QTcpSocket::disconnected, [&letGo] { ++letGo; });
        QObject::connect(s, &QTcpSocket::readyRead, s, [s, body, &stall, &stalledSent] {
            if (!s->readAll().contains("\r\n\r\n")) return;
            // The length of the whole body is announced in both cases; a stalled answer sends the
            // first 200000 bytes of it.
            s->write("HTTP/1.0 200 OK\r\nContent-Type: audio/wav\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\n\r\n" +
                     (stall ? body.left(200000) : body));
            if (!stall) {
                s->disconnectFromHost();
                return;
            }
            // A stalled server answers its head and a little sound, then a few bytes now
            // and then: the connection stays alive, so the library's own read time-out
            // never ends the read and only the abort or the time limit can.
            ++stalledSent;
            // Owned by the socket, so the timer goes when the socket is deleted.
            auto* trickle = new QTimer(s);
            // The lambda is mutable because it keeps its own position in the body and moves it on
            // with each tick.
            QObject::connect(trickle, &QTimer::timeout, s, [s, body, sent = 200000]() mutable {
                if (sent < body.size()) s->write(body.mid(sent, 4));
                sent += 4;
            });
            // Four bytes a second: the 150000 or so that are left would take over ten hours, far
            // longer than the test waits.
            trickle->start(1000);
        });
    });
    const QString url = QString("http://127.0.0.1:%1/s.wav").arg(server.serverPort());

    SoundRecorder rec;
    Log log(rec);
    // The tone is two seconds long, so the count of decoded frames passes this limit part way
    // through the load.
    SoundRecorder::setNetworkLimits(44100, 600);  // one second of sound
    ASSERT_EQ(rec.LoadSoundUrl(44100, 2, 16, "", url), 0);
    ASSERT_TRUE(waitUntil([&] { return log.has("RecordingStopped 0"); }));
    EXPECT_EQ(rec.LastErrorCode(), err::OutOfRange);
    EXPECT_EQ(rec.SoundEditor.GetDuration(), 0);

    // The time limits below (600 s, an hour of sound) lie past the test's own time-out:
    // each read ends within the guard only by the abort or the short limit under test.
    stall = true;
    SoundRecorder::setNetworkLimits(60LL * 60 * 44100, 600);
    log.lines.clear();
    ASSERT_EQ(rec.LoadSoundUrl(44100, 2, 16, "", url), 0);
    // Makes sure the request has been answered, so the stop below meets a load in progress and not
    // one still to connect.
    ASSERT_TRUE(waitUntil([&] { return stalledSent == 1; }));
    // The editor's Abort, while the stalled address is still being read.
    ASSERT_EQ(rec.StopRecording(), 0);
    // The guard of 60 seconds is well under the limit of 600, so a load that ignored the abort
    // would fail the test.
    ASSERT_TRUE(waitUntil([&] { return log.has("RecordingStopped 0"); }, 60000))
        << "the abort does not wait for the read time-out";
    EXPECT_EQ(rec.SoundEditor.GetDuration(), 0);
    // The recorder must also close its end; a reader left behind on its thread would keep the
    // connection open.
    EXPECT_TRUE(waitUntil([&] { return letGo == 1; })) << "the stalled connection is let go";

    // One second this time. The limit is checked from within the decoder's interrupt as well, so
    // it ends a read that is waiting for bytes.
    SoundRecorder::setNetworkLimits(60LL * 60 * 44100, 1);
    log.lines.clear();
    ASSERT_EQ(rec.LoadSoundUrl(44100, 2, 16, "", url), 0);
    ASSERT_TRUE(waitUntil([&] { return log.has("RecordingStopped 0"); }, 60000))
        << "the time limit ends a stalled address";
    // Two stalled answers in all, so the second load did reach the server and was not refused
    // beforehand.
    EXPECT_EQ(stalledSent, 2);
    EXPECT_TRUE(waitUntil([&] { return letGo == 2; }));
    SoundRecorder::setNetworkLimits(60LL * 60 * 44100, 600);
    EXPECT_EQ(rec.SoundEditor.GetDuration(), 0);
}

// An address whose sound breaks off part way is a failed load, never a shorter sound
// passed off as the whole; a body whose length was never announced ends where it ends.
TEST(Recorder, AnAddressCutShortIsAFailedLoad) {
    TempDir dir;
    Samples tone = media_test::testTone(44100 * 2);
    media_test::writeWav(dir / "s.wav", tone);
    const QByteArray body = QByteArray::fromStdString(testing_support::readFile(dir / "s.wav"));
    // What the server does in a case: announce the length or not, send the whole body or its first
    // 200000 bytes, and close in order or with a reset.
    struct Case {
        bool sized, whole, reset;
        int stopped;  // the load's outcome: 1 loaded, 0 failed
    } c{};
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    // The handlers refer to c itself, so each connection follows the case the loop has set last.
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* s = server.nextPendingConnection();
        QObject::connect(s, &QTcpSocket::readyRead, s, [s, body, &c] {
            if (!s->readAll().contains("\r\n\r\n")) return;
            QByteArray head = "HTTP/1.0 200 OK\r\nContent-Type: audio/wav\r\n";
            // Without this header the end of the body is marked by the closing of the connection
            // alone.
            if (c.sized) head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
            s->write(head + "\r\n" + (c.whole ? body : body.left(200000)));
            // Lets the bytes go out before the reset, as abort() throws away what is still unsent.
            s->waitForBytesWritten(5000);
            if (c.reset) {
                // A lingering time of zero makes the close a reset, as a dropped link ends.
                const linger now{1, 0};
                ::setsockopt(static_cast<int>(s->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now,
                             sizeof now);
                s->abort();
            } else {
                s->disconnectFromHost();
            }
        });
    });
    const QString url = QString("http://127.0.0.1:%1/s.wav").arg(server.serverPort());
    // An announced length cut short fails with either kind of close. Without a length, a reset is
    // the only sign of a break, and the orderly close of the last case is the proper end of a
    // whole sound.
    for (const Case& k : {Case{true, false, false, 0}, Case{true, false, true, 0},
                          Case{false, false, true, 0}, Case{false, true, false, 1}}) {
        // Set before the load starts, so the server's answer belongs to this case.
        c = k;
        SCOPED_TRACE(testing::Message()
                     << "sized " << c.sized << " whole " << c.whole << " reset " << c.reset);
        // A new recorder for each case, so the empty sound checked after a failure is not left
        // over from an earlier case.
        SoundRecorder rec;
        Log log(rec);
        int connected = -1;
        QObject::connect(&rec, &SoundRecorder::ConnectionToUrlDone, [&](int r) { connected = r; });
        ASSERT_EQ(rec.LoadSoundUrl(44100, 2, 16, "", url), 0);
        // Waits for either outcome, so a wrong one shows up at once in the check below.
        ASSERT_TRUE(waitUntil(
            [&] { return log.has("RecordingStopped 0") || log.has("RecordingStopped 1"); }));
        EXPECT_TRUE(log.has(QString("RecordingStopped %1").arg(c.stopped)))
            << log.lines.join(", ").toStdString();
        // The connection succeeds in all four cases; where the load fails, it is the reading that
        // broke off.
        EXPECT_EQ(connected, 1);
        if (c.stopped == 1) {
            EXPECT_EQ(rec.takeSound().pcm, tone);
        } else {
            // A broken connection is told apart from a damaged file, which would be InvalidFile.
            EXPECT_EQ(rec.LastErrorCode(), err::Unavailable);
            EXPECT_FALSE(log.has("FinalizationDone 0"));
            EXPECT_EQ(rec.SoundEditor.GetDuration(), 0);
        }
    }
}

// A long recording goes to a file in the temp folder as it comes in; the sound is the
// same as one held in memory, and the file goes with the control.
TEST(Recorder, LongRecordingsAreKeptInAFile) {
    TempDir dir;
    // A quarter of a second, 11025 frames, so the 1200 ms recorded below go well past it.
    SoundRecorder::setRecordSpoolFrames(44100 / 4);
    // Kept outside the block, so the path can be checked after the recorder is gone.
    std::string spool;
    {
        SoundRecorder rec;
        Log log(rec);
        int lastMs = 0;
        QObject::connect(&rec, &SoundRecorder::RecordingDuration, [&](int ms) { lastMs = ms; });
        rec.SetSessionMode(0);
        ASSERT_EQ(rec.StartRecording(44100, 2, 16, ""), 0);
        ASSERT_TRUE(waitUntil([&] { return lastMs >= 1200; }));
        ASSERT_EQ(rec.StopRecording(), 0);
        ASSERT_TRUE(waitUntil([&] { return log.has("FinalizationDone 0"); }));
        auto held = rec.takeSound();
        EXPECT_TRUE(held.pcm.empty()) << "the recording is not held in memory";
        // The recording is handed over by the path of its file, as a long loaded sound is.
        ASSERT_FALSE(held.sourcePath.empty());
        spool = held.sourcePath;
        EXPECT_EQ(framesToMs(held.frames), rec.SoundEditor.GetDuration());
        EXPECT_GE(rec.SoundEditor.GetDuration(), 1200);
        rec.ExportFormat = ExportWav;
        const auto out = dir / "r.wav";
        ASSERT_EQ(
            rec.SoundEditor.ExportRange(44100, 2, 16, 0, -1, QString::fromStdString(out.string())),
            0);
        ASSERT_TRUE(waitUntil([&] { return log.has("ExportDone 0"); }));
        const Samples body = wavBody(out);
        EXPECT_EQ(static_cast<std::int64_t>(body.size() / 2), held.frames);
        // The recorded sound is pure silence, so any other value would come from the way through
        // the file.
        EXPECT_TRUE(std::all_of(body.begin(), body.end(), [](std::int16_t v) { return v == 0; }));

        // A second recording appended to it brings the sound into memory, whole.
        log.lines.clear();
        lastMs = 0;
        // Mode 1 appends, so the new recording has to be joined to one that exists as a file.
        rec.SetSessionMode(1);
        ASSERT_EQ(rec.StartRecording(44100, 2, 16, ""), 0);
        ASSERT_TRUE(waitUntil([&] { return lastMs >= 400; }));
        ASSERT_EQ(rec.StopRecording(), 0);
        ASSERT_TRUE(waitUntil([&] { return log.has("FinalizationDone 0"); }));
        // The stop reports the second recording's whole length, rounded to a millisecond.
        EXPECT_NEAR(static_cast<double>(rec.takeSound().frames),
                    static_cast<double>(held.frames + msToFrames(lastMs)),
                    static_cast<double>(msToFrames(1) + 1));
        // The second recording lasted at least 400 ms, so a join that dropped it could not pass
        // this bound.
        EXPECT_GT(rec.SoundEditor.GetDuration(), framesToMs(held.frames) + 300);
    }
    // Restored after the recorder has gone, so the limit is back at five minutes for the
    // recordings of other tests.
    SoundRecorder::setRecordSpoolFrames(5LL * 60 * 44100);
    EXPECT_FALSE(std::filesystem::exists(spool)) << "the control removes its files";
}

}  // namespace
