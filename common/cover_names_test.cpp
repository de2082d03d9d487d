// The cover cache's names: what the song player and the cover finder file covers under.
#include "common/cover_names.h"

#include <gtest/gtest.h>

using namespace player;

TEST(CoverCache, NamesStayInsideTheFolder) {
    const QString temp = "/tmp/mellowin-1";
    EXPECT_EQ(coverCachePath(temp, "AC:DC", "Live: 1991"),
              "/tmp/mellowin-1/Mlw_img/ACDC_Live 1991.jpg");
    EXPECT_EQ(coverCacheFileName(" Band ", "Album"), " Band _Album.jpg");  // nothing trimmed
    // Names that cannot stand in a file name give no cache file, so no tag reaches out.
    for (const char* bad : {"../../etc/passwd", "a/b", "a\\b", "a*", "a?", "a\"", "a<", "a>", "a|",
                            "line\nbreak", "tab\t", "\x7f"}) {
        EXPECT_FALSE(coverCacheFileName(bad, "Album")) << bad;
        EXPECT_FALSE(coverCacheFileName("Artist", bad)) << bad;
        EXPECT_TRUE(coverCachePath(temp, bad, "Album").isEmpty()) << bad;
    }
    // ".." without a separator is only part of one name.
    EXPECT_EQ(coverCachePath(temp, "..", ".."), "/tmp/mellowin-1/Mlw_img/.._...jpg");
    EXPECT_FALSE(coverCacheFileName(QString(300, 'a'), "b"));
}
