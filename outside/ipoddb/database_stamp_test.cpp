#include "outside/ipoddb/database_stamp.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "outside/ipoddb/record_patch.h"
#include "platform/testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::writeFile;

// What another program may do to the database between the read and the rename: each is
// seen without the file being read again; what leaves the file alone is not.
TEST(DatabaseWatch, SeesEveryChangeToTheFileAndNoneElsewhere) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& file)> act;
        bool untouched;
    };
    const Case cases[] = {
        {"nothing", [](const fs::path&) {}, true},
        {"a file beside it written and renamed away",
         [](const fs::path& f) {
             writeFile(f.string() + ".partial", "other");
             fs::rename(f.string() + ".partial", f.parent_path() / "iTunesDB.other");
         },
         true},
        {"the same bytes written again", [](const fs::path& f) { writeFile(f, "database"); },
         false},
        {"another file renamed over it",
         [](const fs::path& f) {
             writeFile(f.string() + ".new", "database");
             fs::rename(f.string() + ".new", f);
         },
         false},
        {"removed", [](const fs::path& f) { fs::remove(f); }, false},
        {"its name in other capitals, as FAT knows it",
         [](const fs::path& f) { writeFile(f.parent_path() / "ITUNESDB", "x"); }, false},
        {"its times set",
         [](const fs::path& f) {
             fs::last_write_time(f, fs::last_write_time(f) - std::chrono::hours(1));
         },
         false},
        {"its mode changed", [](const fs::path& f) { fs::permissions(f, fs::perms::owner_read); },
         false},
        {"its folder moved away",
         [](const fs::path& f) { fs::rename(f.parent_path(), f.parent_path().string() + "-gone"); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path file = dir / "iTunes/iTunesDB";
        fs::create_directories(file.parent_path());
        writeFile(file, "database");
        ipoddb::DatabaseWatch watch(file.string());
        c.act(file);
        EXPECT_EQ(watch.untouched(), c.untouched);
        // What was seen once stays seen.
        EXPECT_EQ(watch.untouched(), c.untouched);
    }
    // A folder that cannot be watched tells nothing.
    EXPECT_FALSE(ipoddb::DatabaseWatch("/nonexistent-folder/iTunesDB").untouched());
}

// The stamp made block by block while reading is the stamp of the whole.
TEST(DatabaseWatch, StreamedStampIsTheStampOfTheWhole) {
    std::string bytes(300000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 % 251);
    ipoddb::StreamedStamp stamp;
    for (std::size_t at = 0; at < bytes.size(); at += 65537)
        stamp.add(std::string_view(bytes).substr(at, 65537));
    EXPECT_EQ(stamp.text(), ipoddb::databaseStampOfBytes(bytes));
    EXPECT_NE(stamp.text(), ipoddb::databaseStampOfBytes(bytes.substr(1)));
    // The stamp a writer of another build made stays the same: the size and XXH3's 128 bits,
    // however the hash is computed here.
    const XXH128_hash_t sum = XXH3_128bits(bytes.data(), bytes.size());
    char text[64];
    std::snprintf(text, sizeof text, "%zu:%016llx%016llx", bytes.size(),
                  static_cast<unsigned long long>(sum.high64),
                  static_cast<unsigned long long>(sum.low64));
    EXPECT_EQ(stamp.text(), text);
}

// A file read block by block with its stamp made meanwhile: the bytes and the stamp are the
// file's whole, at any size around a block's; a file that ends short of it is no read.
TEST(DatabaseWatch, AFileReadWithItsStampHoldsTheFileAndItsStamp) {
    TempDir dir;
    const fs::path file = dir / "iTunesDB";
    const std::size_t block = ipoddb::kStampBlock;
    for (const std::size_t size : {std::size_t(1), block - 1, block, 3 * block + 17}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = char(i * 31 % 253);
        writeFile(file, bytes);
        for (const std::size_t asked : {size, size + 1}) {
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            std::string into(asked, 'x');
            ipoddb::StreamedStamp stamp;
            const bool read = ipoddb::readStamped(fd, into, &stamp);
            ::close(fd);
            EXPECT_EQ(read, asked == size);
            if (asked != size) continue;
            EXPECT_EQ(into, bytes);
            EXPECT_EQ(stamp.text(), ipoddb::databaseStampOf(file.string()));
        }
    }
}

// A text of a song's record compared with a line's value where it lies, as libgpod would
// read it: equal exactly when its decoding is equal.
TEST(RecordText, HoldsTextOnlyWhenItReadsAsTheValue) {
    auto utf16 = [](std::u16string s) {
        std::string out;
        for (char16_t c : s) out += char(c & 0xFF), out += char(c >> 8);
        return out;
    };
    struct Case {
        std::string raw;
        bool isUtf16;
        std::string value;
        bool holds;
    };
    const Case cases[] = {
        {utf16(u"Blue"), true, "Blue", true},
        {utf16(u"Blue"), true, "Blu", false},
        {utf16(u"Blu"), true, "Blue", false},
        {utf16(u"Blue"), true, "Blux", false},
        {utf16(u""), true, "", true},
        {utf16(u"Caf\u00e9 \u65e5 \U0001F3B5"), true, "Caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x8E\xB5",
         true},
        {utf16(u"Caf\u00e9"), true, "Cafe", false},
        // A lone half of a pair reads as U+FFFD; the value that is not UTF-8 never matches.
        {utf16(u"a") + std::string("\x00\xD8", 2), true, "a\xEF\xBF\xBD", true},
        {utf16(u"a") + std::string("\x00\xD8", 2), true, "a\xED\xA0\x80", false},
        // An odd byte at the end is no unit and is not read.
        {utf16(u"ab") + "x", true, "ab", true},
        // libgpod holds a text up to its first nul.
        {utf16(u"ab") + std::string("\0\0c\0", 4), true, "ab", true},
        {"Blue", false, "Blue", true},
        {"Blue", false, "Blues", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const ipoddb::RecordText text{1, c.raw, c.isUtf16};
        EXPECT_EQ(ipoddb::holdsText(text, c.value), c.holds);
        EXPECT_EQ(std::string(ipoddb::textUtf8(text).c_str()) == c.value, c.holds);
    }
}

}  // namespace
