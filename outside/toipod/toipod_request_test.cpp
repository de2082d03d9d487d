// The request toipod is handed: waited for, refused when malformed, its edit list never applied
// when it cannot be trusted.
#include "outside/toipod/toipod_test_support.h"

namespace {

using namespace toipodtest;

// The user waits on the tool from the moment it starts: libgpod and the libraries it brings
// along (image, device and XML libraries among them) load only once a step calls it, beside
// the read of the database, never before the tool's first line runs.
TEST(ToipodStart, LoadsNoLibgpodBeforeItRuns) {
    const auto listed = run({"ldd", tool("toipod")});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find("libc.so"), std::string::npos) << listed.out;
    for (const char* late : {"libgpod", "libimobiledevice", "libgdk_pixbuf", "libxml2"})
        EXPECT_EQ(listed.out.find(late), std::string::npos) << late << " loads first:\n"
                                                            << listed.out;
}

// The tool started before its request is whole reads the database and waits for the rest:
// handed edits, it writes them; asked for the whole work file instead, the same run writes
// that; when the caller's input ends after the head (it gave up, or is gone), nothing is.
// Edits handed before the caller's work file stands are written into the new database at
// once, which takes the old one's place only once the caller says the file stands: a caller
// whose file then failed ends its input without the word, and the iPod stays as it was.
TEST_F(ToipodTest, ARequestHandedLaterIsWaitedForAndOneCutShortWritesNothing) {
    const SignedIpod ipod = makeSignedIpod(dir.path(), db());
    ASSERT_FALSE(HasFailure());
    const std::string base = ipoddb::databaseStampOfBytes(ipod.before);
    const auto list = secondSongRated80(ipod, base);
    ASSERT_TRUE(list);
    const fs::path marker = db().parent_path() / "iTunesDB.mellowin-writing";
    const auto folder = [&] { return namesIn(db().parent_path()); };
    const std::set<std::string> before = folder();
    // Started and seen waiting: it has read the database and begun its write (the marker of a
    // write under way stands) with only the request's head handed. The test is the caller.
    struct Waiting {
        pid_t pid = 0;
        int in = -1, out = -1;
        std::string said;
    };
    const auto startWaiting = [&]() -> Waiting {
        Waiting w;
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::string path = tool("toipod"), m = "-m=E:", n = "-n=x";
        char* argv[] = {path.data(), m.data(), n.data(), nullptr};
        EXPECT_EQ(posix_spawn(&w.pid, argv[0], &fa, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        w.in = in[1];
        w.out = out[0];
        const std::string head = ipoddb::formatWriteRequestHead(base);
        EXPECT_EQ(::write(w.in, head.data(), head.size()), ssize_t(head.size()));
        for (int i = 0; i < 6000 && !fs::exists(marker); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(fs::exists(marker));
        return w;
    };
    const auto send = [](Waiting& w, const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::write(w.in, bytes.data() + at, bytes.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
    };
    // What the tool said, read until it told that the new database's bytes are all written
    // (for a minute at most).
    const auto awaitBytesOut = [](Waiting& w) {
        for (int i = 0; i < 600 && !ipoddb::parseWriteAnswer(w.said).bytesOut; ++i) {
            pollfd p{w.out, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char block[4096];
            const ssize_t n = ::read(w.out, block, sizeof block);
            if (n <= 0) break;
            w.said.append(block, static_cast<std::size_t>(n));
        }
        return ipoddb::parseWriteAnswer(w.said);
    };
    // The rest of the request, then the input's end; what the tool answered, and its exit. A
    // tool that would wait on is ended after a minute, and counts as never ending.
    const auto finish = [&send](Waiting& w, const std::string& rest) {
        send(w, rest);
        ::close(w.in);
        int status = 0, code = -2;
        for (int i = 0; i < 6000 && code == -2; ++i) {
            if (::waitpid(w.pid, &status, WNOHANG) == w.pid)
                code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (code == -2) {
            ::kill(w.pid, SIGKILL);
            ::waitpid(w.pid, &status, 0);
        }
        std::string said = w.said;
        char block[4096];
        for (ssize_t n; (n = ::read(w.out, block, sizeof block)) > 0;) said.append(block, n);
        ::close(w.out);
        return std::make_pair(code, ipoddb::parseWriteAnswer(said));
    };
    using Outcome = ipoddb::WriteAnswer::Outcome;
    {
        SCOPED_TRACE("the caller gives up, or is gone: the request ends after its head");
        Waiting w = startWaiting();
        const auto [code, answer] = finish(w, "");
        EXPECT_EQ(code, 6);
        EXPECT_EQ(answer.outcome, Outcome::RequestUnusable);
        EXPECT_EQ(firstDifference(readAll(db()), ipod.before), "none");
        EXPECT_EQ(folder(), before);
    }
    const std::string edits =
        ipoddb::formatWriteRequestWork({ipoddb::WriteRequest::Kind::Edits, base, *list});
    for (const bool stands : {false, true}) {
        SCOPED_TRACE(stands ? "edits handed early, then the word that the work file stands"
                            : "edits handed early, the work file never said to stand");
        Waiting w = startWaiting();
        send(w, edits);
        const ipoddb::WriteAnswer early = awaitBytesOut(w);
        EXPECT_TRUE(early.bytesOut) << "the new database is not written before the word";
        EXPECT_EQ(early.replacing, "") << "put in place before the word";
        EXPECT_EQ(firstDifference(readAll(db()), ipod.before), "none");
        const auto [code, answer] = finish(w, stands ? std::string(ipoddb::kWorkFileStands) : "");
        if (!stands) {
            EXPECT_EQ(code, 6);
            EXPECT_EQ(answer.outcome, Outcome::RequestUnusable);
            EXPECT_EQ(answer.replacing, "");
            EXPECT_EQ(firstDifference(readAll(db()), ipod.before), "none");
            EXPECT_EQ(folder(), before);
            continue;
        }
        EXPECT_EQ(code, 0);
        EXPECT_EQ(answer.outcome, Outcome::Written);
        EXPECT_EQ(answer.stamp, ipoddb::databaseStampOf(db().string()));
        EXPECT_EQ(attributeOr(tunes2pod(dir / "ipod").songs[1].attrs, "rating"), "80");
        testing_support::writeFile(db(), ipod.before);
    }
    {
        SCOPED_TRACE("handed");
        // The tool marks the iPod at work while it runs, for a copy taking the iPod next to
        // wait on (the copy's lock file stands on the iPod).
        const fs::path ipodLock = dir / "ipod/iPod_Control/Mellowin.lock";
        testing_support::writeFile(ipodLock, "");
        Waiting w = startWaiting();
        const int lockFd = ::open(ipodLock.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(lockFd, 0);
        EXPECT_NE(::flock(lockFd, LOCK_EX | LOCK_NB), 0) << "the waiting tool marks nothing";
        const auto [code, answer] = finish(
            w, ipoddb::formatWriteRequestBody({ipoddb::WriteRequest::Kind::Edits, base, *list}));
        EXPECT_EQ(code, 0);
        EXPECT_EQ(answer.outcome, Outcome::Written);
        EXPECT_TRUE(answer.bytesOut);
        EXPECT_EQ(answer.stamp, ipoddb::databaseStampOf(db().string()));
        EXPECT_EQ(answer.replacing, answer.stamp);
        EXPECT_EQ(attributeOr(tunes2pod(dir / "ipod").songs[1].attrs, "rating"), "80");
        EXPECT_EQ(::flock(lockFd, LOCK_EX | LOCK_NB), 0) << "the ended tool still marks it";
        ::close(lockFd);
    }
    {
        SCOPED_TRACE("the whole work file asked for, by the same run");
        testing_support::writeFile(db(), ipod.before);
        ipoddb::WorkFile retitled = ipoddb::parseWorkFile(ipod.read);
        ipoddb::setAttribute(retitled.songs[2].attrs, "comment", "a longer comment than before");
        Waiting w = startWaiting();
        testing_support::writeFile(workFile(), ipoddb::formatWorkFile(retitled));
        const auto [code, answer] = finish(
            w, ipoddb::formatWriteRequestBody({ipoddb::WriteRequest::Kind::WholeFile, base, {}}));
        EXPECT_EQ(code, 0);
        EXPECT_EQ(answer.outcome, Outcome::Written);
        const ipoddb::WorkFile back = tunes2pod(dir / "ipod");
        EXPECT_EQ(attributeOr(back.songs[2].attrs, "comment"), "a longer comment than before");
        EXPECT_EQ(attributeOr(back.songs[1].attrs, "rating"),
                  attributeOr(retitled.songs[1].attrs, "rating"));
    }
}

// A request that is cut short, of another version, of a kind the tool does not know or naming
// no database it could check is refused whole: nothing is written, not even when a work file
// stands beside it, and the caller hears why.
TEST_F(ToipodTest, AMalformedRequestWritesNothing) {
    const SignedIpod ipod = makeSignedIpod(dir.path(), db());
    ASSERT_FALSE(HasFailure());
    const std::string base = ipoddb::databaseStampOfBytes(ipod.before);
    const auto list = secondSongRated80(ipod, base);
    ASSERT_TRUE(list);
    // The work file asks for the same rating: a request refused never falls back on it.
    ipoddb::WorkFile rated = ipoddb::parseWorkFile(ipod.read);
    ipoddb::setAttribute(rated.songs[1].attrs, "rating", "80");
    testing_support::writeFile(workFile(), ipoddb::formatWorkFile(rated));
    const std::string good =
        ipoddb::formatWriteRequest({ipoddb::WriteRequest::Kind::Edits, base, *list});
    const std::size_t body = good.find('\n') + 1;
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    struct Case {
        const char* what;
        std::string request;
        const char* why;
    } cases[] = {
        {"cut within its head", good.substr(0, 10), "ends within its first line"},
        {"its head alone", good.substr(0, body), "ends before it says what to write"},
        {"cut within its list", good.substr(0, good.size() - 5), "cut short"},
        {"more after its list", good + "x", "followed by more bytes"},
        {"another version", replaced("request 2 ", "request 1 "), "another version"},
        {"its list, then not the word", good.substr(0, good.size() - 1) + "x", "more bytes"},
        {"no request at all", "GET / HTTP/1.0\r\n\r\n", "no write request"},
        {"an unknown kind", replaced("\nedits ", "\nmerge "), "kind of write"},
        {"a stamp of the wrong length", replaced(base, base.substr(0, base.size() - 1)),
         "no database stamp"},
        {"a stamp of the wrong form", replaced(base, "x" + base.substr(1)), "no database stamp"},
        {"a length that is no number", replaced("\nedits ", "\nedits x"), "not a number"},
        {"the whole file with a list", replaced("\nedits ", "\nwhole "), "carries a list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = run({tool("toipod"), "-m=E:", "-n=x"}, c.request);
        EXPECT_EQ(r.exitCode, 6) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("the iPod was not changed"), std::string::npos) << r.err;
        const ipoddb::WriteAnswer answer = ipoddb::parseWriteAnswer(r.out);
        EXPECT_EQ(answer.outcome, ipoddb::WriteAnswer::Outcome::RequestUnusable) << r.out;
        EXPECT_NE(answer.reason.find(c.why), std::string::npos) << r.out;
        EXPECT_TRUE(readAll(db()) == ipod.before) << "the iPod's database changed";
    }
    // The same request whole is written, as libgpod reads it.
    const auto r = run({tool("toipod"), "-m=E:", "-n=x"}, good);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(attributeOr(tunes2pod(dir / "ipod").songs[1].attrs, "rating"), "80");
}

// An edit list the tool cannot trust is never applied, and the tool says why: one cut short or
// damaged, one naming a song that is not there, one made against a database another program
// has written since, one naming another database than its caller. The work file the list was
// found from is written whole in its place, in the same run; with none to take, nothing is.
TEST_F(ToipodTest, AnEditListItCannotTrustIsNeverAppliedAndTheWorkFileIsTakenInstead) {
    const SignedIpod ipod = makeSignedIpod(dir.path(), db());
    ASSERT_FALSE(HasFailure());
    const std::string base = ipoddb::databaseStampOfBytes(ipod.before);
    const auto list = secondSongRated80(ipod, base);
    ASSERT_TRUE(list);
    ASSERT_NE(list->find("song 1 "), std::string::npos) << *list;
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = *list;
        const std::size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return t.replace(at, from.size(), to);
    };
    struct Case {
        const char* what;
        std::string list, expected;
        // A caller that expects another database is refused the whole write too.
        int wholeWritten = 0;
    } cases[] = {
        {"cut short", list->substr(0, list->size() - 8), base},
        {"cut in its playlists", list->substr(0, list->find("</playlist>")), base},
        {"its end damaged", replaced("end 1 0", "end 2 0"), base},
        {"another song at the place", replaced("song 1 ", "song 2 "), base},
        {"a value the song does not hold", replaced("rating \"", "rating \"9"), base},
        {"a value the database has no place for", replaced(" rating ", " ratingx "), base},
        {"another database than the caller's", *list, "1:00000000000000000000000000000000", 5},
        // Found only once every song was weighed and the new file was being written.
        {"a playlist the database does not hold", replaced("plid=\"4242\"", "plid=\"4243\""), base},
    };
    // A write given up leaves the iPod's folder as it was: no new file half written beside
    // the database, no sign of a write under way.
    const auto folder = [&] { return namesIn(db().parent_path()); };
    const std::set<std::string> before = folder();
    // The work file the list was found from, and none.
    ipoddb::WorkFile rated = ipoddb::parseWorkFile(ipod.read);
    ipoddb::setAttribute(rated.songs[1].attrs, "rating", "80");
    const std::string ratedText = ipoddb::formatWorkFile(rated);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(workFile());
        const auto r = toipodOnEdits(c.list, c.expected);
        EXPECT_EQ(r.exitCode, 6) << r.err;
        EXPECT_NE(r.err.find("the edit list"), std::string::npos) << r.err;
        EXPECT_EQ(firstDifference(readAll(db()), ipod.before), "none");
        EXPECT_EQ(folder(), before);

        testing_support::writeFile(workFile(), ratedText);
        const auto whole = toipodOnEdits(c.list, c.expected);
        EXPECT_EQ(whole.exitCode, c.wholeWritten) << whole.err;
        EXPECT_NE(whole.err.find("the whole work file is written instead"), std::string::npos)
            << whole.err;
        if (c.wholeWritten != 0) {
            EXPECT_EQ(firstDifference(readAll(db()), ipod.before), "none");
            EXPECT_EQ(folder(), before);
            continue;
        }
        const ipoddb::WorkFile back = tunes2pod(dir / "ipod");
        ASSERT_EQ(back.songs.size(), rated.songs.size());
        for (std::size_t k = 0; k < back.songs.size(); ++k)
            EXPECT_EQ(attributeOr(back.songs[k].attrs, "rating"),
                      attributeOr(rated.songs[k].attrs, "rating"))
                << k;
        testing_support::writeFile(db(), ipod.before);
    }
    fs::remove(workFile());
    // A list naming every song is weighed in runs on several threads: a value the last song
    // does not hold refuses it all the same, whichever run is weighed first.
    ipoddb::WorkFile every = ipoddb::parseWorkFile(ipod.read);
    for (ipoddb::Song& song : every.songs) ipoddb::setAttribute(song.attrs, "rating", "60");
    const auto all = editListFound(ipod.read, ipoddb::formatWorkFile(every), base);
    ASSERT_TRUE(all);
    const std::size_t last = all->rfind("\nsong ");
    ASSERT_EQ(last, all->find("\nsong " + std::to_string(every.songs.size() - 1) + " ")) << *all;
    const std::size_t was = all->find(" rating ", last) + 8;
    const std::size_t wasEnd = all->find(' ', (*all)[was] == '"' ? all->find('"', was + 1) : was);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("every song, the last one's value another");
        const auto r = toipodOnEdits(std::string(*all).replace(was, wasEnd - was, "\"7\""), base);
        EXPECT_EQ(r.exitCode, 6) << r.err;
        EXPECT_EQ(firstDifference(readAll(db()), ipod.before), "none");
        EXPECT_EQ(folder(), before);
    }
    EXPECT_EQ(toipodOnEdits(*all, base).exitCode, 0);
    for (const ipoddb::Song& song : tunes2pod(dir / "ipod").songs)
        EXPECT_EQ(attributeOr(song.attrs, "rating"), "60");
    testing_support::writeFile(db(), ipod.before);

    // What the whole list says is written (the control the cases above are measured by).
    EXPECT_EQ(toipodOnEdits(*list, base).exitCode, 0);
    EXPECT_NE(readAll(db()), ipod.before);
    EXPECT_EQ(attributeOr(tunes2pod(dir / "ipod").songs[1].attrs, "rating"), "80");

    // Another program wrote the database since: its write stays.
    testing_support::writeFile(db(), ipod.before);
    const std::string theirs = anotherProgramWrites(dir / "ipod");
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(toipodOnEdits(*list, base).exitCode, 5);
    EXPECT_EQ(firstDifference(readAll(db()), theirs), "none");
}

}  // namespace
