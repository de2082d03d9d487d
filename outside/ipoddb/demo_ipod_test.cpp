// The demo iPod (its small variant) as libgpod and gnupod-tools see it.
#include <gtest/gtest.h>

#include <set>

#include "outside/ipoddb/ipod_db.h"
#include "outside/ipoddb/ipod_fixture.h"
#include "platform/testing/test_support.h"

namespace {

using namespace ipodtest;
using ipoddb::attributeOr;

// Runs the demo script to build a small iPod in a temporary folder, then reads its database twice,
// through readITunesDB and through tunes2pod. Both results go through one loop against the same
// fixed songs, files and playlists, so the readers agree by each meeting those values, not by
// being compared directly.
TEST(DemoIpod, SmallVariantIsARealIpodBothReadersAgreeOn) {
    ASSERT_TRUE(havePeers())
        << "ffmpeg or gnupod-tools missing (scripts/install-deps installs them)";
    testing_support::TempDir dir;
    useDrive(dir / "unused", dir / "tmp");
    const auto r = testing_support::run(
        {MLW_SOURCE_DIR "/scripts/make-demo-ipod", "--small", (dir / "ipod").string()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

    const ipoddb::WorkFile ours = ipoddb::readITunesDB((dir / "ipod").string());
    const ipoddb::WorkFile peer = tunes2pod(dir / "ipod");
    for (const ipoddb::WorkFile* wf : {&ours, &peer}) {
        SCOPED_TRACE(wf == &ours ? "libgpod" : "tunes2pod");
        ASSERT_EQ(wf->songs.size(), 5u);
        std::set<std::string> titles, kinds;
        for (const auto& s : wf->songs) {
            titles.insert(attributeOr(s.attrs, "title"));
            const std::string path = attributeOr(s.attrs, "path");
            kinds.insert(path.substr(path.rfind('.')));
            // The leading colon becomes the slash after "ipod": ":a:b.mp3" turns into "/a/b.mp3"
            // and is looked for at ipod/a/b.mp3.
            std::string native = path;
            std::replace(native.begin(), native.end(), ':', '/');
            EXPECT_TRUE(std::filesystem::exists(dir / ("ipod" + native))) << path;
            EXPECT_GT(std::stoi(attributeOr(s.attrs, "time")), 500);
        }
        // "Déjà vu" as UTF-8 bytes: accents must survive both readers.
        EXPECT_TRUE(titles.count("D\xC3\xA9j\xC3\xA0 vu"));
        EXPECT_EQ(kinds, (std::set<std::string>{".mp3", ".m4a"}));
        std::map<std::string, std::size_t> lists;
        // The kind is part of the key, so a smart list read as an ordinary one fails the
        // comparison below, as does an extra or missing name.
        for (const auto& pl : wf->playlists)
            lists[attributeOr(pl.attrs, "name") +
                  (pl.kind == ipoddb::Playlist::Kind::Smart ? " (smart)" : "") +
                  (attributeOr(pl.attrs, "podcast") == "1" ? " (podcast)" : "")] = pl.ids.size();
        EXPECT_EQ(lists, (std::map<std::string, std::size_t>{{"All that Jazz (smart)", 2},
                                                             {"Demo Talks (podcast)", 1},
                                                             {"Evening & Night", 2},
                                                             {"Road Trip", 2}}));
    }
}

}  // namespace
