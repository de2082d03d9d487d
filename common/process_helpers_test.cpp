/*
 * Checks finding and ending programs by name in two layers. The rule tests feed fixed process
 * lists to isRunningAmong and endingWith, so they need no real process. The other tests copy
 * /bin/sleep under chosen names, start the copies through Running and call IsProcessRunning and
 * KillProcessByName on the live system. There the temporary folder is declared before the copies,
 * so the copies are killed before their files go.
 */
#include "common/process_helpers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <memory>

#include "platform/testing/test_support.h"

using platform::process::ProcessEntry;
using testing_support::TempDir;

namespace {

TEST(ProcessHelpersRules, IsProcessRunningComparesWholeNamesLongerThanFive) {
    const QList<ProcessEntry> list = {
        {10, "iTunes.exe"}, {11, "x.exe"}, {12, ""}, {13, "      "}, {14, "Brindle.exe"}};
    // "unes.exe" is the end of "iTunes.exe" and still not found, as the whole name must match.
    // "x.exe" is in the list under 11, but its 5 characters fall under the length limit.
    struct Case {
        const char* name;
        bool found;
    } cases[] = {
        {"itunes.exe", true}, {"ITUNES.EXE", true}, {"unes.exe", false},   {"iTunes", false},
        {"x.exe", false},     {"", false},          {"brindle.exe", true}, {" ", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModMainCode::isRunningAmong(list, c.name), c.found) << c.name;
}

TEST(ProcessHelpersRules, KillProcessByNameMatchesTheEndOfTheName) {
    const QList<ProcessEntry> list = {{1, "x.exe"},  {2, "yx.exe"}, {3, "C:\\Tools\\X.EXE"},
                                      {4, "x.exe2"}, {5, "ex.e"},   {6, "Mellowin.exe"}};
    // "x.exe " has six characters, so "yx.exe" is compared whole and fails, while "x.exe" matches.
    struct Case {
        const char* name;
        QList<qint64> ended;
    } cases[] = {
        {"x.exe", {1, 2, 3}},
        {"X.Exe", {1, 2, 3}},
        {"Mellowin.exe", {6}},
        {"mellowin.exe", {6}},
        {"", {}},
        // The end is cut to the name's length before blanks are trimmed from either side.
        {"x.exe ", {1}},
        {"xx.exe", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ModMainCode::endingWith(list, c.name), c.ended) << c.name;
}

// Copies of `sleep` running under names of our choosing.
class Running {
public:
    Running(const TempDir& dir, const QString& name) {
        const QString path = QString::fromStdString((dir.path() / name.toStdString()).string());
        // Two copies may share one name; the second then starts from the file already there, since
        // QFile::copy does not overwrite.
        if (!QFile::exists(path)) QFile::copy("/bin/sleep", path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
        p_.start(path, {"30"});
        p_.waitForStarted();
        QElapsedTimer t;
        t.start();
        // The tests look processes up by name, so the copy must show its new name first; the wait
        // gives up after 5 seconds.
        while (platform::process::executableFileName(p_.processId()) != name && t.elapsed() < 5000)
            QThread::msleep(5);
    }
    ~Running() {
        p_.kill();
        p_.waitForFinished();
    }
    // waitForFinished returns false for a process that has already finished, so the state is asked
    // first.
    bool ended() { return p_.state() == QProcess::NotRunning || p_.waitForFinished(3000); }
    bool stillRunning() { return !p_.waitForFinished(100); }

private:
    QProcess p_;
};

TEST(ProcessHelpers, FindRealProcessesByTheSuitesNames) {
    TempDir dir;
    Running itunes(dir, "iTunes.exe");
    Running brindle(dir, "brindle");
    Running shortName(dir, "x.exe");
    EXPECT_TRUE(ModMainCode::IsProcessRunning("itunes.exe"));
    EXPECT_TRUE(ModMainCode::IsProcessRunning("Brindle.exe"));
    EXPECT_FALSE(ModMainCode::IsProcessRunning("brindle"));  // our programs carry the suite's names
    EXPECT_FALSE(ModMainCode::IsProcessRunning("x.exe"));
}

TEST(ProcessHelpers, EndRealProcessesByTheEndOfTheirName) {
    // Names no other test uses: tests run side by side, and this ends what it finds.
    TempDir dir;
    // The process id keeps the name apart from other running test programs, for example
    // "q4711.exe".
    const QString name = QStringLiteral("q%1.exe").arg(QCoreApplication::applicationPid());
    auto copy1 = std::make_unique<Running>(dir, name);
    auto copy2 = std::make_unique<Running>(dir, name);
    auto longer = std::make_unique<Running>(dir, "z" + name);
    auto other = std::make_unique<Running>(dir, name + "2");

    // Both copies and the longer name go in one call; nothing else is touched.
    ModMainCode::KillProcessByName(name.toUpper());
    EXPECT_TRUE(copy1->ended());
    EXPECT_TRUE(copy2->ended());
    EXPECT_TRUE(longer->ended());
    EXPECT_FALSE(ModMainCode::IsProcessRunning(name));
    EXPECT_TRUE(other->stillRunning());

    ModMainCode::KillProcessByName("");
    EXPECT_TRUE(other->stillRunning());
}

}  // namespace
