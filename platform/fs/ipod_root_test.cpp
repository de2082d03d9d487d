#include "platform/fs/ipod_root.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/testing/test_support.h"

namespace fs = platform::fs;
namespace stdfs = std::filesystem;
using testing_support::OutOfDescriptors;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

void makeIpod(const stdfs::path& root) {
    writeFile(root / "iPod_Control/iTunes/iTunesDB", "db");
    writeFile(root / "iPod_Control/Music/F00/A.mp3", "song");
}

}  // namespace

// A link planted anywhere on the iPod never lets a write, a delete or a listing reach the
// user's files it points at.
TEST(IpodRoot, NeverFollowsALinkOutOfTheIpod) {
    struct Case {
        const char* link;    // on the iPod, a link to the same name in the user's folder
        const char* target;  // what the program works on
    } cases[] = {
        {"iPod_Control/Music", "iPod_Control/Music/F00/letter.txt"},
        {"iPod_Control/Music/F00", "iPod_Control/Music/F00/letter.txt"},
        {"iPod_Control", "iPod_Control/Music/F00/letter.txt"},
        {"mlw.bat", "mlw.bat"},
    };
    const char* userFiles[] = {"iPod_Control/Music/F00/letter.txt", "mlw.bat"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        TempDir ipod, user;
        makeIpod(ipod.path());
        for (const char* f : userFiles) writeFile(user / f, "the user's letter");
        stdfs::remove_all(ipod / c.link);
        stdfs::create_symlink(user / c.link, ipod / c.link);
        const auto root = fs::IpodRoot::take(ipod.path());
        ASSERT_TRUE(root);
        const stdfs::path target = ipod / c.target;
        try {
            const int fd = root->open(target, O_WRONLY | O_TRUNC | O_CREAT);
            EXPECT_LT(fd, 0);
            if (fd >= 0) ::close(fd);
            // A link standing at the name itself may go; what it points at stays.
            if (std::string(c.link) != c.target) {
                EXPECT_FALSE(root->remove(target));
            }
            if (target.parent_path() != ipod.path()) {
                EXPECT_FALSE(root->list(target.parent_path()));
            }
        } catch (const fs::IpodGone&) {
            // An iPod_Control that is a link makes no iPod.
            EXPECT_STREQ(c.link, "iPod_Control");
            EXPECT_FALSE(root->present());
        }
        for (const char* f : userFiles) EXPECT_EQ(readFile(user / f), "the user's letter") << f;
    }
}

TEST(IpodRoot, WorksBeneathTheRootUntilTheIpodIsEmptied) {
    TempDir ipod;
    makeIpod(ipod.path());
    const auto root = fs::IpodRoot::take(ipod.path());
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->present());
    EXPECT_TRUE(root->makeFolder(ipod / "iPod_Control/Music/F01"));
    const int fd =
        root->open(ipod / "iPod_Control/Music/F01/B.mp3.mlwpart", O_WRONLY | O_CREAT | O_EXCL);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "b", 1), 1);
    ::close(fd);
    EXPECT_TRUE(root->rename(ipod / "iPod_Control/Music/F01/B.mp3.mlwpart",
                             ipod / "iPod_Control/Music/F01/B.mp3"));
    EXPECT_EQ(readFile(ipod / "iPod_Control/Music/F01/B.mp3"), "b");
    const auto entries = root->list(ipod / "iPod_Control/Music");
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 2u);
    EXPECT_THROW(root->open(ipod / "../outside", O_RDONLY), std::runtime_error);
    EXPECT_THROW(root->open("/etc/passwd", O_RDONLY), std::runtime_error);

    // An iPod emptied meanwhile keeps its folder's identity, but it is no iPod any more.
    stdfs::remove_all(ipod / "iPod_Control");
    EXPECT_FALSE(root->present());
    EXPECT_THROW(root->makeFolder(ipod / "iPod_Control/Music"), fs::IpodGone);
    EXPECT_FALSE(root->makeFolder(ipod / "iPod_Control"));
    EXPECT_FALSE(stdfs::exists(ipod / "iPod_Control"));
}

// An iPod unmounted meanwhile leaves its mount folder (emptied) or another folder under
// its name; neither is the iPod found at start.
TEST(IpodRoot, AGoneOrReplacedIpodStopsEveryWrite) {
    TempDir place;
    const stdfs::path at = place / "IPOD";
    makeIpod(at);
    const auto root = fs::IpodRoot::take(at);
    ASSERT_TRUE(root);
    const fs::HeldIpodRoot held(*root);

    stdfs::rename(at, place / "away");
    makeIpod(at);  // another iPod, or the same folder refilled, under the same name
    EXPECT_FALSE(root->present());
    EXPECT_THROW(root->open(at / "iPod_Control/Music/F00/X.mp3", O_WRONLY | O_CREAT), fs::IpodGone);
    EXPECT_THROW(root->remove(at / "iPod_Control/Music/F00/A.mp3"), fs::IpodGone);
    EXPECT_THROW(fs::HeldIpodRoot{*root}, fs::IpodGone);
    EXPECT_TRUE(stdfs::exists(at / "iPod_Control/Music/F00/A.mp3"));
    EXPECT_FALSE(stdfs::exists(at / "iPod_Control/Music/F00/X.mp3"));

    // A hold taken before keeps to the iPod it holds: it tells the iPod is gone from its
    // name, and its calls never reach the folder now under that name.
    EXPECT_FALSE(held.present());
    const int fd = held.open(at / "iPod_Control/Music/F00/Y.mp3.part", O_WRONLY | O_CREAT);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    EXPECT_TRUE(
        held.rename(at / "iPod_Control/Music/F00/Y.mp3.part", at / "iPod_Control/Music/F00/Y.mp3"));
    EXPECT_TRUE(held.remove(at / "iPod_Control/Music/F00/A.mp3"));
    EXPECT_TRUE(stdfs::exists(place / "away/iPod_Control/Music/F00/Y.mp3"));
    EXPECT_FALSE(stdfs::exists(place / "away/iPod_Control/Music/F00/A.mp3"));
    EXPECT_EQ(readFile(at / "iPod_Control/Music/F00/A.mp3"), "song");
    for (const char* f : {"Y.mp3", "Y.mp3.part"})
        EXPECT_FALSE(stdfs::exists(at / "iPod_Control/Music/F00" / f)) << f;

    // Handed to a started tool, the identity found at start wins over the folder's own.
    ::setenv(fs::kIdentityVariable, root->handedText().c_str(), 1);
    EXPECT_FALSE(fs::IpodRoot::takeHanded(at)->present());
    ::setenv(fs::kIdentityVariable, root->handedText().c_str(), 1);
    EXPECT_TRUE(fs::IpodRoot::takeHanded(place / "away")->present());
    ::unsetenv(fs::kIdentityVariable);
    EXPECT_TRUE(fs::IpodRoot::takeHanded(at)->present());
}

// The iPod's own mark: the GUID it states of itself, else its database's id. Another iPod in
// the same folder, same device and inode, is told apart by it, and every write refuses it.
TEST(IpodRoot, AnotherIpodInTheSameFolderIsToldByItsMark) {
    // An iTunesDB header with that id at its place.
    const auto database = [](std::uint64_t id) {
        std::string head = "mhbd";
        head.resize(0x20, '\0');
        for (int i = 0; i < 8; ++i) head[0x18 + i] = char((id >> (8 * i)) & 0xFF);
        return head;
    };
    const std::string gnupodsId = database(0x0DF0ADFBE0ADECADULL);
    struct Case {
        const char* what;
        const char* file;  // beneath iPod_Control
        std::string bytes;
        const char* mark;
    } cases[] = {
        {"SysInfo", "Device/SysInfo", "ModelNumStr: xA002\nFirewireGuid: 0x000a27001234abcd\n",
         "g000A27001234ABCD"},
        {"SysInfoExtended", "Device/SysInfoExtended",
         "<dict><key>FireWireGUID</key>\n<string>000A2700FEDCBA98</string></dict>",
         "g000A2700FEDCBA98"},
        {"the database's id", "iTunes/iTunesDB", database(0x1122334455667788ULL),
         "d1122334455667788"},
        {"gnupod's fixed id, which tells no iPod", "iTunes/iTunesDB", gnupodsId, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir ipod;
        makeIpod(ipod.path());
        writeFile(ipod / "iPod_Control" / c.file, c.bytes);
        const auto root = fs::IpodRoot::take(ipod.path());
        ASSERT_TRUE(root);
        EXPECT_EQ(root->identity().mark, c.mark);
        EXPECT_TRUE(root->present());
    }

    TempDir ipod;
    makeIpod(ipod.path());
    writeFile(ipod / "iPod_Control/iTunes/iTunesDB", database(0xAAAAULL));
    const auto byDatabase = fs::IpodRoot::take(ipod.path());
    writeFile(ipod / "iPod_Control/Device/SysInfo", "FirewireGuid: 0x000A270000000001\n");
    const auto byGuid = fs::IpodRoot::take(ipod.path());
    ASSERT_TRUE(byDatabase && byGuid);
    // The same iPod gaining a GUID, or a database another program wrote without an id, is
    // still the iPod found.
    writeFile(ipod / "iPod_Control/iTunes/iTunesDB", gnupodsId);
    EXPECT_TRUE(byDatabase->present());
    writeFile(ipod / "iPod_Control/iTunes/iTunesDB", database(0xAAAAULL));

    // Another iPod in the folder: other GUID, other database id, or no GUID at all.
    writeFile(ipod / "iPod_Control/Device/SysInfo", "FirewireGuid: 0x000A270000000002\n");
    EXPECT_EQ(byGuid->look(), fs::IpodLook::Another);
    EXPECT_THROW(byGuid->open(ipod / "iPod_Control/Music/F00/X.mp3", O_WRONLY | O_CREAT),
                 fs::IpodSwapped);
    EXPECT_THROW(fs::HeldIpodRoot{*byGuid}, fs::IpodSwapped);
    stdfs::remove(ipod / "iPod_Control/Device/SysInfo");
    EXPECT_FALSE(byGuid->present());
    writeFile(ipod / "iPod_Control/iTunes/iTunesDB", database(0xBBBBULL));
    EXPECT_EQ(byDatabase->look(), fs::IpodLook::Another);
    EXPECT_FALSE(stdfs::exists(ipod / "iPod_Control/Music/F00/X.mp3"));

    // Handed to a tool, the mark goes with the device and inode.
    ::setenv(fs::kIdentityVariable, byDatabase->handedText().c_str(), 1);
    const auto handed = fs::IpodRoot::takeHanded(ipod.path());
    ::unsetenv(fs::kIdentityVariable);
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->identity(), byDatabase->identity());
    EXPECT_FALSE(handed->present());
}

// The session's token, written into the lock file it holds: two iPods made from one image
// tell the same mark, but only the one locked carries the token, in the very file locked. A
// tool handed the identity refuses the other one, and a lock file put in place of the one held
// (even holding the same token) is the lock lost; no tool removes, renames or writes over it.
TEST(IpodRoot, TheSessionsTokenTellsTwoIpodsOfOneImageApart) {
    TempDir place;
    const stdfs::path at = place / "ipod";
    makeIpod(at);
    writeFile(at / "iPod_Control/Device/SysInfo", "FirewireGuid: 0x000A270000000001\n");
    // B: A's image, copied before A's session began.
    stdfs::copy(at, place / "b", stdfs::copy_options::recursive);
    const stdfs::path lock = at / "iPod_Control" / fs::kLockFileName;
    const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    const std::string token = fs::writeSessionMark(held);
    ASSERT_EQ(token.size(), 32u);
    const auto a = fs::IpodRoot::take(at);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->identity().session, token);
    ::setenv(fs::kIdentityVariable, a->handedText().c_str(), 1);
    const auto handed = fs::IpodRoot::takeHanded(at);
    ::unsetenv(fs::kIdentityVariable);
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->identity(), a->identity());
    EXPECT_TRUE(handed->present());
    // The lock is no file a tool may touch, whatever its name's case.
    const stdfs::path spare = at / "iPod_Control/spare";
    writeFile(spare, "spare");
    EXPECT_FALSE(a->replaceFile(lock, "written"));
    EXPECT_FALSE(a->rename(spare, at / "ipod_control/MELLOWIN.LOCK"));
    EXPECT_FALSE(a->rename(lock, spare));
    EXPECT_FALSE(a->remove(lock));
    EXPECT_EQ(readFile(lock), token + "\n");
    EXPECT_TRUE(a->remove(spare));

    // B in A's place, at the same folder: same device, inode and mark; not A's lock.
    stdfs::rename(at / "iPod_Control", place / "a-control");
    stdfs::rename(place / "b/iPod_Control", at / "iPod_Control");
    EXPECT_EQ(fs::identityOf(at)->mark, a->identity().mark);
    EXPECT_EQ(handed->look(), fs::IpodLook::LockLost);
    EXPECT_THROW(fs::HeldIpodRoot{*handed}, fs::IpodLockLost);
    EXPECT_THROW(handed->replaceFile(at / "iPod_Control/iTunes/iTunesDB", "A's"), fs::IpodLockLost);
    EXPECT_EQ(readFile(at / "iPod_Control/iTunes/iTunesDB"), "db");
    // B carrying an old token of its own is B still.
    writeFile(at / "iPod_Control" / fs::kLockFileName, std::string(32, 'A') + "\n");
    EXPECT_EQ(handed->look(), fs::IpodLook::LockLost);

    // A back: A again. Its lock file replaced by another (as a restore would put it), the same
    // token copied into it: the lock is lost.
    stdfs::rename(at / "iPod_Control", place / "b/iPod_Control");
    stdfs::rename(place / "a-control", at / "iPod_Control");
    EXPECT_EQ(handed->look(), fs::IpodLook::Present);
    writeFile(at / "iPod_Control/new.lock", token + "\n");
    stdfs::rename(at / "iPod_Control/new.lock", lock);
    EXPECT_EQ(handed->look(), fs::IpodLook::LockLost);
    EXPECT_FALSE(a->present());
    ::close(held);
}

// A look at the iPod that this process cannot make (no descriptor left) is no answer of
// "gone": the iPod is not told gone, nothing is written, and each call fails with the reason.
// Once the iPod really goes, it is told gone as before.
TEST(IpodRoot, ALookThatCannotBeMadeIsNoAnswerOfGone) {
    TempDir place;
    const stdfs::path at = place / "IPOD";
    makeIpod(at);
    const auto root = fs::IpodRoot::take(at);
    ASSERT_TRUE(root);

    bool present = false, threwGone = false, opened = true, replaced = true;
    int openError = 0, replaceError = 0;
    {
        const OutOfDescriptors full;
        present = root->present();
        try {
            const fs::HeldIpodRoot held(*root);
            const int fd = held.open(at / "iPod_Control/Music/F00/X.mp3", O_WRONLY | O_CREAT);
            openError = errno;
            opened = fd >= 0;
            if (fd >= 0) ::close(fd);
            replaced = held.replaceFile(at / "iPod_Control/iTunes/iTunesDB", "new");
            replaceError = errno;
        } catch (const fs::IpodGone&) {
            threwGone = true;
        }
    }
    EXPECT_TRUE(present);
    EXPECT_FALSE(threwGone);
    EXPECT_FALSE(opened);
    EXPECT_EQ(openError, EMFILE);
    EXPECT_FALSE(replaced);
    EXPECT_EQ(replaceError, EMFILE);
    EXPECT_EQ(readFile(at / "iPod_Control/iTunes/iTunesDB"), "db");
    EXPECT_FALSE(stdfs::exists(at / "iPod_Control/Music/F00/X.mp3"));

    EXPECT_TRUE(root->present());
    stdfs::rename(at, place / "away");
    EXPECT_FALSE(root->present());
    EXPECT_THROW(fs::HeldIpodRoot{*root}, fs::IpodGone);
}

TEST(IpodRoot, RemovesOnlyStalePartsOfTheSuite) {
    TempDir ipod;
    makeIpod(ipod.path());
    const stdfs::path f00 = ipod / "iPod_Control/Music/F00";
    writeFile(f00 / "cut.mp3.mlwpart", "half");
    writeFile(ipod / "iPod_Control/Music/F07/CUT.M4A.MLWPART", "half");
    writeFile(f00 / "busy.mp3.mlwpart", "being written");
    writeFile(f00 / "song.mlwpart.mp3", "a song");
    writeFile(ipod / "iPod_Control/notes.mlwpart", "not in a music folder");
    const int busy = ::open((f00 / "busy.mp3.mlwpart").c_str(), O_RDONLY);
    ASSERT_TRUE(fs::holdPart(busy));

    EXPECT_EQ(fs::removeStaleParts(*fs::IpodRoot::take(ipod.path())), 2);
    ::close(busy);
    EXPECT_FALSE(stdfs::exists(f00 / "cut.mp3.mlwpart"));
    EXPECT_FALSE(stdfs::exists(ipod / "iPod_Control/Music/F07/CUT.M4A.MLWPART"));
    for (const auto& kept : {f00 / "busy.mp3.mlwpart", f00 / "song.mlwpart.mp3", f00 / "A.mp3",
                             ipod / "iPod_Control/notes.mlwpart"})
        EXPECT_TRUE(stdfs::exists(kept)) << kept;
}
