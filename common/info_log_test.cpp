/*
 * Checks the info log and the debug log by reading back the files they write. Tests in the fixture
 * map drive E: to a temporary folder and steer the log's root through root_. Where the locale or
 * the program folder matters, the test starts this binary again with a filter that picks a
 * DISABLED_ test; the child does the writing and the parent then examines the file. Drive map,
 * root source and current folder are process-wide, so the parent's tests put them back after use.
 */
#include "common/info_log.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <cstdlib>
#include <filesystem>

#include "common/ini.h"
#include "platform/fs/fs.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"

namespace {

using testing_support::readFile;
using testing_support::TempDir;

QStringList logLines(const std::filesystem::path& file) {
    QString text = QString::fromUtf8(readFile(file));
    // The last line must end in CRLF too. Splitting such a text leaves an empty piece after the
    // final CRLF, which removeLast drops: "a\r\nb\r\n" gives a, b and an empty text.
    EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n")));
    QStringList lines = text.split(QStringLiteral("\r\n"));
    lines.removeLast();
    return lines;
}

// Runs one hidden test of this binary (or of a copy of it) in a child process with the
// given environment, so that the locale and the program folder are the child's own.
void runChild(const QString& program, const QString& test, const QStringList& env) {
    QProcess child;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // LANGUAGE can outrank LC_ALL and LANG when a language is chosen, so a value inherited from
    // the developer's shell could change the result.
    e.remove(QStringLiteral("LANGUAGE"));
    // Split at the first "=" only, so a value may contain further ones: "A=b=c" sets A to "b=c".
    for (const QString& kv : env)
        e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
    child.setProcessEnvironment(e);
    // googletest skips tests whose name starts with DISABLED_ unless this switch is given.
    child.start(program, {QStringLiteral("--gtest_also_run_disabled_tests"),
                          QStringLiteral("--gtest_filter=") + test});
    // A failed assertion leaves this helper only; the calling test carries on with its next
    // statement.
    ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
}

QString self() {
    return QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").string());
}

class InfoLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("MELLOWIN_DRIVES", ("E:=" + ipod_.path().string()).c_str(), 1);
        platform::fs::DriveMap::reload();
        // Reads root_ at each call, so a test can change the root after SetUp.
        ModMainCode::setInfoLogRootSource([this] { return root_; });
    }
    void TearDown() override {
        // The source captured this fixture, which is destroyed after the test, so it must not stay
        // installed.
        ModMainCode::setInfoLogRootSource(nullptr);
        unsetenv("MELLOWIN_DRIVES");
        platform::fs::DriveMap::reload();
    }
    TempDir ipod_;
    QString root_ = QStringLiteral("E:");
};

}  // namespace

TEST_F(InfoLogTest, HeaderOnlyWhenTheFileIsCreatedThenOneLinePerCall) {
    ModMainCode::debugLog(QStringLiteral("Bramwyn_frmMain"), QStringLiteral("Load Start"),
                          QString());
    ModMainCode::debugLog(QStringLiteral("Bramwyn_frmMain"), QStringLiteral("iTunes located"),
                          QStringLiteral("C:\\Program Files"));
    ModMainCode::debugLog(QStringLiteral("Error text"), QString(), QString());

    QStringList lines = logLines(ipod_ / "Mellowin-Info.txt");
    // 61 header lines and one line for each of the three calls.
    ASSERT_EQ(lines.size(), 64);
    EXPECT_EQ(lines[0].left(28), QStringLiteral("Country                   = "));
    EXPECT_EQ(lines[5].left(28), QStringLiteral("Win\\System Dir            = "));
    EXPECT_EQ(lines[6], QStringLiteral("----------------"));
    EXPECT_EQ(lines[11].left(28), QStringLiteral("Leading Zeros For Decimal = "));
    EXPECT_EQ(lines[60].left(28), QStringLiteral("OS Version                = "));
    for (int i = 0; i < 61; ++i) {
        if (i == 6) continue;
        EXPECT_EQ(lines[i].mid(26, 2), QStringLiteral("= ")) << lines[i].toStdString();
        for (QChar c : lines[i]) EXPECT_GE(c.unicode(), 0x20u) << "line " << i + 1;
    }
    // Independent of the locale: some date text, a time with one- or two-digit hours and,
    // optionally, a marker such as AM or PM. The blank before the closing "$" below is the one
    // written ahead of the empty detail.
    const QString stamp = QStringLiteral("^\\S.* \\d{1,2}:\\d{2}:\\d{2}(?: \\S+)?> ");
    EXPECT_TRUE(QRegularExpression(stamp + QStringLiteral("Bramwyn_frmMain Load Start $"))
                    .match(lines[61])
                    .hasMatch())
        << lines[61].toStdString();
    EXPECT_TRUE(
        lines[62].endsWith(QStringLiteral("> Bramwyn_frmMain iTunes located C:\\Program Files")));
    // The error report's lines end in two blanks.
    EXPECT_TRUE(lines[63].endsWith(QStringLiteral("> Error text  ")));
}

TEST_F(InfoLogTest, WithoutAnIPodRootTheLogIsInTheCurrentFolder) {
    // The source stays installed and now answers with an empty text, as when no iPod has been
    // found.
    root_.clear();
    TempDir cwd;
    QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(cwd.path().string())));
    ModMainCode::debugLog(QStringLiteral("m"), QStringLiteral("x"), QStringLiteral("y"));
    // Restored before cwd goes out of scope, so that the process is not left in a deleted folder.
    QDir::setCurrent(before);
    EXPECT_EQ(logLines(cwd / "Mellowin-Info.txt").size(), 62);
    EXPECT_FALSE(std::filesystem::exists(ipod_ / "Mellowin-Info.txt"));
}

TEST_F(InfoLogTest, AGoneDriveIsNoFailure) {
    // SetUp does not map Q:; the test passes when debugLog returns without throwing.
    root_ = QStringLiteral("Q:");
    ModMainCode::debugLog(QStringLiteral("m"), QStringLiteral("x"), QString());
    SUCCEED();
}

TEST(InfoLogTimestamp, MidnightShowsTheDateAlone) {
    QDate day(2026, 3, 2);
    QString date = QLocale::system().toString(day, QLocale::ShortFormat);
    EXPECT_EQ(ModMainCode::LogTimestamp(QDateTime(day, QTime(0, 0, 0))), date);
    // One second past midnight is enough to bring the time back.
    QString later = ModMainCode::LogTimestamp(QDateTime(day, QTime(0, 0, 1)));
    EXPECT_TRUE(later.startsWith(date + QLatin1Char(' ')));
    EXPECT_TRUE(later.contains(QStringLiteral("00:00:01")) ||
                later.contains(QStringLiteral("0:00:01")));
}

// Run by the locale test in a child process whose locale is set from outside.
TEST(InfoLogChild, DISABLED_WriteLog) {
    const char* dir = std::getenv("MLW_CHILD_DIR");
    // Run by hand without the variable, the test stops here before anything is written.
    ASSERT_NE(dir, nullptr);
    setenv("MELLOWIN_DRIVES", (std::string("E:=") + dir).c_str(), 1);
    platform::fs::DriveMap::reload();
    ModMainCode::setInfoLogRootSource([] { return QStringLiteral("E:"); });
    ModMainCode::debugLog(QStringLiteral("Bramwyn_frmMain"), QStringLiteral("Load Start"),
                          QString());
}

TEST(InfoLogLocales, ValuesComeFromTheUsersLocale) {
    struct Case {
        const char* locale;
        QStringList lines;
        const char* stamp;
    };
    const Case cases[] = {
        {"C",
         {QStringLiteral("Decimal Separator         = ."),
          QStringLiteral("Thousand Separator        = ,"),
          QStringLiteral("Long Month 3              = March"),
          QStringLiteral("Long Day 1                = Monday"),
          QStringLiteral("Short Day 7               = Sun"),
          QStringLiteral("Time Separator            = :")},
         "^\\d{1,2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2}> Bramwyn_frmMain Load Start $"},
        {"de_DE.UTF-8",
         {QStringLiteral("Country                   = Germany"),
          QStringLiteral("Language                  = German"),
          QStringLiteral("Currency                  = €"),
          QStringLiteral("Date Separator            = ."),
          QStringLiteral("Decimal Separator         = ,"),
          QStringLiteral("Digit Grouping            = 3;0"),
          QStringLiteral("Thousand Separator        = ."),
          QStringLiteral("Long Month 3              = März"),
          QStringLiteral("Long Day 1                = Montag"),
          QStringLiteral("Long Day 7                = Sonntag"),
          QStringLiteral("Short Date Format         = dd.MM.yy"),
          QStringLiteral("Number Fractional Digits  = 2")},
         "^\\d{2}\\.\\d{2}\\.\\d{2} \\d{2}:\\d{2}:\\d{2}> Bramwyn_frmMain Load Start $"},
    };
    // "locale -a" spells the locale de_DE.utf8, unlike the de_DE.UTF-8 of the table, hence the
    // different text searched for. A missing locale is reported as a failure rather than passed
    // over, and its comparison is left out.
    auto available = testing_support::run({"locale", "-a"}).out;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        if (std::string(c.locale) != "C" && available.find("de_DE.utf8") == std::string::npos) {
            ADD_FAILURE() << "de_DE.UTF-8 is not generated (scripts/install-deps does it)";
            continue;
        }
        TempDir dir;
        // LC_ALL outranks the individual LC_ variables and LANG, so one inherited from outside
        // cannot mix into the result.
        runChild(self(), QStringLiteral("InfoLogChild.DISABLED_WriteLog"),
                 {QStringLiteral("MLW_CHILD_DIR=") + QString::fromStdString(dir.path().string()),
                  QStringLiteral("LC_ALL=") + QLatin1String(c.locale),
                  QStringLiteral("LANG=") + QLatin1String(c.locale)});
        QStringList lines = logLines(dir / "Mellowin-Info.txt");
        ASSERT_EQ(lines.size(), 62);
        // Compares whole lines, so the padding of the label is checked along with the value.
        for (const QString& want : c.lines) EXPECT_TRUE(lines.contains(want)) << want.toStdString();
        EXPECT_TRUE(QRegularExpression(QString::fromLatin1(c.stamp)).match(lines[61]).hasMatch())
            << lines[61].toStdString();
    }
}

// Run by the debug-log test from a copy of this binary, so the program folder is private.
TEST(DebugLogChild, DISABLED_Write) {
    ModMainCode::WriteDebugLogLine(QStringLiteral("5Ambertrail.INI.ClassInitializeFailure"));
}

TEST(DebugLogSwitch, OnlyWhileDebugTxtExists) {
    TempDir folder;
    auto copy = folder / "mellowin";
    std::filesystem::copy_file(std::filesystem::read_symlink("/proc/self/exe"), copy);
    QString program = QString::fromStdString(copy.string());
    // The prefix "debug-" with its hyphen keeps debug.txt, the switch file, out of the list.
    auto logs = [&] {
        std::vector<std::filesystem::path> found;
        for (const auto& e : std::filesystem::directory_iterator(folder.path()))
            if (e.path().filename().string().rfind("debug-", 0) == 0) found.push_back(e.path());
        return found;
    };
    runChild(program, QStringLiteral("DebugLogChild.DISABLED_Write"), {});
    EXPECT_TRUE(logs().empty());

    testing_support::writeFile(folder / "debug.txt", "");
    // Taken before the children run. The check below also accepts the date at that later moment,
    // in case midnight passes in between.
    QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    runChild(program, QStringLiteral("DebugLogChild.DISABLED_Write"), {});
    runChild(program, QStringLiteral("DebugLogChild.DISABLED_Write"), {});
    auto found = logs();
    // Two runs on one day share a file: the second appends to it, giving two lines and no header.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].filename() == "debug-" + today.toStdString() + ".txt" ||
                found[0].filename() ==
                    "debug-" + QDate::currentDate().toString("yyyyMMdd").toStdString() + ".txt");
    QStringList lines = logLines(found[0]);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("> 5Ambertrail.INI.ClassInitializeFailure")));
}
