/*
 * Checks how key paths are parsed and then how the store behaves, using real SQLite files in
 * temporary folders. Paths come from key() and the file name from storeIn(), and opening the same
 * file a second time is how persistence is shown. Where several programs matter, the tests start a
 * writer program or Python and hand over the store through MELLOWIN_REGISTRY or as an argument.
 * That variable belongs to the whole process, so the tests that set it unset it again and cannot
 * share a process with tests running on other threads. The last part builds files that have to be
 * refused and compares their bytes before and after.
 */
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QFile>
#include <thread>

#include "platform/testing/test_support.h"

namespace reg = platform::registry;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// Throws on a path that does not parse, so a typo in a test stops that test instead of
// dereferencing an empty optional.
reg::KeyPath key(const char* text) {
    auto k = reg::KeyPath::parse(QString::fromUtf8(text));
    if (!k) throw std::invalid_argument(text);
    return *k;
}

// Yields only the path; the file appears when a Registry opens it. Two calls with the same folder
// give the same store, which the reopening test relies on.
QString storeIn(const TempDir& dir) {
    return QString::fromStdString((dir / "registry.sqlite").string());
}

}  // namespace

// An empty hive in a case means that parse() has to refuse the text; its names are then not looked
// at.
TEST(KeyPath, ParsesHiveNamesInEitherForm) {
    struct Case {
        const char* text;
        std::optional<reg::Hive> hive;
        QStringList names;
    } cases[] = {
        {"HKEY_CURRENT_USER\\Software\\X", reg::Hive::CurrentUser, {"Software", "X"}},
        {"hkcu\\Software\\X", reg::Hive::CurrentUser, {"Software", "X"}},
        {"HKUS\\.DEFAULT", reg::Hive::Users, {".DEFAULT"}},
        {"hkey_users\\.DEFAULT", reg::Hive::Users, {".DEFAULT"}},
        {"HKLM", reg::Hive::LocalMachine, {}},
        {"HKCR\\", reg::Hive::ClassesRoot, {}},
        {"HKCC\\System", reg::Hive::CurrentConfig, {"System"}},
        {"HKPD", reg::Hive::PerformanceData, {}},
        {"HKEY_DYN_DATA\\A", reg::Hive::DynData, {"A"}},
        // The users hive's short form is HKUS; HKU names nothing.
        {"HKU\\.DEFAULT", std::nullopt, {}},
        // Only the whole first name is a hive.
        {"HKCUX\\Software", std::nullopt, {}},
        {"HKCU\\Software\\\\X", std::nullopt, {}},
        {"", std::nullopt, {}},
        {"Software\\X", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        auto k = reg::KeyPath::parse(QString::fromUtf8(c.text));
        // Both sides must agree on success or refusal. After this, an empty k means that c.hive is
        // empty too, so the continue below guards both dereferences.
        ASSERT_EQ(k.has_value(), c.hive.has_value()) << c.text;
        if (!k) continue;
        EXPECT_EQ(k->hive, *c.hive) << c.text;
        EXPECT_EQ(k->names, c.names) << c.text;
    }
    // toString() gives the long upper-case form whichever form was parsed, while the names below
    // the hive keep their spelling.
    EXPECT_EQ(key("hkcu\\Software\\X").toString(), "HKEY_CURRENT_USER\\Software\\X");
    EXPECT_EQ(key("HKUS").toString(), "HKEY_USERS");
}

TEST(Registry, TypedValuesSurviveReopening) {
    TempDir dir;
    const QStringList multi{"first", "zweite Zeile", "ünï"};
    // The length is given because the bytes start with a zero: without it the array would end
    // there and be empty. The five bytes also end in a zero, which must not be taken for a text
    // terminator.
    const QByteArray bytes("\x00\x01\x0a\xff\x00", 5);
    const struct Case {
        const char* name;
        reg::Value value;
    } cases[] = {
        {"Text", reg::Value::fromString("C:\\Program Files\\ünïcode")},
        {"EmptyText", reg::Value::fromString("")},
        {"Expand", reg::Value::fromString("%TEMP%\\x", reg::ValueType::ExpandString)},
        {"Multi", reg::Value::fromMultiString(multi)},
        {"Number", reg::Value::fromDWord(0xDEADBEEF)},
        {"Big", reg::Value::fromQWord(0x0123456789ABCDEFull)},
        {"Bytes", reg::Value::fromBinary(bytes)},
        {"NoBytes", reg::Value::fromBinary({})},
        {"", reg::Value::fromString("default value")},
    };
    const auto k = key("HKLM\\Software\\Mellowin\\Types");
    {
        // This registry is closed at the end of the block, so the checks below read what reached
        // the file and not the state of a connection still open.
        reg::Registry r(storeIn(dir));
        for (const auto& c : cases) ASSERT_TRUE(r.setValue(k, c.name, c.value, true)) << c.name;
    }
    reg::Registry r(storeIn(dir));
    for (const auto& c : cases) {
        auto v = r.value(k, c.name);
        ASSERT_TRUE(v) << c.name;
        EXPECT_EQ(*v, c.value) << c.name;
    }
    EXPECT_EQ(r.value(k, "Text")->toString(), "C:\\Program Files\\ünïcode");
    // The terminating zero byte is part of the stored data, though toString() leaves it out.
    EXPECT_EQ(r.value(k, "Text")->data.right(1), QByteArray(1, '\0'));
    EXPECT_EQ(r.value(k, "Multi")->toStringList(), multi);
    EXPECT_EQ(r.value(k, "Number")->toDWord(), 0xDEADBEEFu);
    // Little-endian: 0xDEADBEEF is stored as EF BE AD DE, lowest byte first.
    EXPECT_EQ(r.value(k, "Number")->data, QByteArray("\xef\xbe\xad\xde", 4));
    EXPECT_EQ(r.value(k, "Big")->toQWord(), 0x0123456789ABCDEFull);
    EXPECT_EQ(r.value(k, "Bytes")->data, bytes);
    EXPECT_TRUE(r.value(k, "NoBytes")->data.isEmpty());
    // The conversion goes by length, not by type: this text has far more than 4 bytes, so there is
    // no number to return.
    EXPECT_FALSE(r.value(k, "Text")->toDWord());
    EXPECT_FALSE(r.value(k, "Missing"));
    EXPECT_FALSE(r.value(key("HKLM\\Software\\Nowhere"), "Text"));
}

TEST(Registry, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
    TempDir dir;
    reg::Registry r(storeIn(dir));
    r.createKey(key("HKCU\\Software\\MyApp\\Sub"));
    EXPECT_TRUE(r.keyExists(key("hkey_current_user\\SOFTWARE\\myapp\\sub")));
    r.createKey(key("HKCU\\SOFTWARE\\MYAPP"));  // the same key: nothing new
    // One entry, spelled as at the first creation; the upper-case createKey() neither added a key
    // nor renamed this one.
    EXPECT_EQ(*r.subKeys(key("HKCU\\Software")), QStringList{"MyApp"});

    ASSERT_TRUE(r.setValue(key("HKCU\\Software\\MyApp"), "Volume", reg::Value::fromDWord(1)));
    // Differs in case in both the key and the value name, yet has to hit the same value: the
    // number becomes 2 and the name stays "Volume".
    ASSERT_TRUE(r.setValue(key("hkcu\\software\\myapp"), "VOLUME", reg::Value::fromDWord(2)));
    auto all = *r.values(key("HKCU\\Software\\MyApp"));
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].name, "Volume");
    EXPECT_EQ(all[0].value.toDWord(), 2u);
    EXPECT_EQ(r.value(key("HKCU\\Software\\MyApp"), "volume")->toDWord(), 2u);

    // Hives are separate trees.
    EXPECT_FALSE(r.keyExists(key("HKLM\\Software\\MyApp")));
}

TEST(Registry, EnumeratesInAStableOrder) {
    TempDir dir;
    reg::Registry r(storeIn(dir));
    const auto k = key("HKCU\\Software\\Order");
    for (const char* name : {"beta", "Alpha", "gamma", "ALPHA2"}) r.createKey(k.child(name));
    // Sorting ignores case, so "Alpha" precedes "ALPHA2" as its prefix. Ordering by bytes would
    // put "ALPHA2" first, because 'L' sorts before 'l'.
    EXPECT_EQ(*r.subKeys(k), (QStringList{"Alpha", "ALPHA2", "beta", "gamma"}));

    // The order goes z, a, m; writing "A" changes the value of "a" in place; removing z leaves a,
    // m; setting z again appends it, giving a, m, z.
    for (const char* name : {"z", "a", "m"}) r.setValue(k, name, reg::Value::fromString(name));
    r.setValue(k, "A", reg::Value::fromString("again"));  // keeps its place
    r.removeValue(k, "z");
    r.setValue(k, "z", reg::Value::fromString("back"));  // comes last now
    QStringList names;
    // Copied into a variable first: looping straight over *r.values(k) would refer into a
    // temporary optional that may be gone before the first pass.
    const auto listed = *r.values(k);
    for (const auto& nv : listed) names << nv.name;
    EXPECT_EQ(names, (QStringList{"a", "m", "z"}));

    // An existing key with nothing in it gives an empty list, a missing key gives no list at all.
    // Callers can tell the two apart, and the four checks here hold that difference.
    EXPECT_EQ(*r.subKeys(k.child("beta")), QStringList{});
    EXPECT_TRUE(r.values(k.child("beta"))->isEmpty());
    EXPECT_FALSE(r.subKeys(k.child("none")));
    EXPECT_FALSE(r.values(k.child("none")));
    // Values can sit on a hive itself, and a hive lists its keys.
    EXPECT_TRUE(r.setValue(key("HKCC"), "Top", reg::Value::fromDWord(7)));
    EXPECT_EQ(*r.subKeys(key("HKCU")), QStringList{"Software"});
}

TEST(Registry, RemovingAKeyTakesEverythingBelowIt) {
    TempDir dir;
    reg::Registry r(storeIn(dir));
    const auto app = key("HKCU\\Software\\Doomed");
    // The final true creates the key and the missing ones above it, so no createKey() is needed
    // before these writes.
    r.setValue(app, "v", reg::Value::fromString("x"), true);
    r.setValue(app.child("A").child("Deep"), "v", reg::Value::fromDWord(1), true);
    r.setValue(app.child("B"), "v", reg::Value::fromBinary("\x01"), true);
    r.setValue(key("HKCU\\Software\\Kept"), "v", reg::Value::fromString("stays"), true);

    // The path is spelled differently from the one created, so removal too must match without
    // regard to case.
    EXPECT_TRUE(r.removeKey(key("hkcu\\software\\DOOMED")));
    EXPECT_FALSE(r.keyExists(app));
    EXPECT_FALSE(r.keyExists(app.child("A").child("Deep")));
    // The key is already gone, and removing a missing key reports false instead of throwing.
    EXPECT_FALSE(r.removeKey(app));
    EXPECT_EQ(*r.subKeys(key("HKCU\\Software")), QStringList{"Kept"});
    EXPECT_EQ(r.value(key("HKCU\\Software\\Kept"), "v")->toString(), "stays");

    // Nothing of the old tree comes back with a new key of the same name.
    r.createKey(app.child("A"));
    // Creating "A" also created the missing "Doomed" above it. Its old value "v" must not reappear
    // there.
    EXPECT_TRUE(r.values(app)->isEmpty());
    EXPECT_TRUE(r.values(app.child("A"))->isEmpty());
    EXPECT_TRUE(r.subKeys(app.child("A"))->isEmpty());

    // Returning false is not enough: the next check shows that the refused call did not clear the
    // keys below the hive either.
    EXPECT_FALSE(r.removeKey(key("HKCU")));
    EXPECT_TRUE(r.keyExists(key("HKCU\\Software\\Kept")));
    EXPECT_FALSE(r.removeValue(key("HKCU\\Software\\Kept"), "none"));
    EXPECT_TRUE(r.removeValue(key("HKCU\\Software\\Kept"), "V"));
    EXPECT_FALSE(r.removeValue(key("HKCU\\Software\\None"), "v"));
}

TEST(Registry, WritesToAMissingKeyOnlyWhenAskedToCreateIt) {
    TempDir dir;
    reg::Registry r(storeIn(dir));
    const auto k = key("HKCU\\Software\\Later");
    // The refused write must leave no trace, hence the check that the key still does not exist.
    EXPECT_FALSE(r.setValue(k, "v", reg::Value::fromDWord(1)));
    EXPECT_FALSE(r.keyExists(k));
    EXPECT_TRUE(r.setValue(k, "v", reg::Value::fromDWord(1), true));
    EXPECT_TRUE(r.keyExists(k));
    // Built by hand, this path never went through parse(), so createKey() has to check names
    // itself. A name holding a backslash could not be told from two nested keys once written as
    // text.
    EXPECT_THROW(r.createKey(reg::KeyPath{reg::Hive::CurrentUser, {"a\\b"}}),
                 std::invalid_argument);
    // 256 characters is one more than the Windows registry allows in a key name.
    EXPECT_THROW(r.createKey(reg::KeyPath{reg::Hive::CurrentUser, {QString(256, 'x')}}),
                 std::invalid_argument);
}

TEST(Registry, StoreLivesWhereTheSettingsSay) {
    TempDir dir;
    const QByteArray home = qgetenv("HOME"), config = qgetenv("XDG_CONFIG_HOME");
    // Puts the environment back on every way out of the test, a failed ASSERT included. qgetenv()
    // returns an empty array for an unset variable, so an empty XDG_CONFIG_HOME is restored by
    // unsetting it.
    struct Restore {
        QByteArray home, config;
        ~Restore() {
            qputenv("HOME", home);
            config.isEmpty() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", config);
            qunsetenv("MELLOWIN_REGISTRY");
        }
    } restore{home, config};
    // Set but empty has to count as not set, otherwise the expected path below would not come from
    // XDG_CONFIG_HOME.
    qputenv("MELLOWIN_REGISTRY", "");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.path().string()));
    EXPECT_EQ(reg::Registry::defaultFile(),
              QString::fromStdString((dir / "mellowin/registry.sqlite").string()));
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask, and the path falls back to
    // .config below HOME.
    qputenv("XDG_CONFIG_HOME", "relative/ignored");
    qputenv("HOME", QByteArray::fromStdString(dir.path().string()));
    EXPECT_EQ(reg::Registry::defaultFile(),
              QString::fromStdString((dir / ".config/mellowin/registry.sqlite").string()));

    // The shared store follows MELLOWIN_REGISTRY, creating the file's folder.
    const auto first = QString::fromStdString((dir / "one/store.sqlite").string());
    const auto second = QString::fromStdString((dir / "two/store.sqlite").string());
    qputenv("MELLOWIN_REGISTRY", first.toUtf8());
    reg::Registry::shared()->setValue(key("HKCU\\Software\\Where"), "v",
                                      reg::Value::fromString("one"), true);
    qputenv("MELLOWIN_REGISTRY", second.toUtf8());
    // The shared store is already open on the first file; the changed variable alone must make
    // shared() switch. The key missing here and found again after switching back shows two
    // separate files.
    EXPECT_EQ(reg::Registry::shared()->file(), second);
    EXPECT_FALSE(reg::Registry::shared()->keyExists(key("HKCU\\Software\\Where")));
    qputenv("MELLOWIN_REGISTRY", first.toUtf8());
    EXPECT_EQ(reg::Registry::shared()->value(key("HKCU\\Software\\Where"), "v")->toString(), "one");
    EXPECT_EQ(QFile::permissions(QString::fromStdString((dir / "one").string())) & 0077, 0);
    qunsetenv("MELLOWIN_REGISTRY");

    // WAL: readers and writers of other programs do not block each other.
    const std::string header = readFile(first.toStdString());
    // Keeps the two reads below within the string. Bytes 18 and 19 of an SQLite file are its write
    // and read format versions, and 2 in both means WAL.
    ASSERT_GE(header.size(), 20u);
    EXPECT_EQ(header[18], 2);
    EXPECT_EQ(header[19], 2);
}

TEST(Registry, ProgramsWritingAtOnceLoseNothing) {
    TempDir dir;
    const QString file = storeIn(dir);
    // The store does not exist yet: the writers also race to create it.
    qputenv("MELLOWIN_REGISTRY", file.toUtf8());
    constexpr int kCount = 300;
    const std::vector<std::string> names{"one", "two", "three"};
    // Sized before the threads start: each thread fills only its own element and the vector never
    // moves, so no lock is needed.
    std::vector<testing_support::RunResult> results(names.size());
    std::vector<std::thread> writers;
    for (size_t i = 0; i < names.size(); ++i) {
        // The index is captured by value because the loop goes on changing i while the threads
        // run.
        writers.emplace_back([&, i] {
            results[i] =
                testing_support::run({REGISTRY_TEST_WRITER, names[i], std::to_string(kCount)});
        });
    }
    // The writers find the store through the variable, so it may be unset only once all of them
    // have finished. Joining also makes the results ready to read.
    for (auto& w : writers) w.join();
    qunsetenv("MELLOWIN_REGISTRY");
    for (size_t i = 0; i < names.size(); ++i)
        ASSERT_EQ(results[i].exitCode, 0) << names[i] << ": " << results[i].err;

    reg::Registry r(file);
    const auto shared = *r.values(key("HKCU\\Software\\Race\\Shared"));
    // Three writers with 300 values each must leave 900 in the one key they share; a write lost to
    // another program would make it fewer.
    EXPECT_EQ(shared.size(), kCount * static_cast<int>(names.size()));
    const auto section =
        *r.values(key("HKCU\\Software\\VB and VBA Program Settings\\Race\\Section"));
    EXPECT_EQ(section.size(), kCount * static_cast<int>(names.size()));
    for (const auto& n : names) {
        const auto own = *r.values(key(("HKCU\\Software\\Race\\" + n).c_str()));
        ASSERT_EQ(own.size(), kCount) << n;
        // Values are listed in the order they were first set, so position i must hold number i, as
        // with "one-0" and 0, even though the other writers were busy in between.
        for (int i = 0; i < kCount; ++i) {
            EXPECT_EQ(own[i].name, QString::fromStdString(n) + '-' + QString::number(i));
            EXPECT_EQ(own[i].value.toDWord(), static_cast<std::uint32_t>(i));
        }
    }
}

// The store's files opened and closed by other code of the same program (a file dialog that
// looks into the settings folder does) take SQLite's locks with them; another program that
// then closes its connection deletes the log this one writes. What this program writes after
// that still reaches every other program.
TEST(Registry, WritesAfterTheLocksWereDroppedStillReachTheOtherPrograms) {
    TempDir dir;
    const QString file = storeIn(dir);
    // Stays open to the end of the test, since the point is what happens to a connection whose log
    // disappears.
    reg::Registry r(file);
    ASSERT_TRUE(r.setValue(key("HKCU\\Software\\Kept"), "before", reg::Value::fromDWord(1), true));
    // Closing any descriptor of a file drops all POSIX locks the process holds on it, even those
    // taken through another descriptor. The three names are the database, its log and the shared
    // index of the log.
    for (const char* name : {"", "-wal", "-shm"}) {
        const int fd = ::open((file.toStdString() + name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
    }
    qputenv("MELLOWIN_REGISTRY", file.toUtf8());
    // With the locks gone, this program looks like the last user when it closes, so SQLite copies
    // the log into the database and deletes it.
    const auto other = testing_support::run({REGISTRY_TEST_WRITER, "other", "1"});
    qunsetenv("MELLOWIN_REGISTRY");
    ASSERT_EQ(other.exitCode, 0) << other.err;
    // Without opening the store again, this write would go into a deleted log. It would still
    // succeed, and r could read it back, so only another process can show whether it arrived.
    ASSERT_TRUE(r.setValue(key("HKCU\\Software\\Kept"), "after", reg::Value::fromDWord(2), true));

    // Read as another program reads: a connection of its own, from another process.
    const auto read = testing_support::run(
        {"python3", "-c",
         "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]);"
         "print(c.execute(\"select count(*) from reg_values where name='after'\").fetchone()[0])",
         file.toStdString()});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.out, "1\n");
    // The reverse direction: the connection held here also sees what the other program wrote in
    // the meantime.
    EXPECT_EQ(r.value(key("HKCU\\Software\\Race\\other"), "other-0")->toDWord(), 0u);
}

namespace {

// A real SQLite database that belongs to some other program.
void makeForeignDatabase(const std::string& file) {
    // A valid database with a table of its own, so it cannot be refused for failing to open as
    // SQLite; the refusal must come from its contents.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE songs(title TEXT); INSERT INTO songs VALUES('x')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

// A store of ours whose data pages were overwritten.
void makeDamagedStore(const std::string& file) {
    {
        // Closed before the file is read back, because recent writes may sit in the log until the
        // last connection closes and moves them into the database.
        reg::Registry r(QString::fromStdString(file));
        for (int i = 0; i < 200; ++i)
            r.setValue(key("HKCU\\Software\\Damaged"), QString::number(i),
                       reg::Value::fromString(QString(100, 'x')), true);
    }
    std::string bytes = readFile(file);
    // The loop below writes up to byte 8191, so the file must be longer than that; the 200 values
    // of 100 characters see to it.
    ASSERT_GT(bytes.size(), 8192u);
    // The first 4096 bytes stay intact, so the file still starts like a proper SQLite database and
    // the damage shows only further in.
    for (size_t i = 4096; i < 8192; ++i) bytes[i] = '\x5a';
    writeFile(file, bytes);
}

}  // namespace

TEST(Registry, RefusesAFileThatIsNotAHealthyStoreAndLeavesItAlone) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"text file", [](const std::string& f) { writeFile(f, std::string(5000, 'a') + "\n"); }},
        {"foreign database", makeForeignDatabase},
        {"damaged store", makeDamagedStore},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so that the listing at the end holds nothing from the case
        // before.
        TempDir dir;
        const std::string file = (dir / "registry.sqlite").string();
        c.make(file);
        // Checkpointed already: what is on disk now is what must stay.
        std::filesystem::remove(file + "-wal");
        std::filesystem::remove(file + "-shm");
        const std::string before = readFile(file);
        try {
            reg::Registry r(QString::fromStdString(file));
            // Reached only when the constructor did not throw.
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const reg::StoreError& e) {
            // The message is meant for the user, so it has to name the file and say that it was
            // not touched.
            EXPECT_TRUE(e.message().contains(QString::fromStdString(file))) << c.what;
            EXPECT_TRUE(e.message().contains("left as it is")) << e.what();
        }
        // Compared inside EXPECT_TRUE so that a mismatch prints the name of the case and not the
        // whole file.
        EXPECT_TRUE(readFile(file) == before) << c.what << " was changed";
        // Looks for leftovers such as a backup or a renamed copy. The -shm and -wal files are
        // passed over because SQLite may create them merely by opening a database.
        std::vector<std::string> entries;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename() != "registry.sqlite-shm" &&
                entry.path().filename() != "registry.sqlite-wal")
                entries.push_back(entry.path().filename().string());
        EXPECT_EQ(entries, std::vector<std::string>{"registry.sqlite"}) << c.what;
    }

    // A folder where the file should be, and a file that cannot be read.
    TempDir dir;
    std::filesystem::create_directories(dir / "registry.sqlite");
    EXPECT_THROW(reg::Registry(storeIn(dir)), reg::StoreError);
    // Root reads files whatever their permission bits say, so the case can be tested only as an
    // ordinary user.
    if (geteuid() != 0) {
        TempDir locked;
        const std::string file = (locked / "registry.sqlite").string();
        { reg::Registry r(QString::fromStdString(file)); }
        // The store was created and closed just before, so it is a healthy one and the missing
        // permissions are the only reason to refuse it.
        std::filesystem::permissions(file, std::filesystem::perms::none);
        EXPECT_THROW(reg::Registry(QString::fromStdString(file)), reg::StoreError);
    }
}
