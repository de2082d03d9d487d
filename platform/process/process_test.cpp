#include "platform/process/process.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <optional>

#include "platform/process/owner.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"

using namespace platform::process;
using testing_support::TempDir;

namespace {

// A copy of a program under a name of our choosing, started and ended by the test.
class NamedProcess {
public:
    NamedProcess(const TempDir& dir, const QString& name, const QString& from, QStringList args) {
        const QString path = QString::fromStdString((dir.path() / name.toStdString()).string());
        if (!QFile::exists(path)) {
            QFile::copy(from, path);
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        process_.setProgram(path);
        process_.setArguments(args);
        process_.start();
        process_.waitForStarted();
        // The name is the exec'd file's once exec has happened.
        QElapsedTimer t;
        t.start();
        while (executableFileName(process_.processId()) != name && t.elapsed() < 5000)
            QThread::msleep(5);
    }
    ~NamedProcess() {
        process_.kill();
        process_.waitForFinished();
    }
    qint64 pid() const { return process_.processId(); }
    QProcess& process() { return process_; }

private:
    QProcess process_;
};

QString sleepBinary() {
    return QStringLiteral("/bin/sleep");
}

bool listed(qint64 pid, const QString& name) {
    for (const auto& e : snapshot())
        if (e.pid == pid) return e.exeName == name;
    return false;
}

}  // namespace

TEST(ProcessNames, OurProgramsCarryTheOriginalsNames) {
    EXPECT_EQ(originalName("brindle"), "Brindle.exe");
    EXPECT_EQ(originalName("getcover"), "GetCover.exe");
    EXPECT_EQ(originalName("iTunes.exe"), "iTunes.exe");
    EXPECT_EQ(originalName("sleep"), "sleep");
    EXPECT_EQ(nativeName("TOPC.EXE"), QString("topc"));
    EXPECT_EQ(nativeName("AutoUpdator.exe"), QString("autoupdator"));
    EXPECT_FALSE(nativeName("topc"));
    EXPECT_FALSE(nativeName("iTunes.exe"));
}

TEST(ProcessSnapshot, ListsOurOwnProcessesUnderTheSuitesNames) {
    TempDir dir;
    NamedProcess brindle(dir, "brindle", sleepBinary(), {"30"});
    NamedProcess itunes(dir, "iTunes.exe", sleepBinary(), {"30"});
    // Longer than the 15 characters the kernel keeps of a name.
    NamedProcess longName(dir, "a-rather-long-program-name", sleepBinary(), {"30"});
    EXPECT_TRUE(listed(brindle.pid(), "Brindle.exe"));
    EXPECT_TRUE(listed(itunes.pid(), "iTunes.exe"));
    EXPECT_TRUE(listed(longName.pid(), "a-rather-long-program-name"));
    EXPECT_TRUE(listed(QCoreApplication::applicationPid(), "process_test"));

    // A look for names lists what the whole list holds of them, names cut by the kernel
    // included, and nothing else.
    const auto pidsOf = [](const QList<ProcessEntry>& entries) {
        QList<qint64> pids;
        for (const auto& e : entries) pids << e.pid;
        std::sort(pids.begin(), pids.end());
        return pids;
    };
    for (const QString wanted : {"Brindle.exe", "iTunes.exe", "a-rather-long-program-name",
                                 "a-rather-long-program", "sleep", "nothing"}) {
        QList<ProcessEntry> whole;
        for (const auto& e : snapshot())
            if (e.exeName == wanted) whole << e;
        EXPECT_EQ(pidsOf(snapshot([&](const QString& n) { return n == wanted; })), pidsOf(whole))
            << wanted.toStdString();
    }
    EXPECT_EQ(pidsOf(snapshot([](const QString& n) { return n == "Brindle.exe"; })),
              QList<qint64>{brindle.pid()});
    EXPECT_EQ(pidsOf(snapshot([](const QString& n) { return n == "a-rather-long-program-name"; })),
              QList<qint64>{longName.pid()});
}

// A run that names itself sees only the programs it started: a worker the user runs
// elsewhere is neither listed nor ended, whatever its name.
TEST(ProcessSnapshot, ARunThatNamesItselfSeesOnlyItsOwnPrograms) {
    const QByteArray was = qgetenv("MELLOWIN_PROCESS_SCOPE");
    qputenv("MELLOWIN_PROCESS_SCOPE", "process_test@" + QByteArray::number(::getpid()));
    TempDir dir, elsewhere;
    NamedProcess ours(dir, "quillane", sleepBinary(), {"30"});
    QProcessEnvironment outside = QProcessEnvironment::systemEnvironment();
    outside.remove("MELLOWIN_PROCESS_SCOPE");
    const QString stray = QString::fromStdString((elsewhere / "quillane").string());
    QFile::copy(sleepBinary(), stray);
    QFile::setPermissions(stray, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess other;
    other.setProcessEnvironment(outside);
    other.start(stray, {"30"});
    ASSERT_TRUE(other.waitForStarted());
    QElapsedTimer t;
    t.start();
    while (executableFileName(other.processId()) != "quillane" && t.elapsed() < 5000)
        QThread::msleep(5);

    EXPECT_TRUE(listed(ours.pid(), "Quillane.exe"));
    EXPECT_FALSE(listed(other.processId(), "Quillane.exe"));
    qputenv("MELLOWIN_PROCESS_SCOPE", "another run");
    EXPECT_FALSE(listed(ours.pid(), "Quillane.exe"));
    qputenv("MELLOWIN_PROCESS_SCOPE", was);
    other.kill();
    other.waitForFinished();
}

TEST(ProcessSnapshot, AScriptIsListedByItsOwnName) {
    TempDir dir;
    const auto script = dir / "iTunes.exe";
    // A script that keeps running is listed by its own file name, not its interpreter's. It
    // waits on its input rather than on a child of its own, which would outlive it when it
    // is ended.
    testing_support::writeFile(script, "#!/bin/sh\nread line\n");
    QFile::setPermissions(QString::fromStdString(script.string()),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess p;
    p.start(QString::fromStdString(script.string()), {});
    ASSERT_TRUE(p.waitForStarted());
    QElapsedTimer t;
    t.start();
    while (!listed(p.processId(), "iTunes.exe") && t.elapsed() < 5000) QThread::msleep(5);
    EXPECT_TRUE(listed(p.processId(), "iTunes.exe"));
    endProcesses({p.processId()}, 500);
    EXPECT_TRUE(p.waitForFinished(5000));
}

TEST(ProcessEnd, AskFirstThenForce) {
    TempDir dir;
    NamedProcess polite(dir, "quenchor", sleepBinary(), {"30"});
    // A program that ignores the request is forced after the grace period.
    QProcess stubborn;
    stubborn.start("/usr/bin/perl",
                   {"-e", "$SIG{TERM}='IGNORE'; print qq(ready\\n); $|=1; sleep 30"});
    ASSERT_TRUE(stubborn.waitForReadyRead(5000));

    QElapsedTimer t;
    t.start();
    endProcesses({polite.pid(), stubborn.processId()}, 300);
    EXPECT_GE(t.elapsed(), 250);
    ASSERT_TRUE(polite.process().waitForFinished(2000));
    ASSERT_TRUE(stubborn.waitForFinished(2000));
    EXPECT_EQ(polite.process().exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(stubborn.exitStatus(), QProcess::CrashExit);
    EXPECT_FALSE(listed(polite.pid(), "Quenchor.exe"));
}

TEST(ProcessEnd, TheCallerEndsItselfLastAndEveryCopyGoes) {
    // A name no other test uses: tests run side by side.
    TempDir dir;
    const QString name = QStringLiteral("mlw-ender-%1").arg(QCoreApplication::applicationPid());
    NamedProcess other(dir, name, MLW_PROCESS_HELPER, {"sleep"});
    QProcess killer;
    killer.start(QString::fromStdString((dir / name.toStdString()).string()), {"end-my-name"});
    ASSERT_TRUE(killer.waitForFinished(10000));
    EXPECT_EQ(killer.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(killer.readAllStandardOutput(), "");
    EXPECT_TRUE(other.process().waitForFinished(3000));
}

TEST(ProgramFolder, TheEnvironmentPointsAtTheStandIns) {
    TempDir dir;
    testing_support::writeFile(dir / "topc", "#!/bin/sh\n");
    QFile::setPermissions(QString::fromStdString((dir / "topc").string()),
                          QFile::ReadOwner | QFile::ExeOwner);
    testing_support::writeFile(dir / "toipod", "not runnable");
    qputenv("MLW_PROGRAM_FOLDER", QByteArray::fromStdString(dir.path().string()));
    EXPECT_EQ(programFolderNative(), QString::fromStdString(dir.path().string()));
    EXPECT_EQ(resolveProgram("TOPC.exe"), QString::fromStdString((dir / "topc").string()));
    EXPECT_FALSE(resolveProgram("toipod.exe"));   // not executable
    EXPECT_FALSE(resolveProgram("addsong.exe"));  // not there
    EXPECT_FALSE(resolveProgram("topc"));         // not a name the suite uses
    qunsetenv("MLW_PROGRAM_FOLDER");
    EXPECT_NE(programFolderNative(), QString::fromStdString(dir.path().string()));
}

TEST(StartDetached, RunsWithArgumentsAndNoShell) {
    TempDir dir;
    const QString out = QString::fromStdString((dir / "out").string());
    qint64 pid = 0;
    // Shell characters in an argument stay text.
    ASSERT_TRUE(startDetached("/usr/bin/touch", {out + "; rm -rf x"}, {}, &pid));
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(out + "; rm -rf x") && t.elapsed() < 5000) QThread::msleep(10);
    EXPECT_TRUE(QFile::exists(out + "; rm -rf x"));
    EXPECT_GT(pid, 0);
    QString error;
    EXPECT_FALSE(startDetached("/no/such/program", {}, {}, nullptr, &error));
    EXPECT_FALSE(error.isEmpty());
}

namespace {

QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Waits (with a generous bound) until the file holds the line.
bool waitForLine(const QString& path, const QString& line) {
    QElapsedTimer t;
    t.start();
    while (!readText(path).split('\n').contains(line)) {
        if (t.elapsed() > 60000) return false;
        QThread::msleep(20);
    }
    return true;
}

}  // namespace

// A program started by another hears when that one ends, though it was started detached (no
// child of it), and not before.
TEST(ProcessOwner, AStartedProgramHearsItsStarterEnd) {
    TempDir dir;
    const QString file = QString::fromStdString((dir / "watch").string());
    QProcess owner;
    owner.start(QStringLiteral(MLW_PROCESS_HELPER), {QStringLiteral("start-watcher"), file});
    ASSERT_TRUE(owner.waitForStarted());
    ASSERT_TRUE(waitForLine(file, QStringLiteral("watching"))) << readText(file).toStdString();
    // The starter lives: nothing is heard however long the watch has been looking.
    QThread::msleep(300);
    EXPECT_EQ(readText(file), QStringLiteral("watching\n"));
    owner.kill();
    owner.waitForFinished();
    EXPECT_TRUE(waitForLine(file, QStringLiteral("ended"))) << readText(file).toStdString();
}

// What the environment names decides: no starter, or one named unreadably, is no watch; a
// starter whose number another process has now (another start time) has ended.
TEST(ProcessOwner, TheStarterIsKnownByItsNumberAndItsStart) {
    const QString self = ownerTokenOfThisProcess();
    ASSERT_TRUE(self.startsWith(QString::number(QCoreApplication::applicationPid()) + ':'));
    struct Case {
        const char* what;
        std::optional<QString> owner;
        QString heard;
    } cases[] = {
        {"none named", std::nullopt, QStringLiteral("no owner\n")},
        {"named unreadably", QStringLiteral("12ab:34"), QStringLiteral("no owner\n")},
        {"its number another's", QString::number(QCoreApplication::applicationPid()) + ":1",
         QStringLiteral("watching\nended\n")},
        {"gone", QStringLiteral("999999999:1"), QStringLiteral("watching\nended\n")},
        {"living", self, QStringLiteral("watching\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const QString file = QString::fromStdString((dir / "watch").string());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QString::fromLatin1(kOwnerVariable));
        if (c.owner) env.insert(QString::fromLatin1(kOwnerVariable), *c.owner);
        QProcess watcher;
        watcher.setProcessEnvironment(env);
        watcher.start(QStringLiteral(MLW_PROCESS_HELPER), {QStringLiteral("watch-owner"), file});
        ASSERT_TRUE(watcher.waitForStarted());
        if (c.heard.endsWith(QStringLiteral("watching\n"))) {
            ASSERT_TRUE(waitForLine(file, QStringLiteral("watching")));
            QThread::msleep(300);
            EXPECT_EQ(readText(file), c.heard);
            watcher.kill();
        }
        EXPECT_TRUE(watcher.waitForFinished(60000));
        EXPECT_EQ(readText(file), c.heard);
    }
}
