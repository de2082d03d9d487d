// The plain copy's run on its own thread, driven without a window: what it tells is what is
// on the disc, and Cancel ends it after the song in hand.
#include "worker/export/plain_copy_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdlib>

#include "platform/fs/fs.h"
#include "platform/testing/test_support.h"
#include "worker/export/plain_copy.h"

namespace fs = std::filesystem;
using modPlainCopy::CopyRun;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

class PlainCopyRun : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("MELLOWIN_DRIVES",
               ("E:=" + (dir_ / "ipod").string() + ";D:=" + (dir_ / "pc").string()).c_str(), 1);
        platform::fs::DriveMap::reload();
        modPlainCopy::ForgetTargetFolders();
        fs::create_directories(dir_ / "pc");
        fs::create_directories(dir_ / "ipod" / "iPod_Control" / "Music" / "F00");
    }
    void TearDown() override {
        unsetenv("MELLOWIN_DRIVES");
        platform::fs::DriveMap::reload();
    }
    // Songs "Song N" in F00\SN.mp3, each holding its own number.
    std::vector<CopyRun::Song> songs(int count, int missing = 0) {
        std::vector<CopyRun::Song> out;
        for (int i = 1; i <= count; ++i) {
            const std::string name = "S" + std::to_string(i) + ".mp3";
            if (i != missing)
                writeFile(dir_ / "ipod" / "iPod_Control" / "Music" / "F00" / name,
                          "song " + std::to_string(i));
            out.push_back({i,
                           {QString("Song %1").arg(i), "Band", "Album", "Rock", "1",
                            QString::fromStdString("\\iPod_Control\\Music\\F00\\" + name)}});
        }
        return out;
    }
    // Runs to the end, answering each piece of news as the window does; `onNews` may cancel.
    CopyRun::News runAll(CopyRun& run, std::vector<CopyRun::Song> list,
                         const std::function<void(CopyRun&)>& onNews = {}) {
        CopyRun::News all;
        int told = 0;
        QObject::connect(&run, &CopyRun::news, [&] {
            ++told;
            auto n = run.take();
            all.done.insert(all.done.end(), n.done.begin(), n.done.end());
            all.inHand = n.inHand;
            all.end = n.end;
            if (onNews) onNews(run);
        });
        run.start({"D:\\out", "%a\\%t", "No Conversion", "E:"}, "D:\\", std::move(list));
        QElapsedTimer clock;
        clock.start();
        while (all.end == CopyRun::End::Running && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        told_ = told;
        return all;
    }
    testing_support::TempDir dir_;
    int told_ = 0;
};

}  // namespace

// Every song is told done once, in order, with its error when it failed; the files are the
// songs with their times; a run of many songs wakes the window far fewer times than once a
// song.
TEST_F(PlainCopyRun, TellsEachSongOnceAndWritesWhatItTells) {
    CopyRun run;
    const int count = 300;
    const auto news = runAll(run, songs(count, 7));
    ASSERT_EQ(news.end, CopyRun::End::Completed);
    ASSERT_EQ(news.done.size(), std::size_t(count));
    for (int i = 1; i <= count; ++i) {
        const auto& d = news.done[std::size_t(i - 1)];
        EXPECT_EQ(d.row, i);
        EXPECT_EQ(d.rowText, QString("Song %1").arg(i));
        const fs::path file = dir_ / "pc" / "out" / "Band" / ("Song " + std::to_string(i) + ".mp3");
        if (i == 7) {
            EXPECT_EQ(d.error, "File not found");
            EXPECT_FALSE(fs::exists(file));
            continue;
        }
        EXPECT_TRUE(d.error.isEmpty()) << d.error.toStdString();
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(readFile(file), "song " + std::to_string(i));
        struct stat a {
        }, b{};
        ::stat(
            (dir_ / "ipod" / "iPod_Control" / "Music" / "F00" / ("S" + std::to_string(i) + ".mp3"))
                .c_str(),
            &a);
        ::stat(file.c_str(), &b);
        EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);
    }
    EXPECT_EQ(news.inHand.row, count);
    EXPECT_LT(told_, count / 2);
}

// A cancel heard at the first news ends the run after the song in hand: what was told done
// is on the disc, nothing else is, and the run does not reach the end of the list.
TEST_F(PlainCopyRun, CancelEndsTheRunAfterTheSongInHand) {
    CopyRun run;
    const int count = 10000;
    const auto news = runAll(run, songs(count), [](CopyRun& r) { r.cancel(); });
    ASSERT_EQ(news.end, CopyRun::End::Cancelled);
    ASSERT_FALSE(news.done.empty());
    EXPECT_EQ(news.done.front().row, 1);
    EXPECT_LT(news.done.size(), std::size_t(count));
    std::size_t onDisc = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "pc" / "out"))
        onDisc += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(onDisc, news.done.size());
    for (const auto& d : news.done) EXPECT_TRUE(d.error.isEmpty());
}

// A drive that fills up ends the run before the song that would not fit, and says so: every
// song told done is whole on the drive, none failed half-written. The drive is larger than
// the room the run keeps asking about at every song, so the first songs go by the count of
// what the copies took. It needs a mount of its own, so it runs where the test may mount.
TEST_F(PlainCopyRun, AFullDriveEndsTheRunBeforeTheSongThatDoesNotFit) {
    const fs::path pc = dir_ / "pc";
    if (testing_support::run({"mount", "-t", "tmpfs", "-o", "size=80m", "mlw-pc", pc.string()})
            .exitCode != 0)
        GTEST_SKIP() << "no file system can be mounted here";
    struct Unmount {
        fs::path at;
        ~Unmount() {
            modPlainCopy::ForgetTargetFolders();
            EXPECT_EQ(testing_support::run({"umount", at.string()}).exitCode, 0);
        }
    } unmount{pc};
    const int count = 100;
    auto list = songs(count);
    const std::uintmax_t size = 1 << 20;
    for (int i = 1; i <= count; ++i)
        fs::resize_file(
            dir_ / "ipod" / "iPod_Control" / "Music" / "F00" / ("S" + std::to_string(i) + ".mp3"),
            size);
    CopyRun run;
    const auto news = runAll(run, std::move(list));
    EXPECT_EQ(news.end, CopyRun::End::NoSpace);
    EXPECT_GT(news.done.size(), std::size_t(60));
    EXPECT_LT(news.done.size(), std::size_t(count));
    for (const auto& d : news.done) EXPECT_TRUE(d.error.isEmpty()) << d.error.toStdString();
    std::size_t onDisc = 0;
    for (const auto& e : fs::recursive_directory_iterator(pc / "out")) {
        if (!e.is_regular_file()) continue;
        ++onDisc;
        EXPECT_EQ(e.file_size(), size) << e.path();
    }
    EXPECT_EQ(onDisc, news.done.size());
}
