// Tagwell, bound by name as the programs bind it, over the real tag components.
#include <gtest/gtest.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/tags/bstr.h"
#include "platform/tags/library.h"
#include "platform/tags/names.h"
#include "platform/testing/test_support.h"
#include "tag-input/tagwell.h"

namespace fs = std::filesystem;
namespace tags = platform::tags;
using testing_support::TempDir;

namespace {

std::string fixture(const std::string& name) {
    return std::string(MLW_SOURCE_DIR) + "/audio-info/fixtures/" + name;
}

std::string windowsForm(std::string native) {
    std::replace(native.begin(), native.end(), '/', '\\');
    return "Z:" + native;
}

class Tagwell : public ::testing::Test {
protected:
    void SetUp() override {
        lib_ = tags::SharedLibrary::open(tags::kTagwellLibrary);
        ASSERT_TRUE(lib_.loaded());
        info_ = reinterpret_cast<tagwell::GetFileInfoFn>(lib_.symbol("GetFileInfo"));
        usable_ = reinterpret_cast<tagwell::IsDLLUsableFn>(lib_.symbol("IsDLLUsable"));
        ASSERT_NE(info_, nullptr);
        ASSERT_NE(usable_, nullptr);
    }

    // Asks as the wrapper does: the name padded with NULs, the answer as a byte string,
    // which must match what was left in the buffer.
    std::string ask(const std::string& path, const std::string& field) {
        char buffer[tagwell::kFieldBufferSize] = {};
        std::memcpy(buffer, field.data(), field.size());
        tags::Bstr answer = info_(path.c_str(), buffer);
        std::string result(tags::bstrBytes(answer));
        tags::bstrFree(answer);
        EXPECT_EQ(result, std::string(buffer)) << "buffer and answer differ";
        return result;
    }

    tags::SharedLibrary lib_;
    tagwell::GetFileInfoFn info_ = nullptr;
    tagwell::IsDLLUsableFn usable_ = nullptr;
};

void setMp4Title(const fs::path& file, const std::string& title) {
    TagLib::MP4::File f(file.c_str());
    ASSERT_TRUE(f.isValid());
    f.tag()->setTitle(TagLib::String(title, TagLib::String::UTF8));
    ASSERT_TRUE(f.save());
}

}  // namespace

TEST_F(Tagwell, RoutesByExtensionAnywhereInThePath) {
    TempDir dir;
    fs::create_directories(dir / "old.mp3 files");
    fs::copy_file(fixture("ffmpeg-v23.mp3"), dir / "Song.MP3");
    fs::copy_file(fixture("tone.wav"), dir / "old.mp3 files" / "a.wav");
    fs::copy_file(fixture("ffmpeg.m4a"), dir / "both.mp3.m4a");
    const std::string upper = (dir / "Song.MP3").string();
    const std::string m4a = fixture("ffmpeg.m4a");
    struct Case {
        std::string path, field, answer;
    } cases[] = {
        {fixture("ffmpeg-v23.mp3"), "Title", "Tone Twentythree"},
        {fixture("ffmpeg-v23.mp3"), "Artist", "Motörhead"},
        {fixture("ffmpeg-v23.mp3"), "Track", "3/12"},
        {fixture("ffmpeg-v23.mp3"), "Bitrate", "0"},
        {fixture("ffmpeg-v24.mp3"), "Title", "東京"},
        {fixture("kid3.mp3"), "Comment", ""},  // the plug-in knows the name, has no value
        {upper, "Title", "Tone Twentythree"},
        // The MP3 route wins; the plug-in cannot read the MP4 file: empty answers.
        {(dir / "both.mp3.m4a").string(), "Title", ""},
        {(dir / "old.mp3 files" / "a.wav").string(), "Title", ""},
        {m4a, "Title", "Em Four A"},
        {m4a, "Artist", "Aac Artist"},
        {m4a, "Album", "Aac Album"},
        {m4a, "Genre", "Pop"},
        {m4a, "Track", "9"},
        {m4a, "Bitrate", "0"},
        {m4a, "Length", "1000"},
        {m4a, "Year", "Year"},
        {m4a, "Comment", "Comment"},
        {m4a, "title", "title"},  // names are case-sensitive
        {fixture("untitled.m4a"), "Title", "Title"},
        {fixture("untitled.m4a"), "Track", "0"},
        {fixture("untitled.m4a"), "Artist", "No Title Artist"},
        {fixture("no-such.m4a"), "Title", "Title"},
        {fixture("no-such.m4a"), "Track", "0"},
        {fixture("no-such.m4a"), "Length", "Length"},
        {fixture("tone.wav"), "Title", "Title"},
        // The suite's own Windows form of the same files, through the drive map (Z: is /).
        {windowsForm(fixture("ffmpeg-v23.mp3")), "Title", "Tone Twentythree"},
        {windowsForm(m4a), "Title", "Em Four A"},
        {fixture("ffmpeg.aac"), "Bitrate", "Bitrate"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(c.path, c.field), c.answer) << c.path << " " << c.field;
    EXPECT_EQ(usable_(), 1);
}

TEST_F(Tagwell, OpenMp4FileFollowsTheExactPathAndChangesOnDisk) {
    TempDir dir;
    fs::copy_file(fixture("ffmpeg.m4a"), dir / "a.m4a");
    fs::copy_file(fixture("ffmpeg.m4a"), dir / "A.m4a");
    setMp4Title(dir / "A.m4a", "Upper Case");
    const std::string lower = (dir / "a.m4a").string(), upper = (dir / "A.m4a").string();
    EXPECT_EQ(ask(lower, "Title"), "Em Four A");
    EXPECT_EQ(ask(fixture("ffmpeg-v23.mp3"), "Title"), "Tone Twentythree");
    EXPECT_EQ(ask(upper, "Title"), "Upper Case");
    EXPECT_EQ(ask(lower, "Title"), "Em Four A");
    // Rewritten after it was opened: read afresh.
    setMp4Title(dir / "a.m4a", "Retagged Later");
    EXPECT_EQ(ask(lower, "Title"), "Retagged Later");
}

// The library and each tag component keep a drive map of their own: a drive letter mapped
// anew (an iPod of another folder in the same run) reaches all of them, not only the
// program's own map.
TEST_F(Tagwell, ADriveMappedAnewIsReadWhereItNowLies) {
    TempDir first, second;
    fs::copy_file(fixture("ffmpeg-v23.mp3"), first / "song.mp3");
    fs::copy_file(fixture("ffmpeg-v24.mp3"), second / "song.mp3");
    fs::copy_file(fixture("ffmpeg.m4a"), first / "song.m4a");
    fs::copy_file(fixture("ffmpeg.m4a"), second / "song.m4a");
    setMp4Title(second / "song.m4a", "Second Drive");
    for (const char* name : {"song.mp3", "song.m4a"}) {
        SCOPED_TRACE(name);
        const std::string there = ask(windowsForm((second / name).string()), "Title");
        ASSERT_NE(ask(windowsForm((first / name).string()), "Title"), there);
        setenv("MELLOWIN_DRIVES", ("E:=" + first.path().string()).c_str(), 1);
        EXPECT_EQ(ask(std::string("E:\\") + name, "Title"),
                  ask(windowsForm((first / name).string()), "Title"));
        setenv("MELLOWIN_DRIVES", ("E:=" + second.path().string()).c_str(), 1);
        EXPECT_EQ(ask(std::string("E:\\") + name, "Title"), there);
    }
    unsetenv("MELLOWIN_DRIVES");
}

TEST_F(Tagwell, LongValuesAreCutToTheBufferOnACharacterBoundary) {
    TempDir dir;
    fs::copy_file(fixture("ffmpeg.m4a"), dir / "long.m4a");
    std::string title;
    for (int i = 0; i < 60; ++i) title += "東";  // 180 bytes
    setMp4Title(dir / "long.m4a", title);
    const std::string answer = ask((dir / "long.m4a").string(), "Title");
    EXPECT_EQ(answer.size(), 150u);
    EXPECT_EQ(answer, title.substr(0, 150));
    // A field name filling the whole buffer is still read as a name.
    const std::string longName(150, 'X');
    EXPECT_EQ(ask(fixture("ffmpeg.m4a"), longName), longName);
}

TEST_F(Tagwell, LengthsBeyond32BitTimeUnitsKeepTheirValue) {
    // A movie header whose duration is near 2^32 units of a millisecond: 49 days.
    TempDir dir;
    const fs::path file = dir / "long.m4b";
    fs::copy_file(fixture("ffmpeg.m4a"), file);
    std::string bytes = testing_support::readFile(file);
    const auto mvhd = bytes.find("mvhd");
    ASSERT_NE(mvhd, std::string::npos);
    ASSERT_EQ(bytes[mvhd + 4], 0);  // version 0: 32-bit times
    const unsigned char patch[] = {0, 0, 0x03, 0xE8, 0xFF, 0xFF, 0xFF, 0xF0};  // scale, duration
    std::memcpy(bytes.data() + mvhd + 4 + 4 + 8, patch, sizeof patch);
    testing_support::writeFile(file, bytes);
    EXPECT_EQ(ask(file.string(), "Length"), "4294967000");
}

TEST(TagwellAlone, EchoesEveryFieldWithoutItsComponents) {
    // A program folder holding Tagwell but neither tag component.
    TempDir dir;
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "lib");
    const fs::path build(MLW_BINARY_DIR);
    fs::copy_file(build / "tests" / "tagwell_probe", dir / "bin" / "tagwell_probe");
    fs::copy_file(build / "lib" / tags::kTagwellLibrary, dir / "lib" / tags::kTagwellLibrary);
    auto result = testing_support::run(
        {(dir / "bin" / "tagwell_probe").string(), fixture("ffmpeg-v23.mp3"), "Title", "Bitrate"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "usable=0\nTitle\nBitrate\n");
    result = testing_support::run({(dir / "bin" / "tagwell_probe").string(), fixture("ffmpeg.m4a"),
                                   "Title", "Track", "Length"});
    EXPECT_EQ(result.out, "usable=0\nTitle\nTrack\nLength\n");
}
