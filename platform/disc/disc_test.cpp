// The engine on image drives, read back by independent tools: xorriso and 7z for data
// discs, cd-paranoia (libcdio's BIN/CUE reader) for audio discs.
#include "platform/disc/disc.h"

#include <gtest/gtest.h>

#include <map>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cstdlib>
#include <set>

#include "platform/testing/test_support.h"

namespace fs = std::filesystem;
using namespace platform::disc;
using testing_support::readFile;
using testing_support::run;
using testing_support::writeFile;

namespace {

// Collects what one engine has signalled so that a test can look at it later. The lambdas of
// listen() fill it while waitFor() pumps the event loop, on the test's own thread, so it needs no
// lock. Assigning Events{} to the same object clears it for another run and keeps the connections
// working.
struct Events {
    std::vector<int> statuses;
    std::vector<ErrorInfo> errors;
    std::vector<QString> added;
    // -1 means that no VerifyResult has come, which a result of 0 files compared could not be told
    // from.
    int verifyCompared = -1, verifyMatched = -1;
    std::vector<std::pair<int, int>> erase;
    // Only the last status counts, and it has to be one of the three a write ends with. A finished
    // run therefore keeps this true until the object is cleared, so a test that starts a second
    // write on the same engine resets its Events first.
    bool ended() const {
        return !statuses.empty() &&
               (statuses.back() == StatusCompleted || statuses.back() == StatusCancelled ||
                statuses.back() == StatusFailed);
    }
    bool eraseEnded() const {
        return !erase.empty() &&
               (erase.back().first == EraseDone || erase.back().first == EraseFailed);
    }
};

// Binds the engine's signals to one Events object by reference, so it has to be called before the
// operation starts, and ev must stay where it is while events are being delivered.
void listen(Engine& e, Events& ev) {
    QObject::connect(&e, &Engine::WriteProgress,
                     [&ev](int, int, int, int status) { ev.statuses.push_back(status); });
    QObject::connect(&e, &Engine::WriteError,
                     [&ev](const ErrorInfo& i) { ev.errors.push_back(i); });
    QObject::connect(&e, &Engine::ItemAdded, [&ev](const QString& n) { ev.added.push_back(n); });
    QObject::connect(&e, &Engine::VerifyResult, [&ev](int c, int m) {
        ev.verifyCompared = c;
        ev.verifyMatched = m;
    });
    // Keeps status and percent together in order of arrival, so a test can check that the first
    // pair is the start and the last one the end.
    QObject::connect(&e, &Engine::EraseProgress,
                     [&ev](int s, int p) { ev.erase.emplace_back(s, p); });
}

// Waits for a condition while running the event loop. The engine's signals are queued on this
// thread, so a plain sleep would never let them arrive. The condition is called repeatedly, and
// once more for the return value, so it may store a reading as a side effect but must bear being
// evaluated again after it has come true.
template <typename Done>
bool waitFor(Done done, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        // Handles what is pending, for 20 ms at most, so a flood of events cannot hold the loop
        // past its time limit for long. The short sleep after it keeps an idle wait from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    // Asks again instead of returning the loop's outcome, so a condition met just as the time ran
    // out still counts.
    return done();
}

// Gives each test its own folder and image drives named through the environment. A test calls
// drives() before it starts an engine, since the list of drives comes from that variable. Real
// drives are indexed before image drives, so these tests, which write to and erase device(0),
// belong on a machine without optical drive nodes.
class DiscEngine : public ::testing::Test {
protected:
    // A mode left in the developer's shell, such as "off", would keep the engines of these tests
    // from starting.
    void SetUp() override { unsetenv("MELLOWIN_DISC_ENGINE"); }
    void TearDown() override { unsetenv("MELLOWIN_DISC_IMAGES"); }
    void drives(const std::string& list) { setenv("MELLOWIN_DISC_IMAGES", list.c_str(), 1); }
    // A WAV of `seconds` of a tone, as ffmpeg writes it.
    fs::path tone(const std::string& name, double seconds, int hz) {
        const fs::path p = dir_ / name;
        // The sine source gives one channel, so "-ac 2" makes it stereo. With 44,100 Hz and
        // pcm_s16le this is the one layout addAudioTrack() takes: 4 bytes a frame, 176,400 bytes a
        // second.
        auto r = run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                      "sine=frequency=" + std::to_string(hz) +
                          ":sample_rate=44100:duration=" + std::to_string(seconds),
                      "-ac", "2", "-c:a", "pcm_s16le", p.string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return p;
    }
    testing_support::TempDir dir_;
};

TEST_F(DiscEngine, ImageDrivesComeFromTheEnvironmentAndTheEngineStartsAsToldTo) {
    // The first path has no "@", so it gets the default of 80 * 60 * 75 = 360,000 sectors, while
    // the second is cut to 1000. The ".cue" ending alone makes the second an audio drive.
    drives((dir_ / "disc.iso").string() + ";" + (dir_ / "music.cue").string() + "@1000");
    const auto list = listDrives();
    ASSERT_EQ(list.size(), 2u);  // this machine has no optical drive
    EXPECT_EQ(list[0].kind, DriveInfo::Kind::DataImage);
    EXPECT_EQ(list[0].capacityBlocks, kCdBlocks);
    EXPECT_EQ(list[1].kind, DriveInfo::Kind::AudioImage);
    EXPECT_EQ(list[1].capacityBlocks, 1000);
    EXPECT_EQ(list[1].name, "Audio image music.cue");

    // For each mode, what start(false) and then start(true) should return. An empty value has to
    // act like an unset one.
    struct Case {
        const char* mode;
        bool first, second;
    } cases[] = {{"", true, true}, {"retry", false, true}, {"off", false, false}};
    for (const Case& c : cases) {
        setenv("MELLOWIN_DISC_ENGINE", c.mode, 1);
        // Each try has an engine of its own, so the answer to the second does not depend on what
        // the first left behind.
        Engine a, b;
        EXPECT_EQ(a.start(false), c.first) << c.mode;
        EXPECT_EQ(b.start(true), c.second) << c.mode;
    }
    // The last mode tried was "off", which would also stop the engine started next.
    unsetenv("MELLOWIN_DISC_ENGINE");
    Engine e;
    ASSERT_TRUE(e.start(false));
    EXPECT_EQ(e.deviceCount(), 2);
    EXPECT_EQ(e.device(2), nullptr);
    auto d = e.device(0);
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->refresh());
    // The image file does not exist yet, but its folder does, which reads as a blank rewritable CD
    // with its whole capacity free. The erase capabilities checked below match that medium: CD-RW
    // yes, DVD+RW no.
    EXPECT_EQ(d->media().mediaType, CdRw);
    EXPECT_EQ(d->media().discStatus, DiscEmpty);
    EXPECT_TRUE(d->media().open);
    EXPECT_EQ(d->freeBlocks(false), kCdBlocks);
    // A burner's speeds, and "MAX" beside them.
    EXPECT_EQ(d->writeSpeeds(), (std::vector<double>{48, 24, 16, 8, 4, 2, 1}));
    EXPECT_TRUE(d->writesUnpaced());
    EXPECT_TRUE(d->capability(CapEraseCdRw));
    EXPECT_FALSE(d->capability(CapEraseDvdPlusRw));
}

TEST_F(DiscEngine, ADataDiscReadsBackWithItsNamesAndBytes) {
    const fs::path iso = dir_ / "out" / "disc.iso";
    // The folder has to exist before the drive is used: an image path in a folder that is not
    // there reads as a drive without a medium.
    fs::create_directories(iso.parent_path());
    drives(iso.string());
    std::string big(300000, '\0');
    // A changing pattern shows blocks that were swapped or shifted, which a constant fill would
    // hide. The 300,000 bytes make 146 full blocks of 2048 and 992 bytes more, so the exact length
    // of a partly filled last block is tested too.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 7919) >> 3);
    writeFile(dir_ / "a.mp3", big);
    writeFile(dir_ / "b.m4a", "second song");
    writeFile(dir_ / "c.mp3", "third");
    Engine e;
    ASSERT_TRUE(e.start(false));
    Events ev;
    listen(e, ev);
    e.dataSettings().volumeName = "Music";
    e.dataSettings().verify = true;
    e.dataFiles().prepare();
    e.dataFiles().addFile(QString::fromStdString((dir_ / "a.mp3").string()),
                          QString::fromUtf8("\\Déjà vu.mp3"));
    e.dataFiles().addFile(QString::fromStdString((dir_ / "b.m4a").string()), "\\Gravel.m4a");
    // The same name twice: the engine keeps both under distinct names.
    e.dataFiles().addFile(QString::fromStdString((dir_ / "c.mp3").string()),
                          QString::fromUtf8("\\Déjà vu.mp3"));
    ASSERT_TRUE(e.writeData(e.device(0)));
    // writeData() only starts the worker. The image may be read once the final status has arrived,
    // not when the call returns.
    ASSERT_TRUE(waitFor([&] { return ev.ended(); }));
    EXPECT_EQ(ev.statuses.back(), StatusCompleted);
    EXPECT_EQ(ev.verifyCompared, 3);
    EXPECT_EQ(ev.verifyMatched, 3);
    EXPECT_EQ(ev.added.size(), 3u);

    auto x = run({"xorriso", "-indev", iso.string(), "-find", "/", "-type", "f"});
    ASSERT_EQ(x.exitCode, 0) << x.err;
    EXPECT_NE(x.out.find("'/Déjà vu.mp3'"), std::string::npos) << x.out;
    EXPECT_NE(x.out.find("'/Déjà vu (2).mp3'"), std::string::npos) << x.out;
    EXPECT_NE(x.out.find("'/Gravel.m4a'"), std::string::npos) << x.out;
    auto z = run({"7z", "l", iso.string()});
    ASSERT_EQ(z.exitCode, 0) << z.err;
    EXPECT_NE(z.out.find("Déjà vu.mp3"), std::string::npos) << z.out;
    EXPECT_NE(z.out.find("Gravel.m4a"), std::string::npos) << z.out;
    const fs::path back = dir_ / "back";
    // xorriso copies files out of an image only when "-osirrox on" allows it, and the option has
    // to come before "-extract".
    auto ex =
        run({"xorriso", "-osirrox", "on", "-indev", iso.string(), "-extract", "/", back.string()});
    ASSERT_EQ(ex.exitCode, 0) << ex.err;
    EXPECT_EQ(readFile(back / "Déjà vu.mp3"), big);
    // The number goes to the file added later: a.mp3 keeps the plain name and c.mp3 gets "(2)".
    // Comparing bytes as well as names shows that the two were not exchanged.
    EXPECT_EQ(readFile(back / "Déjà vu (2).mp3"), "third");
    EXPECT_EQ(readFile(back / "Gravel.m4a"), "second song");

    auto d = e.device(0);
    // The device holds what its last refresh() read, so it has to read the medium again to see the
    // finished image. The same goes for the refresh() after the erase.
    d->refresh();
    EXPECT_EQ(d->media().discStatus, DiscComplete);
    EXPECT_FALSE(d->media().open);
    EXPECT_EQ(d->media().tracks, 1);
    TrackInfo t;
    ASSERT_TRUE(d->trackInfo(1, t));
    EXPECT_FALSE(t.audio);
    // The whole image is one data track, so its blocks times 2048 must give the exact file size,
    // with no odd bytes at the end.
    EXPECT_EQ(t.sizeBlocks * kDataBlockBytes, std::int64_t(fs::file_size(iso)));
    EXPECT_EQ(d->fileSystems(1), FsIso9660 | FsJoliet);
    EXPECT_FALSE(d->trackInfo(2, t));
    // Only a blank disc takes a write.
    EXPECT_FALSE(e.writeData(d));

    // Erase makes it blank again.
    ASSERT_TRUE(e.erase(d, true, d->eraseValue()));
    ASSERT_TRUE(waitFor([&] { return ev.eraseEnded(); }));
    EXPECT_EQ(ev.erase.front().first, EraseStarted);
    EXPECT_EQ(ev.erase.back().first, EraseDone);
    // Erasing an image drive deletes the file. With the folder still there, the next refresh()
    // finds a blank disc again.
    EXPECT_FALSE(fs::exists(iso));
    d->refresh();
    EXPECT_EQ(d->media().discStatus, DiscEmpty);
}

// A title long in bytes (209 characters, 272 bytes) is cut to a name the disc takes, after a
// whole character; two songs of that title stay two files, each with its number and its
// extension, as xorriso reads them back.
TEST_F(DiscEngine, TitlesLongInBytesAreCutKeepingTheirNumberAndExtension) {
    const fs::path iso = dir_ / "out" / "long.iso";
    fs::create_directories(iso.parent_path());
    drives(iso.string());
    // Builds the title from two-byte characters, so that a cut counted in bytes can fall inside
    // one.
    auto accents = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "\xC3\xA9";  // é, two bytes
        return s;
    };
    // 146 single bytes and 63 characters of two bytes: 146 + 126 = 272 bytes in 209 characters.
    const std::string title = std::string(146, 'x') + accents(63);
    ASSERT_EQ(title.size(), 272u);
    writeFile(dir_ / "one.mp3", "first");
    writeFile(dir_ / "two.mp3", "second");
    Engine e;
    ASSERT_TRUE(e.start(false));
    Events ev;
    listen(e, ev);
    e.dataFiles().prepare();
    for (const char* file : {"one.mp3", "two.mp3"})
        e.dataFiles().addFile(QString::fromStdString((dir_ / file).string()),
                              QString::fromStdString("\\" + title + ".mp3"));
    ASSERT_TRUE(e.writeData(e.device(0)));
    ASSERT_TRUE(waitFor([&] { return ev.ended(); }));
    EXPECT_EQ(ev.statuses.back(), StatusCompleted);
    const fs::path back = dir_ / "back-long";
    auto ex =
        run({"xorriso", "-osirrox", "on", "-indev", iso.string(), "-extract", "/", back.string()});
    ASSERT_EQ(ex.exitCode, 0) << ex.err;
    // Comparing the whole folder as a map also catches a file too many or one that is missing, not
    // just wrong names.
    std::map<std::string, std::string> files;
    for (const auto& f : fs::directory_iterator(back))
        files[f.path().filename().string()] = readFile(f.path());
    // 251 and 247 bytes would end inside an é: the cut goes back to the one before it.
    const std::string kept = std::string(146, 'x') + accents(52);
    // Names are held to 255 bytes. Without a number, ".mp3" leaves 251: 146 + 52 * 2 = 250 fits,
    // and one more é would need 252. With " (2)" there are 247 left: 146 + 50 * 2 = 246 fits. Both
    // finished names come to 254 bytes, because the number and the extension are set aside before
    // the title is cut.
    const std::string keptTwo = std::string(146, 'x') + accents(50);
    EXPECT_EQ(files, (std::map<std::string, std::string>{{kept + ".mp3", "first"},
                                                         {keptTwo + " (2).mp3", "second"}}));
}

// Names that are one only once cleaned or only in letter case (a disc is read as Windows
// reads Joliet), and a title that is nothing but its extension, are kept apart by the rule
// every target of the suite keeps: each song is a file of its own, with a proper name, as
// xorriso reads them back.
TEST_F(DiscEngine, NamesThatClashOnceCleanedStayApart) {
    const fs::path iso = dir_ / "out" / "names.iso";
    fs::create_directories(iso.parent_path());
    drives(iso.string());
    Engine e;
    ASSERT_TRUE(e.start(false));
    Events ev;
    listen(e, ev);
    e.dataFiles().prepare();
    // Name on the disc, then content. Only the leading backslash is taken off; a later one belongs
    // to the name and is cleaned like a slash. So "a\b" and "a/b" both become "a-b" and clash only
    // after cleaning, while "Song" and "SONG" differ in case alone.
    const std::pair<const char*, const char*> songs[] = {{"\\.mp3", "untitled"},
                                                         {"\\Song.mp3", "song"},
                                                         {"\\SONG.MP3", "shouted"},
                                                         {"\\a\\b.mp3", "backslash"},
                                                         {"\\a/b.mp3", "slash"}};
    int n = 0;
    for (const auto& [name, bytes] : songs) {
        const fs::path source = dir_ / ("s" + std::to_string(n++) + ".mp3");
        writeFile(source, bytes);
        ASSERT_TRUE(e.dataFiles().addFile(QString::fromStdString(source.string()), name));
    }
    ASSERT_TRUE(e.writeData(e.device(0)));
    ASSERT_TRUE(waitFor([&] { return ev.ended(); }));
    EXPECT_EQ(ev.statuses.back(), StatusCompleted);
    const fs::path back = dir_ / "back-names";
    auto ex =
        run({"xorriso", "-osirrox", "on", "-indev", iso.string(), "-extract", "/", back.string()});
    ASSERT_EQ(ex.exitCode, 0) << ex.err;
    std::map<std::string, std::string> files;
    for (const auto& f : fs::directory_iterator(back))
        files[f.path().filename().string()] = readFile(f.path());
    // The file added first keeps the plain name. "SONG (2).MP3" keeps its own letter case and the
    // extension of its disc name, although its source file ends in ".mp3". A name with nothing
    // before the extension gets "Title".
    EXPECT_EQ(files, (std::map<std::string, std::string>{{"Title.mp3", "untitled"},
                                                         {"Song.mp3", "song"},
                                                         {"SONG (2).MP3", "shouted"},
                                                         {"a-b.mp3", "backslash"},
                                                         {"a-b (2).mp3", "slash"}}));
}

TEST_F(DiscEngine, AnAudioDiscReadsBackByCdParanoiaAsBuilt) {
    ASSERT_TRUE(testing_support::requireProgram("cd-paranoia"));
    ASSERT_TRUE(testing_support::requireProgram("ffmpeg"));
    const fs::path cue = dir_ / "music.cue";
    drives(cue.string());
    const fs::path one = tone("one.wav", 1.5, 440);
    const fs::path two = tone("two.wav", 2.3, 660);
    // Has the RIFF and WAVE marks in their places but no format or data chunk behind them, so a
    // check of the marks alone would accept it. The refusal must not use up a number: the next
    // track added is still 1.
    writeFile(dir_ / "mono.wav", "RIFF....WAVEjunk");
    Engine e;
    ASSERT_TRUE(e.start(false));
    Events ev;
    listen(e, ev);
    EXPECT_EQ(e.addAudioTrack(QString::fromStdString((dir_ / "mono.wav").string())), 0);
    EXPECT_EQ(e.addAudioTrack(QString::fromStdString(one.string()), "One"), 1);
    EXPECT_EQ(e.addAudioTrack(QString::fromStdString(two.string()), "Two"), 2);
    // Samples times 4 bytes, rounded up to whole sectors. 1.5 s is 66,150 samples or 264,600
    // bytes, which is 112.5 sectors and so 113; 2.3 s is 101,430 samples or 405,720 bytes, 172.5
    // sectors and so 173.
    const std::int64_t s1 = (66150 * 4 + 2351) / 2352, s2 = (101430 * 4 + 2351) / 2352;
    // The 300 are two gaps of 150 sectors, 2 seconds each at 75 sectors a second, one before each
    // track: 300 + 113 + 173 = 586.
    EXPECT_EQ(e.audioImageBlocks(), 300 + s1 + s2);
    ASSERT_TRUE(e.writeAudio(e.device(0)));
    ASSERT_TRUE(waitFor([&] { return ev.ended(); }));
    ASSERT_EQ(ev.statuses.back(), StatusCompleted);

    auto q = run({"cd-paranoia", "-d", cue.string(), "-Q"});
    // cd-paranoia reports its track table on the error stream, so both outputs are searched.
    const std::string toc = q.out + q.err;
    EXPECT_NE(toc.find("  1."), std::string::npos) << toc;
    EXPECT_NE(toc.find("  2."), std::string::npos) << toc;
    EXPECT_EQ(toc.find("  3."), std::string::npos) << toc;
    auto d = e.device(0);
    d->refresh();
    ASSERT_EQ(d->media().tracks, 2);
    TrackInfo t1, t2;
    ASSERT_TRUE(d->trackInfo(1, t1));
    ASSERT_TRUE(d->trackInfo(2, t2));
    EXPECT_TRUE(t1.audio);
    EXPECT_EQ(t1.sizeBlocks, s1);
    EXPECT_EQ(t2.sizeBlocks, s2);
    // Start blocks count from the beginning of the image with the gaps included: 150 + 113 + 150 =
    // 413.
    EXPECT_EQ(t2.startBlock, 150 + s1 + 150);

    // Each track's PCM as cd-paranoia reads it equals the WAV's, padded to whole sectors.
    for (auto [n, wav] : {std::pair{1, one}, std::pair{2, two}}) {
        const fs::path raw = dir_ / ("track" + std::to_string(n) + ".raw");
        // "-Z" turns off the correcting reads, so the bytes come back as they are stored. "-r"
        // writes little-endian samples without a header, the byte order of the WAV they are
        // compared with.
        auto r =
            run({"cd-paranoia", "-Z", "-d", cue.string(), "-r", std::to_string(n), raw.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // A WAV may carry other chunks before its samples, so their place is read from the header
        // rather than assumed.
        std::int64_t offset = 0, bytes = 0;
        ASSERT_TRUE(readWavLayout(QString::fromStdString(wav.string()), &offset, &bytes));
        std::string pcm = readFile(wav).substr(size_t(offset), size_t(bytes));
        // The last sector is filled up with silence. For the first track that is 113 * 2352 -
        // 264,600 = 1,176 zero bytes.
        pcm.resize((pcm.size() + 2351) / 2352 * 2352, '\0');
        const std::string got = readFile(raw);
        EXPECT_EQ(got.size(), pcm.size()) << "track " << n;
        // Compared inside EXPECT_TRUE so that a mismatch does not print hundreds of kilobytes of
        // samples.
        EXPECT_TRUE(got == pcm) << "track " << n;
    }
}

TEST_F(DiscEngine, AFullDiscAMissingDriveAndAnAbortLeaveNoImage) {
    const fs::path small = dir_ / "small.iso";
    const fs::path absent = dir_ / "no-such-folder" / "x.iso";
    const fs::path cue = dir_ / "long.cue";
    // "@20" gives the first drive 20 * 2048 = 40,960 bytes, far below the song's 200,000. The
    // second drive's folder is never created.
    drives(small.string() + "@20;" + absent.string() + ";" + cue.string());
    std::string data(200000, 'x');
    writeFile(dir_ / "song.mp3", data);
    Engine e;
    ASSERT_TRUE(e.start(false));
    Events ev;
    listen(e, ev);
    e.dataFiles().addFile(QString::fromStdString((dir_ / "song.mp3").string()), "\\Song.mp3");

    // Full: the write is refused by a device error and a failed status.
    ASSERT_TRUE(e.writeData(e.device(0)));
    ASSERT_TRUE(waitFor([&] { return ev.ended(); }));
    // Lack of space is not told by the return value: writeData() said true, and the refusal came
    // through one error and a failed status.
    EXPECT_EQ(ev.statuses.back(), StatusFailed);
    ASSERT_EQ(ev.errors.size(), 1u);
    EXPECT_EQ(ev.errors[0].errorClass, ErrorInfo::Device);
    EXPECT_EQ(ev.errors[0].text1, "Not enough free space on the disc.");
    EXPECT_FALSE(fs::exists(small));
    // The image is built under a temporary ".part" name, so the check that nothing is left has to
    // look for that as well as for the final name.
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();

    // Missing: no medium, and the write does not start.
    auto missing = e.device(1);
    missing->refresh();
    EXPECT_EQ(missing->media().mediaType, NoMedia);
    EXPECT_EQ(missing->capacityBlocks(false), 0);
    // With no medium both calls refuse at once by returning false, so there is no event to wait
    // for.
    EXPECT_FALSE(e.writeData(missing));
    EXPECT_FALSE(e.erase(missing, true, 0));

    // Abort: the image is not left behind.
    const fs::path wav = tone("long.wav", 120, 300);
    ASSERT_EQ(e.addAudioTrack(QString::fromStdString(wav.string())), 1);
    // The failed status of the first write is still the last one recorded; without this, the next
    // wait would end before the audio write had.
    ev = Events{};
    ASSERT_TRUE(e.writeAudio(e.device(2)));
    // Called right after the start, perhaps before the worker has taken its first step, so the
    // request must hold until the worker looks at it. Two minutes of audio are about 21 MB, too
    // much to be finished by then.
    e.abort();
    ASSERT_TRUE(waitFor([&] { return ev.ended(); }));
    EXPECT_EQ(ev.statuses.back(), StatusCancelled);
    EXPECT_FALSE(fs::exists(cue));
    EXPECT_FALSE(fs::exists(dir_ / "long.bin"));
    EXPECT_FALSE(fs::exists(dir_ / ".long.bin.part"));
}

// An image drive keeps to the speed chosen, as a burner does: at 1x a 3 MB image takes
// twenty seconds, so the write is seen growing and a cancel lands in its middle however
// busy the machine is. Nothing is left of the cancelled image.
TEST_F(DiscEngine, AnImageDriveWritesAtTheChosenSpeedSoACancelLandsMidWrite) {
    const fs::path iso = dir_ / "paced.iso", cue = dir_ / "paced.cue";
    drives(iso.string() + ";" + cue.string());
    std::string song(3 * 1024 * 1024, '\0');
    for (size_t i = 0; i < song.size(); ++i) song[i] = char((i * 7919) >> 5);
    writeFile(dir_ / "song.mp3", song);
    const fs::path wav = tone("paced.wav", 18, 440);
    Engine e;
    ASSERT_TRUE(e.start(false));
    Events ev;
    listen(e, ev);
    // At 1x data goes out at 153,600 bytes a second, so 3,145,728 bytes take about 20.5 seconds.
    // The 18 seconds of audio take about 18 at 176,400 bytes a second.
    e.dataSettings().speed = 1;
    e.dataFiles().addFile(QString::fromStdString((dir_ / "song.mp3").string()), "\\Song.mp3");
    e.audioSettings().speed = 1;
    ASSERT_EQ(e.addAudioTrack(QString::fromStdString(wav.string())), 1);

    // For each kind of image: the temporary file to watch, the final file that must not appear,
    // and a size the temporary must still be below when the cancel comes. The audio drive's
    // samples go to a ".bin", not to the ".cue" the drive is named by.
    struct Case {
        const char* what;
        int device;
        fs::path part, image;
        std::uintmax_t full;
    } cases[] = {{"data", 0, dir_ / ".paced.iso.part", iso, song.size()},
                 {"audio", 1, dir_ / ".paced.bin.part", dir_ / "paced.bin",
                  std::uintmax_t(fs::file_size(wav))}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ev = Events{};
        ASSERT_TRUE(c.device == 0 ? e.writeData(e.device(0)) : e.writeAudio(e.device(1)));
        // The image is seen growing, short of its end, before the cancel.
        std::uintmax_t first = 0, later = 0;
        // The overload with an error code does not throw while the temporary file is not there
        // yet; such a reading counts as size 0.
        auto size = [&] {
            std::error_code error;
            const auto n = fs::file_size(c.part, error);
            return error ? 0 : n;
        };
        // The condition stores the size it read, and the second wait asks for a larger one, so two
        // readings prove growth. A write that ends too early also ends the wait, and the check
        // after it reports that instead of letting two minutes run out.
        ASSERT_TRUE(waitFor([&] { return (first = size()) > 0 || ev.ended(); }, 120000));
        ASSERT_TRUE(waitFor([&] { return (later = size()) > first || ev.ended(); }, 120000));
        EXPECT_FALSE(ev.ended()) << "the write ended before it was cancelled";
        EXPECT_LT(later, c.full);
        e.abort();
        ASSERT_TRUE(waitFor([&] { return ev.ended(); }, 120000));
        EXPECT_EQ(ev.statuses.back(), StatusCancelled);
        // The cancel has to land after the writing began, not while it was being prepared.
        EXPECT_NE(std::find(ev.statuses.begin(), ev.statuses.end(), StatusWriting),
                  ev.statuses.end());
        EXPECT_FALSE(fs::exists(c.image));
        EXPECT_FALSE(fs::exists(c.part));
    }
}

}  // namespace

namespace {

// Adds to the fixture a large set of equal titles, which makes the numbering of names do real work
// and keeps the building of the image busy long enough to be interrupted.
class SameTitleDisc : public DiscEngine {
protected:
    // `count` songs of one title, each file with bytes of its own, and one song whose own
    // name is one the numbering would give.
    void addSongs(Engine& e, int count) {
        e.dataFiles().prepare();
        // Added before the others, so "(3)" is already taken when the numbering gets there.
        writeFile(dir_ / "songs" / "own.mp3", "own");
        e.dataFiles().addFile(QString::fromStdString((dir_ / "songs" / "own.mp3").string()),
                              "\\Same Title (3).mp3");
        for (int i = 0; i < count; ++i) {
            const fs::path f = dir_ / "songs" / ("s" + std::to_string(i) + ".mp3");
            // A test that calls this again in the same folder reuses the files instead of writing
            // thousands of them a second time.
            if (!fs::exists(f)) writeFile(f, "song " + std::to_string(i));
            e.dataFiles().addFile(QString::fromStdString(f.string()), "\\Same Title.mp3");
        }
    }
    // The folder of the image has to exist, since it is listed here. The tests keep it apart from
    // the songs, so the listing stays short.
    void expectNoImage(const fs::path& iso) {
        EXPECT_FALSE(fs::exists(iso));
        for (const auto& entry : fs::directory_iterator(iso.parent_path()))
            EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
    }
};

TEST_F(SameTitleDisc, ThousandsOfSongsOfOneTitleKeepTheirOwnNamesAndBytes) {
    const fs::path iso = dir_ / "out" / "disc.iso";
    fs::create_directories(iso.parent_path());
    drives(iso.string());
    Engine e;
    ASSERT_TRUE(e.start(false));
    Events ev;
    listen(e, ev);
    e.dataSettings().verify = true;
    const int count = 2000;
    addSongs(e, count);
    ASSERT_TRUE(e.writeData(e.device(0)));
    ASSERT_TRUE(waitFor([&] { return ev.ended(); }, 120000));
    ASSERT_EQ(ev.statuses.back(), StatusCompleted);
    // One more than count, for the song with a name of its own.
    EXPECT_EQ(ev.verifyCompared, count + 1);
    EXPECT_EQ(ev.verifyMatched, count + 1);
    const fs::path back = dir_ / "back";
    auto ex =
        run({"xorriso", "-osirrox", "on", "-indev", iso.string(), "-extract", "/", back.string()});
    ASSERT_EQ(ex.exitCode, 0) << ex.err;
    // Names that overwrote each other would leave fewer files here even if the names checked below
    // were right.
    EXPECT_EQ(std::distance(fs::directory_iterator(back), fs::directory_iterator{}), count + 1);
    EXPECT_EQ(readFile(back / "Same Title.mp3"), "song 0");
    EXPECT_EQ(readFile(back / "Same Title (2).mp3"), "song 1");
    // The number the own name holds is passed over.
    EXPECT_EQ(readFile(back / "Same Title (3).mp3"), "own");
    EXPECT_EQ(readFile(back / "Same Title (4).mp3"), "song 2");
    // From song 2 on the number is the index plus 2, as the plain name and "(2)" went to the first
    // two and "(3)" was passed over. The last song, 1999, is therefore "(2001)", which is count +
    // 1.
    EXPECT_EQ(readFile(back / ("Same Title (" + std::to_string(count + 1) + ").mp3")),
              "song " + std::to_string(count - 1));
}

// A cancel and the end of the engine (the window closed, the program ending) stop a write
// while its image is being built, and leave no image.
TEST_F(SameTitleDisc, CancelAndCloseWhileTheImageIsBuiltLeaveNoImage) {
    const fs::path iso = dir_ / "out" / "disc.iso";
    fs::create_directories(iso.parent_path());
    drives(iso.string());
    const int count = 8000;
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "close");
        // Held by pointer so that the second round can end the engine in the middle of its write.
        auto e = std::make_unique<Engine>();
        ASSERT_TRUE(e->start(false));
        Events ev;
        listen(*e, ev);
        addSongs(*e, count);
        // Cancel as soon as the first song is told, while the build has most of them ahead.
        if (cancel) QObject::connect(e.get(), &Engine::ItemAdded, e.get(), [&e] { e->abort(); });
        ASSERT_TRUE(e->writeData(e->device(0)));
        // The first song told shows that the build is under way. In the cancel round abort() is
        // called from within this wait, by the handler of that same signal.
        ASSERT_TRUE(waitFor([&] { return !ev.added.empty() || ev.ended(); }));
        if (cancel) {
            ASSERT_TRUE(waitFor([&] { return ev.ended(); }));
            EXPECT_EQ(ev.statuses.back(), StatusCancelled);
            // Every song the build took was told before the end: it stopped partway.
            EXPECT_LT(ev.added.size(), size_t(count) + 1);
        } else {
            // An engine that went on with the write when its owner ended would leave the
            // image behind.
            e.reset();
        }
        // In the close round nothing is waited for after the reset, so by the time the engine's
        // destructor returns the write must have stopped and its temporary file must be gone.
        expectNoImage(iso);
    }
}

TEST_F(DiscEngine, ADataDiscWithNothingOnItIsRefusedAndLeavesNoImage) {
    const fs::path iso = dir_ / "out" / "disc.iso";
    fs::create_directories(iso.parent_path());
    drives(iso.string());
    Engine e;
    ASSERT_TRUE(e.start(false));
    Events ev;
    listen(e, ev);
    // First an empty list, then a list whose only source does not exist. Both start normally and
    // fail by their events, and the drive can be used again after the first failure.
    for (bool missingSource : {false, true}) {
        ev = Events{};
        e.dataFiles().prepare();
        if (missingSource)
            e.dataFiles().addFile(QString::fromStdString((dir_ / "gone.mp3").string()),
                                  "\\Gone.mp3");
        ASSERT_TRUE(e.writeData(e.device(0)));
        ASSERT_TRUE(waitFor([&] { return ev.ended(); }));
        EXPECT_EQ(ev.statuses.back(), StatusFailed);
        ASSERT_EQ(ev.errors.size(), 1u);
        // The two failures have texts of their own, and they come in the description, not in text1
        // where the full disc's device error has its text.
        EXPECT_EQ(ev.errors[0].description, missingSource
                                                ? "None of the files could be added to the disc."
                                                : "There is nothing to write to the disc.");
        EXPECT_FALSE(fs::exists(iso));
    }
}

}  // namespace
