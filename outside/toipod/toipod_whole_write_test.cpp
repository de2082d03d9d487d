// toipod's whole write of the work file, judged by gnuPod's reader and libgpod.
#include "outside/toipod/toipod_test_support.h"

namespace {

using namespace toipodtest;

TEST_F(ToipodTest, EditedWorkFileSurvivesTheRoundTripThroughBothReaders) {
    PeerIpod layout;
    layout.groups.push_back(
        {"Old list",
         {Tone{"one.mp3", {{"title", "One"}, {"artist", "Ann"}}, 1.0},
          Tone{"two.m4a", {{"title", "Two"}, {"artist", "Bj\xC3\xB6rk"}}, 1.0}}});
    layout.groups.push_back(
        {"Kept", {Tone{"three.mp3", {{"title", "Three"}, {"artist", "Cid"}}, 1.0}}});
    layout.podcastFiles = {"ep1.mp3"};
    layout.extraBlock =
        "\n <smartplaylist checkrule=\"spl\" limititem=\"song\" limitsort=\"random\" "
        "limitval=\"25\" "
        "liveupdate=\"1\" matchany=\"0\" moselected=\"\" name=\"Loved\" plid=\"99\" >\n"
        "   <spl action=\"gt\" field=\"rating\" string=\"60:60\" />\n"
        "   <spl action=\"CONTAINS\" field=\"ARTIST\" string=\"Bj&#xf6;rk\" />\n"
        " </smartplaylist>\n";
    buildGnupodIpod(dir / "ipod", dir / "src", layout);
    ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);

    ipoddb::WorkFile wf = ipoddb::parseWorkFile(readAll(workFile()));
    ASSERT_EQ(wf.songs.size(), 4u);
    ipoddb::setAttribute(wf.songs[0].attrs, "title", "Caf\xC3\xA9 & <Bar> \"quoted\"");
    ipoddb::setAttribute(wf.songs[1].attrs, "rating", "80");
    // Part stars, as the suite's writer leaves them in the line, come back in hundredths.
    ipoddb::setAttribute(wf.songs[2].attrs, "rating", "3.5");
    std::erase_if(wf.playlists,
                  [](const auto& pl) { return attributeOr(pl.attrs, "name") == "Old list"; });
    ipoddb::Playlist fresh;
    fresh.attrs = {{"name", "Fresh & new"}, {"plid", "777"}};
    fresh.ids = {attributeOr(wf.songs[2].attrs, "id"), attributeOr(wf.songs[0].attrs, "id")};
    wf.playlists.push_back(fresh);
    testing_support::writeFile(workFile(), ipoddb::formatWorkFile(wf));

    const auto r = run({tool("toipod"), "-m=E:", "-n=\"My iPod\""});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const ipoddb::WorkFile peer = tunes2pod(dir / "ipod");
    ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
    const ipoddb::WorkFile back = ipoddb::parseWorkFile(readAll(workFile()));
    for (const ipoddb::WorkFile* got : {&peer, &back}) {
        SCOPED_TRACE(got == &peer ? "tunes2pod" : "topc");
        ASSERT_EQ(got->songs.size(), wf.songs.size());
        for (std::size_t i = 0; i < wf.songs.size(); ++i) {
            std::map<std::string, std::string> want(wf.songs[i].attrs.begin(),
                                                    wf.songs[i].attrs.end());
            std::map<std::string, std::string> have(got->songs[i].attrs.begin(),
                                                    got->songs[i].attrs.end());
            if (i == 2) want["rating"] = "70";
            for (auto* m : {&want, &have}) {
                m->erase("id");  // the writer numbers songs anew
                m->erase("dbid_2");
            }
            EXPECT_EQ(have, want) << "song " << i;
        }
        EXPECT_EQ(findList(*got, "Old list"), nullptr);
        const auto* f = findList(*got, "Fresh & new");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(memberTitles(*got, *f),
                  (std::vector<std::string>{"Three", "Caf\xC3\xA9 & <Bar> \"quoted\""}));
        const auto* kept = findList(*got, "Kept");
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(memberTitles(*got, *kept), std::vector<std::string>{"Three"});
        const auto* talks = findList(*got, "Talks");
        ASSERT_NE(talks, nullptr);
        EXPECT_EQ(attributeOr(talks->attrs, "podcast"), "1");
        const auto* loved = findList(*got, "Loved");
        ASSERT_NE(loved, nullptr);
        EXPECT_EQ(loved->kind, ipoddb::Playlist::Kind::Smart);
        ASSERT_EQ(loved->rules.size(), 2u);
        EXPECT_EQ(attributeOr(loved->rules[0], "action"), "gt");
        EXPECT_EQ(attributeOr(loved->rules[0], "string"), "60:60");
        EXPECT_EQ(attributeOr(loved->rules[1], "string"), "Bj\xC3\xB6rk");
        EXPECT_EQ(attributeOr(loved->attrs, "liveupdate"), "1");
        EXPECT_EQ(attributeOr(loved->attrs, "limitval"), "25");
    }
}

TEST_F(ToipodTest, RefusesAWorkFileThatDoesNotParseAndLeavesTheIpodAlone) {
    buildGnupodIpod(dir / "ipod", dir / "src",
                    PeerIpod{{{"", {Tone{"a.mp3", {{"title", "A"}}, 1.0}}}}, {}, {}, {}});
    ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
    const std::string good = readAll(workFile());
    const std::string before = readAll(db());
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"cut off", good.substr(0, good.size() / 2)},
        {"without its end", good.substr(0, good.rfind("</gnuPod>"))},
        {"not XML", "hello, this is no work file\n"},
        {"unclosed value", "<gnuPod><files><file title=\"oops /></files></gnuPod>"},
        {"mismatched", "<gnuPod><files></playlist></gnuPod>"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        testing_support::writeFile(workFile(), c.text);
        const auto r = run({tool("toipod"), "-m=E:", "-n=x"});
        EXPECT_EQ(r.exitCode, 3) << c.what;
        EXPECT_NE(r.err.find("does not parse"), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(readAll(db()), before) << c.what;
    }
    // Songs that are never closed nest 60,000 deep: refused by line, as any broken file.
    std::string deep = "<?xml version='1.0' standalone='yes'?>\n<gnuPod>\n <files>\n";
    for (int i = 0; i < 60000; ++i) deep += "  <file id=\"1\" title=\"x\">\n";
    testing_support::writeFile(workFile(), deep);
    auto r = run({tool("toipod"), "-m=E:", "-n=x"});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("line 60004"), std::string::npos) << r.err;
    EXPECT_EQ(readAll(db()), before);

    fs::remove(workFile());
    r = run({tool("toipod"), "-m=E:", "-n=x"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(readAll(db()), before);
}

// Smart playlist rules keep their values, those libgpod cannot write as given too, or the
// user hears of the one that cannot be kept.
TEST_F(ToipodTest, SmartRulesAreKeptOrReported) {
    PeerIpod layout;
    layout.groups.push_back({"", {Tone{"a.mp3", {{"title", "A"}, {"date", "1995"}}, 1.0}}});
    // Actions libgpod does not know, and a yes/no field libgpod writes without its value.
    layout.extraBlock =
        "\n <smartplaylist checkrule=\"spl\" limititem=\"song\" limitsort=\"random\" "
        "limitval=\"0\" liveupdate=\"1\" matchany=\"0\" moselected=\"\" name=\"Rules\" "
        "plid=\"55\" >\n"
        "   <spl action=\"gtoreq\" field=\"year\" string=\"1990:1990\" />\n"
        "   <spl action=\"ltoreq\" field=\"rating\" string=\"60:60\" />\n"
        "   <spl action=\"binaryis\" field=\"compilation\" string=\"1:1\" />\n"
        " </smartplaylist>\n";
    buildGnupodIpod(dir / "ipod", dir / "src", layout);
    ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
    const std::string text = readAll(workFile());
    ASSERT_NE(text.find("string=\"1:1\""), std::string::npos);

    auto r = run({tool("toipod"), "-m=E:", "-n=x"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // libgpod's own complaints reach the user as the tool's warnings, not as assertions.
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            EXPECT_EQ(line.rfind("toipod: ", 0), 0u) << line;
        }
    }
    ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
    const ipoddb::WorkFile ours = ipoddb::parseWorkFile(readAll(workFile()));
    const ipoddb::WorkFile peer = tunes2pod(dir / "ipod");
    for (const ipoddb::WorkFile* wf : {&ours, &peer}) {
        SCOPED_TRACE(wf == &ours ? "topc" : "tunes2pod");
        const auto* rules = findList(*wf, "Rules");
        ASSERT_NE(rules, nullptr);
        std::vector<std::string> got;
        for (const auto& rule : rules->rules)
            got.push_back(attributeOr(rule, "field") + " " + attributeOr(rule, "action") + " " +
                          attributeOr(rule, "string"));
        EXPECT_EQ(got, (std::vector<std::string>{"year gtoreq 1990:1990", "rating ltoreq 60:60",
                                                 "compilation binaryis 1:1"}));
    }

    // A signed database cannot be mended after libgpod signed it: the user hears of the
    // rule, and the exit code says the iPod holds other than the work file asked.
    testing_support::writeFile(dir / "ipod/iPod_Control/Device/SysInfo", "ModelNumStr: xB029\n");
    testing_support::writeFile(workFile(), text);
    r = run({tool("toipod"), "-m=E:", "-n=x", "--fwguid=000A27001A2B3C4D"});
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_NE(r.err.find("not kept: smart playlist 'Rules': the rule compilation binaryis 1:1"),
              std::string::npos)
        << r.err;
}

// Newer iPods only take a signed database; the GUID is what libgpod signs it with.
TEST_F(ToipodTest, SignsTheDatabaseWithTheFirewireGuid) {
    buildGnupodIpod(dir / "ipod", dir / "src",
                    PeerIpod{{{"", {Tone{"a.mp3", {{"title", "A"}}, 1.0}}}}, {}, {}, {}});
    testing_support::writeFile(dir / "ipod/iPod_Control/Device/SysInfo", "ModelNumStr: xB029\n");
    ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
    const std::string before = readAll(db());

    auto r = run({tool("toipod"), "-m=E:", "-n=x"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("firewire"), std::string::npos) << r.err;
    EXPECT_EQ(readAll(db()), before);

    r = run({tool("toipod"), "-m=E:", "-n=x", "--fwguid=000A27001A2B3C4D"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string signedDb = readAll(db());
    ASSERT_GT(signedDb.size(), 0x6Cu);
    EXPECT_NE(signedDb.substr(0x58, 20), std::string(20, '\0'));
    EXPECT_EQ(ipoddb::readITunesDB((dir / "ipod").string()).songs.size(), 1u);
}

// Every later write-back signs the database again, with the GUID the first one left in
// SysInfo, also when the write is not given it.
TEST_F(ToipodTest, ASignedDatabaseStaysSignedAfterTheNextWrite) {
    buildGnupodIpod(
        dir / "ipod", dir / "src",
        PeerIpod{
            {{"Mix", {Tone{"a.mp3", {{"title", "A"}}, 1.0}, Tone{"b.mp3", {{"title", "B"}}, 1.0}}}},
            {},
            {},
            {}});
    testing_support::writeFile(dir / "ipod/iPod_Control/Device/SysInfo", "ModelNumStr: xB029\n");
    ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
    auto r = run({tool("toipod"), "-m=E:", "-n=x", "--fwguid=000A27001A2B3C4D"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string first = readAll(db()).substr(0x58, 20);
    ASSERT_NE(first, std::string(20, '\0'));

    // An edit, written back the way a close does when no GUID is at hand.
    ipoddb::WorkFile wf = ipoddb::parseWorkFile(readAll(workFile()));
    ASSERT_EQ(wf.songs.size(), 2u);
    for (auto& [name, value] : wf.songs[0].attrs)
        if (name == "title") value = "A, renamed";
    testing_support::writeFile(workFile(), ipoddb::formatWorkFile(wf));
    r = run({tool("toipod"), "-m=E:", "-n=x"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string ours = readAll(db());
    ASSERT_GT(ours.size(), 0x6Cu);
    EXPECT_NE(ours.substr(0x58, 20), std::string(20, '\0'));
    EXPECT_NE(ours.substr(0x58, 20), first);
    const auto back = ipoddb::readITunesDB((dir / "ipod").string());
    ASSERT_EQ(back.songs.size(), 2u);
    EXPECT_EQ(attributeOr(back.songs[0].attrs, "title"), "A, renamed");

    // The GUID the next write signs with stays where libgpod reads it.
    EXPECT_NE(readAll(dir / "ipod/iPod_Control/Device/SysInfo").find("000A27001A2B3C4D"),
              std::string::npos);
}

// Cover art lives outside the work file; a rewrite keeps it with its song.
TEST_F(ToipodTest, KeepsCoverArtTheWorkFileCannotCarry) {
    fs::create_directories(dir / "ipod/iPod_Control/iTunes");
    fs::create_directories(dir / "ipod/iPod_Control/Music/F00");
    fs::create_directories(dir / "ipod/iPod_Control/Artwork");
    testing_support::writeFile(dir / "ipod/iPod_Control/Device/SysInfo", "ModelNumStr: xA002\n");
    ASSERT_EQ(run({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                   "color=red:s=64x64", "-frames:v", "1", (dir / "cover.jpg").string()})
                  .exitCode,
              0);
    {
        Itdb_iTunesDB* db = itdb_new();
        itdb_set_mountpoint(db, (dir / "ipod").c_str());
        Itdb_Playlist* mpl = itdb_playlist_new("iPod", FALSE);
        itdb_playlist_set_mpl(mpl);
        itdb_playlist_add(db, mpl, -1);
        for (const char* title : {"With cover", "Without"}) {
            Itdb_Track* t = itdb_track_new();
            t->title = g_strdup(title);
            t->ipod_path =
                g_strdup((std::string(":iPod_Control:Music:F00:") + title[0] + ".mp3").c_str());
            t->mediatype = 1;
            itdb_track_add(db, t, -1);
            itdb_playlist_add_track(mpl, t, -1);
            if (std::string(title) == "With cover") {
                ASSERT_TRUE(itdb_track_set_thumbnails(t, (dir / "cover.jpg").c_str()));
            }
        }
        ASSERT_TRUE(itdb_write(db, nullptr));
        itdb_free(db);
    }
    ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
    ipoddb::WorkFile wf = ipoddb::parseWorkFile(readAll(workFile()));
    ASSERT_EQ(wf.songs.size(), 2u);
    EXPECT_EQ(attributeOr(wf.songs[0].attrs, "artworkcnt"), "1");
    ipoddb::setAttribute(wf.songs[0].attrs, "title", "Renamed, cover kept");
    std::swap(wf.songs[0], wf.songs[1]);
    testing_support::writeFile(workFile(), ipoddb::formatWorkFile(wf));
    const auto r = run({tool("toipod"), "-m=E:", "-n=x"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    Itdb_iTunesDB* db = itdb_parse((dir / "ipod").c_str(), nullptr);
    ASSERT_NE(db, nullptr);
    std::map<std::string, bool> covers;
    for (GList* l = db->tracks; l; l = l->next) {
        auto* t = static_cast<Itdb_Track*>(l->data);
        covers[t->title] = itdb_track_has_thumbnails(t);
    }
    itdb_free(db);
    EXPECT_EQ(covers,
              (std::map<std::string, bool>{{"Renamed, cover kept", true}, {"Without", false}}));
}

// Podcast playlists keep their names and episodes, and a playlist keeps the order the
// database lists it in, whether gnuPod or toipod wrote the database; two round trips, read
// each time by topc and by tunes2pod.
TEST_F(ToipodTest, PodcastPlaylistsAndPlaylistOrderSurviveRoundTrips) {
    PeerIpod layout;
    layout.podcasts = {
        {"Morning Talk", {Tone{"a1.mp3", {{"title", "A1"}, {"album", "Show A"}}, 1.0}}},
        {"Evening Talk",
         {Tone{"a2.mp3", {{"title", "A2"}, {"album", "Show A"}}, 1.0},
          Tone{"b1.mp3", {{"title", "B1"}, {"album", "Show B"}}, 1.0}}}};
    layout.groups.push_back(
        {"",
         {Tone{"s1.mp3", {{"title", "S1"}}, 1.0}, Tone{"s2.mp3", {{"title", "S2"}}, 1.0},
          Tone{"s3.mp3", {{"title", "S3"}}, 1.0}}});
    // Songs 1, 2, 3 are S1, S2, S3 (they are added first): the playlist lists them as S3,
    // S1, S2, and mktunes gives each entry its song's id as the position.
    layout.extraBlock =
        "\n <playlist name=\"Ordered\" plid=\"777\" >\n   <add id=\"3\" />\n"
        "   <add id=\"1\" />\n   <add id=\"2\" />\n </playlist>\n";
    buildGnupodIpod(dir / "ipod", dir / "src", layout);

    const std::map<std::string, std::vector<std::string>> podcasts = {
        {"Morning Talk", {"A1"}}, {"Evening Talk", {"A2", "B1"}}};
    const std::vector<std::string> ordered = {"S3", "S1", "S2"};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto r = run({tool("topc"), "-m=E:", "--force"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const ipoddb::WorkFile ours = ipoddb::parseWorkFile(readAll(workFile()));
        const ipoddb::WorkFile peer = tunes2pod(dir / "ipod");
        for (const ipoddb::WorkFile* wf : {&ours, &peer}) {
            SCOPED_TRACE(wf == &ours ? "topc" : "tunes2pod");
            EXPECT_EQ(podcastTitles(*wf), podcasts);
            const auto* list = findList(*wf, "Ordered");
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(memberTitles(*wf, *list), ordered);
        }
        // topc's work file goes back as it is, the way the suite writes an unchanged one.
        const auto w = run({tool("toipod"), "-m=E:", "-n=x"});
        ASSERT_EQ(w.exitCode, 0) << w.err;
    }
    // libgpod's own reading of the database toipod wrote holds the same lists.
    Itdb_iTunesDB* db = itdb_parse((dir / "ipod").c_str(), nullptr);
    ASSERT_NE(db, nullptr);
    std::size_t podcastEpisodes = 0;
    for (GList* l = db->playlists; l; l = l->next) {
        auto* pl = static_cast<Itdb_Playlist*>(l->data);
        if (pl->podcastflag) podcastEpisodes += g_list_length(pl->members);
    }
    itdb_free(db);
    EXPECT_EQ(podcastEpisodes, 3u);
}

// On an iPod whose database carries no signature, toipod makes the master playlist's
// entries and sorted indexes itself: libgpod, reading what toipod wrote and writing it
// again, makes the very same bytes, and gnuPod's reader finds every song and list.
TEST_F(ToipodTest, LibgpodWritesAgainTheBytesToipodWrote) {
    fs::create_directories(dir / "ipod/iPod_Control/iTunes");
    fs::create_directories(dir / "ipod/iPod_Control/Music/F00");
    const ipoddb::WorkFile wf = songsOfEveryOrder();
    // The songs of every order, then none at all.
    for (const ipoddb::WorkFile& written : {wf, ipoddb::WorkFile{}}) {
        SCOPED_TRACE(std::to_string(written.songs.size()) + " songs");
        testing_support::writeFile(workFile(), ipoddb::formatWorkFile(written));
        const auto r = run({tool("toipod"), "-m=E:", "-n=x"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string ours = readAll(db());

        const ipoddb::WorkFile peer = tunes2pod(dir / "ipod");
        ASSERT_EQ(peer.songs.size(), written.songs.size());
        for (std::size_t i = 0; i < written.songs.size(); ++i)
            EXPECT_EQ(attributeOr(peer.songs[i].attrs, "title"),
                      attributeOr(written.songs[i].attrs, "title"))
                << i;
        if (!written.songs.empty()) {
            const auto* mix = findList(peer, "Mix");
            ASSERT_NE(mix, nullptr);
            EXPECT_EQ(memberTitles(peer, *mix),
                      (std::vector<std::string>{"\xF0\x9D\x92\x9C lpha", "\xC3\x89t\xC3\xA9", "B",
                                                "zebra"}));
            ASSERT_NE(findList(peer, "Rock"), nullptr);
            EXPECT_EQ(findList(peer, "Rock")->kind, ipoddb::Playlist::Kind::Smart);
        }

        GError* err = nullptr;
        Itdb_iTunesDB* itdb = itdb_parse((dir / "ipod").c_str(), &err);
        ASSERT_NE(itdb, nullptr) << (err ? err->message : "");
        ASSERT_TRUE(itdb_write(itdb, nullptr));
        itdb_free(itdb);
        const std::string libgpods = readAll(db());
        EXPECT_EQ(ours.size(), libgpods.size());
        EXPECT_GT(songsAndPlaylists(ours).size(), 1000 + 1000 * written.songs.size());
        EXPECT_EQ(firstDifference(songsAndPlaylists(ours), songsAndPlaylists(libgpods)), "none");
    }
    // Nothing of the write is left in the temp folder or beside the database.
    for (const fs::path& folder : {workFile().parent_path(), db().parent_path()})
        for (const auto& e : fs::directory_iterator(folder))
            EXPECT_TRUE(e.path().filename() == "iTunesDB" ||
                        e.path().filename().string().rfind("iTunesDB", 0) != 0)
                << e.path();
}

// The iPods that check their database take it only as libgpod signs it. toipod has libgpod
// write and sign it, with the list search of libgpod's reordering answered from an index:
// the bytes must be the very ones libgpod writes with its own search, signature and all,
// and both libgpod and gnuPod must read them.
TEST_F(ToipodTest, SignedDatabasesAreTheBytesLibgpodWrites) {
    PeerIpod layout;
    layout.groups = {{"Mix",
                      {Tone{"m1.mp3", {{"title", "M1"}, {"album", "Blue"}, {"genre", "Rock"}}, 1.0},
                       Tone{"m2.mp3", {{"title", "M2"}, {"album", "Blue"}}, 1.0},
                       Tone{"m3.mp3", {{"title", "M3"}, {"genre", "Rock"}}, 1.0}}},
                     {"",
                      {Tone{"s1.mp3", {{"title", "S1"}, {"artist", "Zed"}}, 1.0},
                       Tone{"s2.m4a", {{"title", "S2"}, {"artist", "Abe"}}, 1.0}}}};
    layout.podcasts = {
        {"Morning Talk", {Tone{"a1.mp3", {{"title", "A1"}, {"album", "Show A"}}, 1.0}}},
        {"Evening Talk",
         {Tone{"a2.mp3", {{"title", "A2"}, {"album", "Show A"}}, 1.0},
          Tone{"b1.mp3", {{"title", "B1"}, {"album", "Show B"}}, 1.0}}}};
    layout.extraBlock =
        "\n <smartplaylist checkrule=\"spl\" limititem=\"song\" limitsort=\"random\" "
        "limitval=\"0\" liveupdate=\"1\" matchany=\"0\" moselected=\"\" name=\"Rocks\" "
        "plid=\"66\" >\n"
        "   <spl action=\"IS\" field=\"genre\" string=\"Rock\" />\n"
        " </smartplaylist>\n";
    buildGnupodIpod(dir / "ipod", dir / "src", layout);
    const fs::path device = dir / "ipod/iPod_Control/Device";
    fs::create_directories(device);
    testing_support::writeFile(device / "SysInfo",
                               "ModelNumStr: xB029\nFirewireGuid: 0x000A27001A2B3C4D\n");
    ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
    const auto r = run({tool("toipod"), "-m=E:", "-n=x"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string ours = readAll(db());
    const std::string unsignedHeader(20, '\0');
    ASSERT_GT(ours.size(), 0x6Cu);
    EXPECT_NE(ours.substr(0x58, 20), unsignedHeader);

    // gnuPod's reader finds every song and list.
    const ipoddb::WorkFile peer = tunes2pod(dir / "ipod");
    EXPECT_EQ(peer.songs.size(), 8u);
    const auto* mix = findList(peer, "Mix");
    ASSERT_NE(mix, nullptr);
    EXPECT_EQ(memberTitles(peer, *mix), (std::vector<std::string>{"M1", "M2", "M3"}));
    const auto* rocks = findList(peer, "Rocks");
    ASSERT_NE(rocks, nullptr);
    EXPECT_EQ(rocks->kind, ipoddb::Playlist::Kind::Smart);
    EXPECT_EQ(podcastTitles(peer), (std::map<std::string, std::vector<std::string>>{
                                       {"Morning Talk", {"A1"}}, {"Evening Talk", {"A2", "B1"}}}));

    GError* err = nullptr;
    Itdb_iTunesDB* itdb = itdb_parse((dir / "ipod").c_str(), &err);
    ASSERT_NE(itdb, nullptr) << (err ? err->message : "");
    EXPECT_EQ(g_list_length(itdb->tracks), 8u);
    std::set<std::string> lists;
    for (GList* l = itdb->playlists; l; l = l->next)
        lists.insert(static_cast<Itdb_Playlist*>(l->data)->name);
    // gnuPod's podcast groups lie in its one podcast list, as libgpod read them before.
    EXPECT_EQ(lists, (std::set<std::string>{"x", "Mix", "Rocks", "Podcasts"}));

    itdb_free(itdb);

    // libgpod's write with its own search and with the index, from the same database and
    // the same draws: the tracks handed over out of order, one song outside the master
    // playlist, so that the reordering has work to do. The later iPods (signed otherwise,
    // with the key libgpod keeps in HashInfo) take the same way.
    struct Signed {
        const char* model;
        std::size_t at, length;
    };
    for (const Signed& sign : {Signed{"xB029", 0x58, 20}, Signed{"xC027", 0x72, 46}}) {
        SCOPED_TRACE(sign.model);
        testing_support::writeFile(device / "SysInfo", std::string("ModelNumStr: ") + sign.model +
                                                           "\nFirewireGuid: 0x000A27001A2B3C4D\n");
        std::string hashInfo = "HASHv0";
        hashInfo += std::string("\x00\x0A\x27\x00\x1A\x2B\x3C\x4D", 8) + std::string(12, '\0');
        for (int i = 0; i < 28; ++i) hashInfo += char(17 * i + 3);
        testing_support::writeFile(device / "HashInfo", hashInfo);
        // toipod on this iPod (the nano keeps its database compressed): libgpod reads back
        // every song and podcast episode.
        const auto w = run({tool("toipod"), "-m=E:", "-n=x"});
        ASSERT_EQ(w.exitCode, 0) << w.err;
        itdb = itdb_parse((dir / "ipod").c_str(), &err);
        ASSERT_NE(itdb, nullptr) << (err ? err->message : "");
        EXPECT_EQ(g_list_length(itdb->tracks), 8u);
        std::size_t episodes = 0;
        for (GList* l = itdb->playlists; l; l = l->next) {
            auto* pl = static_cast<Itdb_Playlist*>(l->data);
            if (pl->podcastflag) episodes += g_list_length(pl->members);
        }
        EXPECT_EQ(episodes, 3u);
        Itdb_Playlist* mpl = itdb_playlist_mpl(itdb);
        std::vector<Itdb_Track*> mixed;
        for (GList* l = itdb->tracks; l; l = l->next)
            mixed.push_back(static_cast<Itdb_Track*>(l->data));
        std::reverse(mixed.begin(), mixed.end());
        std::rotate(mixed.begin(), mixed.begin() + 3, mixed.end());
        itdb_playlist_remove_track(mpl, mixed[4]);
        const std::size_t members = g_list_length(mpl->members);
        auto write = [&](bool quick, std::size_t& answered) {
            g_list_free(itdb->tracks);
            itdb->tracks = nullptr;
            for (auto t = mixed.rbegin(); t != mixed.rend(); ++t)
                itdb->tracks = g_list_prepend(itdb->tracks, *t);
            g_random_set_seed(51);
            const fs::path file = dir / (quick ? "quick" : "plain");
            gboolean ok = FALSE;
            if (quick) {
                ipoddb::QuickTrackSearch search(itdb);
                ok = itdb_write_file(itdb, file.c_str(), nullptr);
                answered = search.answered();
            } else {
                ok = itdb_write_file(itdb, file.c_str(), nullptr);
            }
            EXPECT_TRUE(ok);
            EXPECT_TRUE(ipoddb::tracksInMasterOrder(itdb));
            return readAll(file);
        };
        std::size_t answered = 0;
        const std::string plain = write(false, answered);
        const std::string quick = write(true, answered);
        itdb_free(itdb);
        EXPECT_EQ(answered, members);
        ASSERT_GT(plain.size(), sign.at + sign.length);
        EXPECT_NE(plain.substr(sign.at, sign.length), std::string(sign.length, '\0'));
        EXPECT_EQ(firstDifference(quick, plain), "none");
    }
}

// The iPod's podcast list is its podcast menu: deleting the last episode of a show keeps it,
// under its name and id, and makes no list of the show's name, also when the next write
// comes from the work file read again. Two shows lie in the list; the second one's only
// episode goes. A write again from the same work file (the program wrote again before
// reading the iPod anew) finds the show a podcast list the iPod does not know, as one the
// user made: the work file and the panel name it, and so does the iPod, empty.
TEST_F(ToipodTest, DeletingTheLastEpisodeOfAShowKeepsThePodcastList) {
    buildLibgpodIpod(dir / "ipod", true);
    {
        Itdb_iTunesDB* db = itdb_parse((dir / "ipod").c_str(), nullptr);
        ASSERT_NE(db, nullptr);
        Itdb_Playlist* pods = itdb_playlist_podcasts(db);
        ASSERT_NE(pods, nullptr);
        ASSERT_EQ(g_list_length(pods->members), 1u);
        const fs::path music = dir / "ipod/iPod_Control/Music/F00";
        fs::copy_file(music / "episode.mp3", music / "other.mp3");
        Itdb_Track* other = itdb_track_duplicate(static_cast<Itdb_Track*>(pods->members->data));
        other->dbid = 0;
        g_free(other->title);
        other->title = g_strdup("Other Episode");
        g_free(other->album);
        other->album = g_strdup("Other Show");
        g_free(other->ipod_path);
        other->ipod_path = g_strdup(":iPod_Control:Music:F00:other.mp3");
        itdb_track_add(db, other, -1);
        itdb_playlist_add_track(itdb_playlist_mpl(db), other, -1);
        itdb_playlist_add_track(pods, other, -1);
        ASSERT_TRUE(itdb_write(db, nullptr));
        itdb_free(db);
    }
    std::vector<ListSeen> want = libgpodLists(dir / "ipod");
    const auto pods =
        std::find_if(want.begin(), want.end(), [](const ListSeen& l) { return l.podcast; });
    ASSERT_NE(pods, want.end());
    ASSERT_EQ(pods->members, 2u);
    pods->members = 1;

    ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
    ipoddb::WorkFile wf = ipoddb::parseWorkFile(readAll(workFile()));
    std::string gone;
    for (const auto& song : wf.songs)
        if (attributeOr(song.attrs, "title") == "Other Episode")
            gone = attributeOr(song.attrs, "id");
    ASSERT_FALSE(gone.empty());
    std::erase_if(wf.songs,
                  [&](const ipoddb::Song& song) { return attributeOr(song.attrs, "id") == gone; });
    for (auto& pl : wf.playlists) std::erase(pl.ids, gone);
    const std::string edited = ipoddb::formatWorkFile(wf);
    ASSERT_NE(edited.find("name=\"Other Show\""), std::string::npos);
    const fs::path kept = dir / "ipod before";
    fs::copy(dir / "ipod", kept, fs::copy_options::recursive);

    for (const bool readAgain : {false, true}) {
        SCOPED_TRACE(readAgain ? "written from the work file read again"
                               : "written again from the same work file");
        fs::remove_all(dir / "ipod");
        fs::copy(kept, dir / "ipod", fs::copy_options::recursive);
        testing_support::writeFile(workFile(), edited);
        auto r = run({tool("toipod"), "-m=E:", "-n=x"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(libgpodLists(dir / "ipod"), want);
        if (readAgain) {
            ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
        }
        r = run({tool("toipod"), "-m=E:", "-n=x"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<ListSeen> now = libgpodLists(dir / "ipod");
        if (!readAgain) {
            const auto show = std::find_if(
                now.begin(), now.end(), [](const ListSeen& l) { return l.name == "Other Show"; });
            ASSERT_NE(show, now.end());
            EXPECT_TRUE(show->podcast);
            EXPECT_EQ(show->members, 0u);
            now.erase(show);
        }
        EXPECT_EQ(now, want);
    }
}

// Podcast lists the user made are the user's, beside the iPod's own podcast list: one made
// empty reaches the iPod and comes back from it, one with a song too, and both go from the
// iPod once the user deleted them. The iPod's podcast list stays throughout, as it was.
TEST_F(ToipodTest, PodcastListsTheUserMadeOrDeletedAreWrittenSo) {
    buildLibgpodIpod(dir / "ipod", true);
    const std::vector<ListSeen> before = libgpodLists(dir / "ipod");
    ASSERT_EQ(std::count_if(before.begin(), before.end(),
                            [](const ListSeen& l) { return l.podcast && l.members > 0; }),
              1);
    ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
    ipoddb::WorkFile wf = ipoddb::parseWorkFile(readAll(workFile()));
    ASSERT_FALSE(wf.songs.empty());
    ipoddb::Playlist empty, full;
    empty.attrs = {{"name", "Empty Shows"}, {"plid", "2024061512"}, {"podcast", "1"}};
    full.attrs = {{"name", "Full Shows"}, {"plid", "2024061513"}, {"podcast", "1"}};
    full.ids = {attributeOr(wf.songs[0].attrs, "id")};
    wf.playlists.push_back(empty);
    wf.playlists.push_back(full);
    testing_support::writeFile(workFile(), ipoddb::formatWorkFile(wf));
    auto r = run({tool("toipod"), "-m=E:", "-n=x"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const auto seen = [&](const std::string& name) -> std::optional<ListSeen> {
        for (const ListSeen& l : libgpodLists(dir / "ipod"))
            if (l.name == name) return l;
        return std::nullopt;
    };
    // Written, and kept by a write of the work file read back from the iPod.
    for (const bool readBack : {false, true}) {
        SCOPED_TRACE(readBack ? "written again from the work file read back" : "written");
        if (readBack) {
            ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
            wf = ipoddb::parseWorkFile(readAll(workFile()));
            const auto* e = findList(wf, "Empty Shows");
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(attributeOr(e->attrs, "podcast"), "1");
            EXPECT_TRUE(e->ids.empty());
            ASSERT_NE(findList(wf, "Full Shows"), nullptr);
            r = run({tool("toipod"), "-m=E:", "-n=x"});
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
        const auto e = seen("Empty Shows");
        ASSERT_TRUE(e);
        EXPECT_TRUE(e->podcast);
        EXPECT_EQ(e->members, 0u);
        const auto f = seen("Full Shows");
        ASSERT_TRUE(f);
        EXPECT_TRUE(f->podcast);
        EXPECT_EQ(f->members, 1u);
    }

    // Deleted, from the work file as read back: gone from the iPod; the iPod's own lists stay.
    std::erase_if(wf.playlists, [](const ipoddb::Playlist& pl) {
        const std::string name = attributeOr(pl.attrs, "name");
        return name == "Empty Shows" || name == "Full Shows";
    });
    testing_support::writeFile(workFile(), ipoddb::formatWorkFile(wf));
    r = run({tool("toipod"), "-m=E:", "-n=x"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(seen("Empty Shows"));
    EXPECT_FALSE(seen("Full Shows"));
    EXPECT_EQ(libgpodLists(dir / "ipod"), before);
}

}  // namespace
