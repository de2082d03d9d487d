#include "outside/ipoddb/work_file.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace ipoddb;

TEST(WorkFileText, EscapesAsGnupodAndDecodesBack) {
    struct Case {
        std::string text, escaped;
    } cases[] = {
        {"Tom & Jerry <live> \"x\"", "Tom &amp; Jerry &lt;live&gt; &quot;x&quot;"},
        {"Don't", "Don't"},
        {"Caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x8E\xB5", "Caf&#xe9; &#x65e5; &#x1f3b5;"},
        {"two\r\nlines\nhere", "two&#x0a;lines&#x0a;here"},
        {"tab\there\x01", "tabhere"},
        {"&amp;", "&amp;amp;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escapeValue(c.text), c.escaped) << c.text;
        if (c.text.find_first_of("\t\x01\r") == std::string::npos) {
            EXPECT_EQ(decodeValue(c.escaped), c.text);
        }
    }
    // Bytes that are not UTF-8 are dropped rather than written as broken text.
    EXPECT_EQ(escapeValue("a\xE9z"), "az");
    // What the suite itself writes: Windows-1252 bytes and entities it does not know.
    EXPECT_EQ(decodeValue("Caf\xE9"), "Caf\xC3\xA9");
    EXPECT_EQ(decodeValue("R&B &bogus; &#xZZ; &"), "R&B &bogus; &#xZZ; &");
    EXPECT_EQ(decodeValue("&#233;&#xE9;"), "\xC3\xA9\xC3\xA9");
}

// The layout the suite writes back: three-blank song lines, unindented playlists, a CR LF
// at the very end, and attributes in any order.
TEST(WorkFileText, ReadsTheSuitesOwnLayout) {
    const std::string text =
        "<?xml version='1.0' standalone='yes'?>\n<gnuPod>\n <files>\n"
        "   <file title=\"A &amp; B\" id=\"7\" rating=\"60\" "
        "path=\":iPod_Control:Music:F01:a.mp3\" />\n"
        "   <file id=\"9\" title=\"Caf\xE9\" />\n"
        " </files>\n\n"
        "<playlist name=\"Mine\" plid=\"12\" podcast=\"1\" >\n  <add id=\"9\" />\n  <add id=\"7\" "
        "/>\n</playlist>\n\n"
        "<smartplaylist checkrule=\"spl\" name=\"S\" plid=\"3\" >\n<spl action=\"IS\" "
        "field=\"ARTIST\" string=\"x\" />\n"
        "<splcont id=\"7\" />\n</smartplaylist>\n\n\n</gnuPod>\n\r\n";
    const WorkFile wf = parseWorkFile(text);
    ASSERT_EQ(wf.songs.size(), 2u);
    EXPECT_EQ(attributeOr(wf.songs[0].attrs, "title"), "A & B");
    EXPECT_EQ(attributeOr(wf.songs[1].attrs, "title"), "Caf\xC3\xA9");
    ASSERT_EQ(wf.playlists.size(), 2u);
    EXPECT_EQ(wf.playlists[0].ids, (std::vector<std::string>{"9", "7"}));
    EXPECT_EQ(attributeOr(wf.playlists[0].attrs, "podcast"), "1");
    EXPECT_EQ(wf.playlists[1].kind, Playlist::Kind::Smart);
    EXPECT_EQ(wf.playlists[1].rules.size(), 1u);
    EXPECT_EQ(wf.playlists[1].ids, std::vector<std::string>{"7"});

    // Written again it is gnuPod's form, and reads back the same.
    const std::string out = formatWorkFile(wf);
    EXPECT_NE(out.find("  <file id=\"7\" path=\":iPod_Control:Music:F01:a.mp3\" rating=\"60\" "
                       "title=\"A &amp; B\" />\n"),
              std::string::npos);
    EXPECT_NE(
        out.find("\n <playlist name=\"Mine\" plid=\"12\" podcast=\"1\" >\n   <add id=\"9\" />\n"),
        std::string::npos);
    const WorkFile again = parseWorkFile(out);
    EXPECT_EQ(again.songs[1].attrs, wf.songs[1].attrs);
    EXPECT_EQ(again.playlists[1].rules, wf.playlists[1].rules);
}

TEST(WorkFileText, RefusesBrokenFilesNamingTheLine) {
    const char* broken[] = {
        "",
        "<gnuPod>\n <files>\n  <file id=\"1\" />\n",
        "<gnuPod><files><file id=\"1\" title=\"open /></files></gnuPod>",
        "<gnuPod><files><file id=1 /></files></gnuPod>",
        "<gnuPod><files></playlist></gnuPod>",
        "<other></other>",
        "<gnuPod></gnuPod>trailing",
    };
    for (const char* text : broken) EXPECT_THROW(parseWorkFile(text), ParseError) << text;
    try {
        parseWorkFile(
            "<gnuPod>\n<files>\n<file id=\"1\" title=\"x\" />\n<file id=2 />\n</files></gnuPod>");
        FAIL();
    } catch (const ParseError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("line 4:", 0), 0u) << e.what();
    }
}

// Nesting as deep as a file can make it costs no stack: unclosed songs, and unknown
// elements inside a song, closed or not.
TEST(WorkFileText, ReadsDeepNestingWithoutRecursion) {
    std::string unclosed = "<gnuPod>\n<files>\n";
    for (int i = 0; i < 200000; ++i) unclosed += "<file id=\"1\">\n";
    try {
        parseWorkFile(unclosed);
        FAIL();
    } catch (const ParseError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("line 200003:", 0), 0u) << e.what();
    }
    std::string closed = "<gnuPod><files><file id=\"1\" title=\"deep\">";
    for (int i = 0; i < 200000; ++i) closed += "<x>";
    for (int i = 0; i < 200000; ++i) closed += "</x>";
    closed += "</file></files></gnuPod>";
    const WorkFile wf = parseWorkFile(closed);
    ASSERT_EQ(wf.songs.size(), 1u);
    EXPECT_EQ(attributeOr(wf.songs[0].attrs, "title"), "deep");
}

}  // namespace

namespace {

std::string readBack(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// A file written straight to the disk holds the same bytes as one written through the cache,
// whatever blocks its parts start and end on, and takes bytes written again before the wait.
TEST(WorkFileWrite, AFileWrittenStraightHoldsEveryPartWhereverItsBlocksEnd) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("straight-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    constexpr std::size_t kBlock = kStraightBlock;
    const std::size_t size = 5 * kBlock + 123;
    struct Free {
        void operator()(char* p) const { std::free(p); }
    };
    std::unique_ptr<char, Free> memory(static_cast<char*>(std::aligned_alloc(kBlock, 6 * kBlock)));
    char* bytes = memory.get();
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i * 7 % 26);
    const std::string_view all(bytes, size);
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, std::size_t>> parts;  // from, to
    } cases[] = {
        {"one part", {{0, size}}},
        {"whole blocks, then the end",
         {{0, 2 * kBlock}, {2 * kBlock, 5 * kBlock}, {5 * kBlock, size}}},
        {"a part ending inside a block, then whole blocks again",
         {{0, kBlock + 10}, {kBlock + 10, 3 * kBlock}, {3 * kBlock, size}}},
        {"a first part off a block in memory", {{1, kBlock + 1}, {kBlock + 1, size}}},
        {"empty parts between", {{0, kBlock}, {kBlock, kBlock}, {kBlock, size}}},
        {"an end on a block", {{0, kBlock}, {kBlock, 5 * kBlock}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir / "out";
        std::size_t k = 0;
        std::string want;
        for (const auto& [from, to] : c.parts) want += all.substr(from, to - from);
        want.replace(0, 4, "HEAD");
        writeFileAtomically(
            file.string(),
            [&]() -> std::optional<std::string_view> {
                if (k == c.parts.size()) return std::nullopt;
                const auto [from, to] = c.parts[k++];
                return all.substr(from, to - from);
            },
            true, {}, [](int fd) { ASSERT_EQ(::pwrite(fd, "HEAD", 4, 0), 4); }, true);
        EXPECT_EQ(readBack(file), want);
    }
    fs::remove_all(dir);
}

// A file put in place of another takes its name at once; the one it replaced is left under
// the name the new one had, for the caller to remove. Onto no file it is a rename.
TEST(WorkFileWrite, SwapIntoPlaceLeavesTheReplacedFileUnderTheNewOnesName) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("swap-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const auto put = [](const fs::path& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
    };
    const fs::path from = dir / "new", to = dir / "work";

    put(from, "new bytes");
    put(to, "old bytes");
    EXPECT_TRUE(swapIntoPlace(from.string(), to.string()));
    EXPECT_EQ(readBack(to), "new bytes");
    EXPECT_EQ(readBack(from), "old bytes");

    fs::remove(to);
    EXPECT_FALSE(swapIntoPlace(from.string(), to.string()));
    EXPECT_EQ(readBack(to), "old bytes");
    EXPECT_FALSE(fs::exists(from));

    // Nothing to put in place: an error, and the file stays.
    EXPECT_THROW(swapIntoPlace(from.string(), to.string()), std::runtime_error);
    EXPECT_EQ(readBack(to), "old bytes");

    // A folder in the way stays where it is, as a rename leaves it.
    fs::remove(to);
    fs::create_directory(to);
    put(from, "new bytes");
    EXPECT_THROW(swapIntoPlace(from.string(), to.string()), std::runtime_error);
    EXPECT_TRUE(fs::is_directory(to));
    EXPECT_EQ(readBack(from), "new bytes");

    // The file a swap left is removed at once; a folder or a name that holds nothing is not.
    EXPECT_TRUE(removeLettingGoLater(from.string()));
    EXPECT_FALSE(fs::exists(from));
    EXPECT_FALSE(removeLettingGoLater(from.string()));
    EXPECT_FALSE(removeLettingGoLater(to.string()));
    EXPECT_TRUE(fs::is_directory(to));
    fs::remove_all(dir);
}
