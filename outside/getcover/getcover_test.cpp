// The cover finder against songs made by ffmpeg: art inside the song, a picture beside it,
// the covers folder, and tags that must not name a file outside the cache.
#include "outside/getcover/getcover_tool.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <QImage>

#include <filesystem>

#include "platform/testing/test_support.h"

namespace fs = std::filesystem;
using testing_support::TempDir;

namespace {

// Makes one second of a tone with the given tags and, when art is named, that picture inside the
// song. ASSERT_EQ needs a function returning void, and a failure leaves only this helper: the
// calling test runs on.
void song(const fs::path& out, const std::string& artist, const std::string& album,
          const fs::path& art = {}) {
    std::vector<std::string> argv{"ffmpeg", "-v",    "error", "-y",
                                  "-f",     "lavfi", "-i",    "sine=frequency=330:duration=1"};
    // Input 0 is the tone and input 1 the picture; both are mapped into the song, and the picture
    // is copied without encoding, so it keeps its size.
    if (!art.empty())
        argv.insert(argv.end(), {"-i", art.string(), "-map", "0", "-map", "1", "-c:v", "copy",
                                 "-id3v2_version", "3"});
    // The output name goes last because ffmpeg applies options to the file named after them.
    argv.insert(argv.end(),
                {"-metadata", "artist=" + artist, "-metadata", "album=" + album, out.string()});
    auto r = testing_support::run(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// QImage takes the format from the file's suffix, so the same helper writes both PNG and JPEG.
void picture(const fs::path& out, QColor colour, int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    ASSERT_TRUE(img.save(QString::fromStdString(out.string())));
}

}  // namespace

// Each source's picture has a size of its own, so the size of a filed cover tells where it came
// from: 40 by 30 from inside the song, 50 by 50 from beside it, 20 by 60 from the covers folder.
TEST(GetCover, FilesCoversFromEachLocalSource) {
    ASSERT_TRUE(testing_support::requireProgram("ffmpeg"));
    TempDir dir, covers, cache;
    setenv("MELLOWIN_COVERS", covers.path().c_str(), 1);
    fs::create_directories(dir.path() / "a");
    fs::create_directories(dir.path() / "b");
    fs::create_directories(dir.path() / "c");
    picture(dir.path() / "art.png", Qt::red, 40, 30);
    // The art file lies one folder above this song, not beside it, so only the embedded copy can
    // supply the cover.
    song(dir.path() / "a" / "embedded.mp3", "Inside", "Art", dir.path() / "art.png");
    song(dir.path() / "b" / "beside.mp3", "Next", "Door");
    picture(dir.path() / "b" / "folder.jpg", Qt::green, 50, 50);
    // Folder c gets no picture, which leaves the covers folder as the source. The name there is
    // "Far - Away.jpg", while the filed cover is Far_Away.jpg.
    song(dir.path() / "c" / "folder.mp3", "Far", "Away");
    picture(covers.path() / "Far - Away.jpg", Qt::blue, 20, 60);
    // Joined like the other tags, these would give ../../x_y.jpg, a path that climbs out of the
    // cache folder.
    song(dir.path() / "c" / "escape.mp3", "../../x", "y");
    song(dir.path() / "c" / "none.mp3", "No", "Cover");

    const QString cacheFolder = QString::fromStdString(cache.path().string());
    auto q = [](const fs::path& p) { return QString::fromStdString(p.string()); };
    const auto out = getcover::fileCovers(
        {q(dir.path() / "a" / "embedded.mp3"), q(dir.path() / "b" / "beside.mp3"),
         q(dir.path() / "c" / "folder.mp3"), q(dir.path() / "c" / "escape.mp3"),
         q(dir.path() / "c" / "none.mp3"), q(dir.path() / "c" / "missing.mp3")},
        cacheFolder);
    // One result for each song, in the order given, even for a song that fails. The test stops
    // here on another count, since the indexes below reach up to 5.
    ASSERT_EQ(out.size(), 6u);
    struct Want {
        const char* file;
        QSize size;
    } want[] = {
        {"Inside_Art.jpg", {40, 30}}, {"Next_Door.jpg", {50, 50}}, {"Far_Away.jpg", {20, 60}}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i].cover, q(cache.path() / want[i].file)) << out[i].reason.toStdString();
        QImage filed(out[i].cover);
        EXPECT_EQ(filed.size(), want[i].size) << want[i].file;
    }
    EXPECT_TRUE(out[3].cover.isEmpty());
    EXPECT_EQ(out[3].reason, "artist or album cannot name a file");
    EXPECT_TRUE(out[4].cover.isEmpty());
    EXPECT_EQ(out[4].reason, "no cover found");
    // No missing.mp3 was made; it still takes its place in the results, with a reason.
    EXPECT_EQ(out[5].reason, "not a readable song");
    // Nothing but the three covers was written, anywhere near the cache.
    EXPECT_EQ(std::distance(fs::directory_iterator(cache.path()), fs::directory_iterator()), 3);
    EXPECT_FALSE(fs::exists(cache.path().parent_path() / "x_y.jpg"));

    // The program itself: exit 1 when a song got no cover, 2 without songs.
    auto r = testing_support::run(
        {std::string(MLW_BINARY_DIR) + "/bin/getcover", "--cache", (cache.path() / "cli").string(),
         (dir.path() / "b" / "beside.mp3").string(), (dir.path() / "c" / "none.mp3").string()});
    // The song without a cover decides the exit code, yet the cover found for the other one is
    // filed. The cli folder is not there before the run.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(fs::exists(cache.path() / "cli" / "Next_Door.jpg"));
    EXPECT_NE(r.err.find("no cover found"), std::string::npos);
    EXPECT_EQ(testing_support::run({std::string(MLW_BINARY_DIR) + "/bin/getcover"}).exitCode, 2);
    // The option's other form names the cache too, never a song.
    r = testing_support::run({std::string(MLW_BINARY_DIR) + "/bin/getcover",
                              "--cache=" + (cache.path() / "joined").string(),
                              (dir.path() / "b" / "beside.mp3").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(cache.path() / "joined" / "Next_Door.jpg"));
    EXPECT_EQ(
        testing_support::run({std::string(MLW_BINARY_DIR) + "/bin/getcover", "--cache="}).exitCode,
        2);
    // The environment belongs to the whole process, so a value left set would reach tests that run
    // later.
    unsetenv("MELLOWIN_COVERS");

    // No private temp folder for the cache (its name is a file here): said, not a crash.
    testing_support::TempDir taken;
    // For user id 1000 the loop makes mellowin-1000 and then mellowin-1000.1 to mellowin-1000.16,
    // 17 plain files in the places where the program could want a folder.
    const std::string name = "mellowin-" + std::to_string(::getuid());
    for (const std::string suffix : {"", ".1", ".2", ".3", ".4", ".5", ".6", ".7", ".8", ".9",
                                     ".10", ".11", ".12", ".13", ".14", ".15", ".16"})
        testing_support::writeFile(taken.path() / (name + suffix), "not a folder");
    // Without --cache the program has to find a temp folder itself; env changes TMPDIR for this
    // one run only.
    r = testing_support::run({"env", "TMPDIR=" + taken.path().string(),
                              std::string(MLW_BINARY_DIR) + "/bin/getcover",
                              (dir.path() / "b" / "beside.mp3").string()});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("getcover: No private temp folder"), std::string::npos) << r.err;
}

// The covers folder is the user's settings folder's: XDG_CONFIG_HOME when set, as every
// other file of the suite's settings.
TEST(GetCover, TheCoversFolderFollowsTheSettingsFolder) {
    ASSERT_TRUE(testing_support::requireProgram("ffmpeg"));
    TempDir dir;
    song(dir.path() / "far.mp3", "Far", "Away");
    fs::create_directories(dir.path() / "config" / "mellowin" / "covers");
    fs::create_directories(dir.path() / "home" / ".config" / "mellowin" / "covers");
    // Both folders offer a cover under the same name, 20 by 60 here and 30 by 30 under HOME, so
    // the filed size shows which folder was used.
    picture(dir.path() / "config" / "mellowin" / "covers" / "Far - Away.jpg", Qt::blue, 20, 60);
    picture(dir.path() / "home" / ".config" / "mellowin" / "covers" / "Far - Away.jpg", Qt::red, 30,
            30);
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // The text is copied because the setenv calls below may make the pointer from getenv stale;
    // afterwards the pointer serves only to tell set from unset.
    const std::string oldConfig = config ? config : "";
    // A value from outside would name another covers folder and bypass the choice tested here.
    unsetenv("MELLOWIN_COVERS");
    setenv("HOME", (dir.path() / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    auto r =
        testing_support::run({std::string(MLW_BINARY_DIR) + "/bin/getcover", "--cache",
                              (dir.path() / "cache").string(), (dir.path() / "far.mp3").string()});
    // Put back before the checks, so that the old settings return whatever their outcome.
    setenv("HOME", home.c_str(), 1);
    config ? setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(
        QImage(QString::fromStdString((dir.path() / "cache" / "Far_Away.jpg").string())).size(),
        QSize(20, 60));
}
