// toipod's care for the database on the iPod: one changed meanwhile, one that is no iPod's, a write
// killed.
#include "outside/toipod/toipod_test_support.h"

namespace {

using namespace toipodtest;

// A database that is not the one the caller measured (another program wrote it since) is
// not replaced; a damaged one is kept beside the new one without writing through a link
// planted under the keeper's name.
TEST_F(ToipodTest, KeepsADatabaseChangedSinceItWasMeasuredAndNeverWritesThroughALink) {
    buildGnupodIpod(dir / "ipod", dir / "src",
                    PeerIpod{{{"", {Tone{"a.mp3", {{"title", "A"}}, 1.0}}}}, {}, {}, {}});
    ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
    const std::string before = readAll(db());
    auto r =
        run({tool("toipod"), "-m=E:", "-n=x"}, wholeRequest("1:00000000000000000000000000000000"));
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_NE(r.err.find("changed by another program"), std::string::npos) << r.err;
    EXPECT_EQ(readAll(db()), before);
    // The caller hears it refused, and of no database written.
    const ipoddb::WriteAnswer answer = ipoddb::parseWriteAnswer(r.out);
    EXPECT_EQ(answer.outcome, ipoddb::WriteAnswer::Outcome::DatabaseChanged) << r.out;
    EXPECT_EQ(answer.stamp, "");
    EXPECT_EQ(answer.replacing, "");

    testing_support::writeFile(dir / "precious.txt", "precious");
    fs::create_symlink(dir / "precious.txt", fs::path(db().string() + ".damaged"));
    testing_support::writeFile(db(), "this is no database");
    r = run({tool("toipod"), "-m=E:", "-n=x"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readAll(dir / "precious.txt"), "precious");
    EXPECT_EQ(readAll(fs::path(db().string() + ".damaged")), "this is no database");
    EXPECT_FALSE(fs::is_symlink(fs::path(db().string() + ".damaged")));
}

// A folder that is no iPod is refused by every tool alike, and nothing is made in it.
TEST_F(ToipodTest, RefusesAFolderWithoutIpodControl) {
    fs::create_directories(dir / "plain");
    makeTone(dir / "", Tone{"song.mp3", {{"title", "S"}}, 1.0});
    testing_support::writeFile(workFile(), ipoddb::formatWorkFile(ipoddb::WorkFile{}));
    const std::string folder = (dir / "plain").string();
    for (const auto& argv :
         {std::vector<std::string>{tool("toipod"), "-m=" + folder, "-n=x"},
          std::vector<std::string>{tool("addsong"), "-m=" + folder, (dir / "song.mp3").string()},
          std::vector<std::string>{tool("topc"), "-m=" + folder, "--force"}}) {
        const auto r = run(argv);
        EXPECT_EQ(r.exitCode, 1) << argv[0];
        EXPECT_NE(r.err.find("no iPod_Control folder"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::is_empty(dir / "plain"));
}

// Whenever toipod dies, the iPod holds the old database or the new one, whole.
TEST_F(ToipodTest, KillingAWriteLeavesAWholeDatabase) {
    fs::create_directories(dir / "ipod/iPod_Control/iTunes");
    fs::create_directories(dir / "ipod/iPod_Control/Music/F00");
    constexpr std::size_t kOld = 3000, kNew = 3001;
    testing_support::writeFile(workFile(), ipoddb::formatWorkFile(syntheticWorkFile(kOld)));
    ASSERT_EQ(run({tool("toipod"), "-m=E:", "-n=x"}).exitCode, 0);
    ASSERT_EQ(songsLibgpodReads(dir / "ipod"), kOld);
    testing_support::writeFile(workFile(), ipoddb::formatWorkFile(syntheticWorkFile(kNew)));

    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(run({tool("toipod"), "-m=E:", "-n=x"}).exitCode, 0);
    const auto full = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - t0);
    ASSERT_EQ(songsLibgpodReads(dir / "ipod"), kNew);

    std::mt19937 rng(12345);
    for (int round = 0; round < 12; ++round) {
        // Every other round starts from the old database, so kills land on real changes.
        testing_support::writeFile(
            workFile(), ipoddb::formatWorkFile(syntheticWorkFile(round % 2 ? kNew : kOld)));
        const std::string path = tool("toipod");
        std::vector<char*> argv = {const_cast<char*>(path.c_str()), const_cast<char*>("-m=E:"),
                                   const_cast<char*>("-n=x"), nullptr};
        // Run by hand: its input empty, whatever the test's own is.
        posix_spawn_file_actions_t byHand;
        posix_spawn_file_actions_init(&byHand);
        posix_spawn_file_actions_addopen(&byHand, 0, "/dev/null", O_RDONLY, 0);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, path.c_str(), &byHand, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&byHand);
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % (full.count() + 1)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        const std::size_t n = songsLibgpodReads(dir / "ipod");
        EXPECT_TRUE(n == kOld || n == kNew) << "round " << round << " read " << n << " songs";
    }
    // Whatever the kills left, the next whole write takes away.
    ASSERT_EQ(run({tool("toipod"), "-m=E:", "-n=x"}).exitCode, 0);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir / "ipod/iPod_Control/iTunes")) {
        const std::string name = e.path().filename();
        if (name != "iTunesDB" && name.rfind("iTunesDB", 0) == 0) left.push_back(name);
    }
    EXPECT_EQ(left, std::vector<std::string>{});
}

// A write that was killed leaves libgpod's temp file; the next write that succeeds takes
// it away, and only what our killed write left.
TEST_F(ToipodTest, TheNextWriteRemovesTheLeftoversOfAKilledOne) {
    fs::create_directories(dir / "ipod/iPod_Control/iTunes");
    fs::create_directories(dir / "ipod/iPod_Control/Music/F00");
    testing_support::writeFile(workFile(), ipoddb::formatWorkFile(syntheticWorkFile(10)));
    ASSERT_EQ(run({tool("toipod"), "-m=E:", "-n=x"}).exitCode, 0);
    const fs::path itunes = dir / "ipod/iPod_Control/iTunes";
    // The user's own copy, older than the killed write.
    testing_support::writeFile(itunes / "iTunesDB.backup", "mine");
    fs::last_write_time(itunes / "iTunesDB.backup",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    // What a write killed inside libgpod leaves: our marker, then libgpod's temp file.
    testing_support::writeFile(itunes / "iTunesDB.mellowin-writing", "");
    testing_support::writeFile(itunes / "iTunesDB.Xy12Zq", std::string(5000, 'x'));

    const auto r = run({tool("toipod"), "-m=E:", "-n=x"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(itunes)) names.insert(e.path().filename());
    EXPECT_EQ(names.count("iTunesDB.Xy12Zq"), 0u);
    EXPECT_EQ(names.count("iTunesDB.mellowin-writing"), 0u);
    EXPECT_EQ(readAll(itunes / "iTunesDB.backup"), "mine");
    EXPECT_EQ(songsLibgpodReads(dir / "ipod"), 10u);
}

// Another program's database renamed in at the moment the tool puts its own in place (the
// tool held at that rename on the iPod by rename_hold.c, loaded into it): the other program's
// database stays whole, and the tool says the database was changed, for its caller to merge.
// Every way the tool writes: the edit list, the whole work file it writes itself, and the
// whole work file libgpod writes (signed, and compressed beside an empty iTunesDB).
TEST_F(ToipodTest, ADatabaseRenamedInAtTheLastMomentIsNotReplaced) {
    enum class Ipod { Plain, Signed, Compressed };
    struct Case {
        const char* what;
        Ipod ipod;
        bool editList;  // else a new title: the database is written whole
    };
    for (const Case& c :
         {Case{"the edit list", Ipod::Signed, true},
          Case{"the whole work file", Ipod::Plain, false},
          Case{"the whole work file, signed by libgpod", Ipod::Signed, false},
          Case{"the whole work file, compressed by libgpod", Ipod::Compressed, false}}) {
        SCOPED_TRACE(c.what);
        const TempDir scratch;
        useDrive(scratch / "ipod", scratch / "tmp");
        const fs::path itunes = scratch / "ipod/iPod_Control/iTunes";
        const char* name = c.ipod == Ipod::Compressed ? "iTunesCDB" : "iTunesDB";
        const fs::path database = itunes / name;
        std::optional<std::string> edits;
        std::string before;
        if (c.ipod != Ipod::Plain) {
            const bool failedBefore = HasFailure();
            const SignedIpod ipod = makeSignedIpod(scratch.path(), itunes / "iTunesDB");
            ASSERT_EQ(HasFailure(), failedBefore);
            before = ipod.before;
            if (c.ipod == Ipod::Compressed) {
                // A nano that keeps its database compressed, signed with the key in HashInfo.
                const fs::path device = scratch / "ipod/iPod_Control/Device";
                testing_support::writeFile(
                    device / "SysInfo", "ModelNumStr: xC027\nFirewireGuid: 0x000A27001A2B3C4D\n");
                std::string hashInfo = "HASHv0";
                hashInfo +=
                    std::string("\x00\x0A\x27\x00\x1A\x2B\x3C\x4D", 8) + std::string(12, '\0');
                for (int i = 0; i < 28; ++i) hashInfo += char(17 * i + 3);
                testing_support::writeFile(device / "HashInfo", hashInfo);
                ASSERT_EQ(run({tool("toipod"), "-m=E:", "-n=x"}).exitCode, 0);
                ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
                ASSERT_TRUE(fs::exists(database));
                before = readAll(database);
            }
            if (c.editList) {
                const auto list = secondSongRated80(ipod, ipoddb::databaseStampOfBytes(before));
                ASSERT_TRUE(list);
                edits = *list;
            }
        } else {
            buildGnupodIpod(scratch / "ipod", scratch / "src",
                            PeerIpod{{{"",
                                       {Tone{"a.mp3", {{"title", "A"}}, 1.0},
                                        Tone{"b.mp3", {{"title", "B"}}, 1.0}}}},
                                     {},
                                     {},
                                     {}});
            ASSERT_EQ(run({tool("topc"), "-m=E:", "--force"}).exitCode, 0);
            before = readAll(database);
        }
        if (!c.editList) {
            ipoddb::WorkFile wf = ipoddb::parseWorkFile(readAll(workFile()));
            ipoddb::setAttribute(wf.songs[1].attrs, "title", "B again");
            testing_support::writeFile(workFile(), ipoddb::formatWorkFile(wf));
        }
        const fs::path request = scratch / "request";
        testing_support::writeFile(
            request,
            ipoddb::formatWriteRequest(
                {edits ? ipoddb::WriteRequest::Kind::Edits : ipoddb::WriteRequest::Kind::WholeFile,
                 ipoddb::databaseStampOfBytes(before), edits.value_or(std::string())}));
        // The other program's database, made by libgpod from the same one, waits beside it.
        const std::string other = anotherProgramWrites(scratch / "ipod", name);
        ASSERT_FALSE(other.empty());
        testing_support::writeFile(database, before);
        const fs::path otherFile = itunes / "other";
        testing_support::writeFile(otherFile, other);
        const std::string plainBefore = readAll(itunes / "iTunesDB");

        const fs::path reached = scratch / "reached", go = scratch / "go";
        ASSERT_EQ(::mkfifo(reached.c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
        const int reachedFd = ::open(reached.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reachedFd, 0);
        std::vector<std::string> args = {"/usr/bin/env",
                                         "LD_PRELOAD=" MLW_RENAME_HOLD,
                                         "MLW_HOLD_REACHED=" + reached.string(),
                                         "MLW_HOLD_GO=" + go.string(),
                                         std::string("MLW_HOLD_NAME=") + name,
                                         "MLW_HOLD_UNDER=" + itunes.string() + "/"};
        const std::string err = (scratch / "err").string();
        args.insert(args.end(), {"sh", "-c", "exec \"$0\" -m=E: -n=x 2>\"$1\" <\"$2\"",
                                 tool("toipod"), err, request.string()});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        // Reached, the other program renames its database in; then the tool goes on.
        int status = 0;
        bool ended = false, held = false;
        for (int i = 0; i < 6000 && !held && !ended; ++i) {
            pollfd p{reachedFd, POLLIN, 0};
            held = ::poll(&p, 1, 10) > 0 && (p.revents & POLLIN);
            ended = !held && ::waitpid(pid, &status, WNOHANG) == pid;
        }
        ::close(reachedFd);
        EXPECT_TRUE(held) << "the tool never reached its rename";
        if (held) {
            fs::rename(otherFile, database);
            const int goFd = ::open(go.c_str(), O_WRONLY | O_CLOEXEC);
            ::close(goFd);
        }
        if (!ended) ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 5) << readAll(err);
        // libgpod reads the other program's change, and none of the tool's.
        EXPECT_TRUE(readAll(database) == other) << "the other program's database was replaced";
        Itdb_iTunesDB* itdb = itdb_parse((scratch / "ipod").c_str(), nullptr);
        ASSERT_NE(itdb, nullptr);
        EXPECT_EQ(static_cast<Itdb_Track*>(itdb->tracks->data)->playcount, 5u);
        auto* second = static_cast<Itdb_Track*>(itdb->tracks->next->data);
        EXPECT_NE(second->rating, 80u);
        EXPECT_STRNE(second->title, "B again");
        itdb_free(itdb);
        // Nothing of the tool's write is left beside it, nor written there.
        for (const auto& e : fs::directory_iterator(itunes))
            EXPECT_EQ(e.path().filename().string().find("mlw"), std::string::npos) << e.path();
        if (c.ipod == Ipod::Compressed) {
            EXPECT_TRUE(readAll(itunes / "iTunesDB") == plainBefore) << "the tool wrote iTunesDB";
        }
    }
}

}  // namespace
