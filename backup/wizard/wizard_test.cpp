// The wizard driven through its real windows on a fixture iPod: backups checked by the
// outside zip tools, restores compared byte for byte, and hostile or damaged archives that
// must leave the iPod as it was.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <sys/stat.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "backup/wizard/forms.h"
#include "backup/wizard/frm_backup.h"
#include "backup/wizard/frm_restore.h"
#include "backup/wizard/frm_start.h"
#include "backup/wizard/wizard_support.h"
#include "common/settings.h"
#include "platform/fs/fs.h"
#include "platform/registry/settings_store.h"
#include "platform/testing/test_support.h"
#include "platform/ui/designed/test_view.h"
#include "platform/ui/dialogs/dialogs.h"

namespace {

namespace stdfs = std::filesystem;
using platform::ui::ScriptedDialogs;
using testing_support::readFile;
using testing_support::run;
using testing_support::writeFile;

std::map<std::string, std::string> snapshot(const stdfs::path& root, bool folders = true) {
    std::map<std::string, std::string> files;
    for (auto& e : stdfs::recursive_directory_iterator(root)) {
        const std::string rel = e.path().lexically_relative(root).generic_string();
        if (e.is_regular_file())
            files[rel] = readFile(e.path());
        else if (folders && e.is_directory())
            files[rel + "/"] = "";
    }
    return files;
}

void emptyFolder(const stdfs::path& folder) {
    for (auto& e : stdfs::directory_iterator(folder)) stdfs::remove_all(e.path());
}

void screenshot(QWidget* w, const QString& name) {
    const QString dir = QStringLiteral(MLW_BINARY_DIR) + "/screenshots";
    stdfs::create_directories(dir.toStdString());
    w->grab().save(dir + "/stowfold-" + name + ".png");
}

bool waitVisible(QWidget* w, int ms = 120000) {
    return QTest::qWaitFor([&] { return w->isVisible(); }, ms);
}

class WizardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fixture_ = new testing_support::TempDir;
        const auto made =
            run({QStringLiteral(MLW_SOURCE_DIR "/scripts/make-demo-ipod").toStdString(), "--small",
                 (fixture_->path() / "ipod").string()});
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    static void TearDownTestSuite() {
        delete fixture_;
        fixture_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(fixture_);
        stdfs::copy(fixture_->path() / "ipod", ipod(), stdfs::copy_options::recursive);
        stdfs::create_directories(store());
        stdfs::create_directories(dir.path() / "tmp");
        const std::string drives = "E:=" + ipod().string() + ";F:=" + store().string();
        setenv("MELLOWIN_DRIVES", drives.c_str(), 1);
        setenv("MELLOWIN_REGISTRY", (dir.path() / "registry.sqlite").c_str(), 1);
        setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);
        platform::fs::DriveMap::reload();
        ended = 0;
        modWizard::gEndProgram = [this] { ++ended; };
        auto scripted = std::make_unique<ScriptedDialogs>();
        dialogs = scripted.get();
        platform::ui::Dialogs::setInstance(std::move(scripted));
        platform::ui::setApplicationTitle("Stowfold");
        // Backups go to the store drive unless a test wants the first-start choice.
        modWizard::settings().setValue("Backup", "BackupTo", "F:\\Stowfolds");
    }
    void TearDown() override {
        EXPECT_TRUE(dialogs->failures().isEmpty()) << dialogs->failures().join("\n").toStdString();
        EXPECT_TRUE(dialogs->scriptDone());
        modForms::unloadAll();
        platform::ui::Dialogs::setInstance(nullptr);
    }

    stdfs::path ipod() const { return dir.path() / "ipod"; }
    stdfs::path store() const { return dir.path() / "store"; }

    frmBackup& openBackup() {
        frmStart& start = modForms::startForm();
        start.Form_Load();
        start.show();
        ui(start).Command1->click();
        EXPECT_FALSE(start.isVisible());
        return modForms::backupForm();
    }
    frmRestore& openRestore() {
        frmStart& start = modForms::startForm();
        start.Form_Load();
        start.show();
        ui(start).Command2->click();
        return modForms::restoreForm();
    }

    // Goes through the backup pages with these choices and waits for the run to end.
    void runBackup(frmBackup& b, const QString& password, int level, bool verify,
                   bool shots = false) {
        if (shots) screenshot(&b, "backup-1-welcome");
        ui(b).BGcmdNext->click();
        ui(b).txtPassword->setText(password);
        ui(b).chkVerify->setChecked(verify);
        if (shots) screenshot(&b, "backup-2-name-and-location");
        ui(b).S1Next->click();
        ASSERT_TRUE(ui(b).frStep2->isVisible());
        // Chosen the way a user does: a click on the option's text, well right of its button.
        clickText(ui(b).optCompression[level]);
        if (shots) screenshot(&b, "backup-3-compression");
        ui(b).Command3->click();
        ASSERT_TRUE(ui(b).frProgress->isVisible());
        ASSERT_TRUE(waitVisible(ui(b).cmdClose));
        if (shots) screenshot(&b, "backup-4-progress");
    }
    void runRestore(frmRestore& r, const QString& password, bool shots = false) {
        if (shots) screenshot(&r, "restore-1-backup-set");
        ui(r).cmdNext->click();
        clickText(ui(r).optAltTree);
        EXPECT_TRUE(ui(r).optAltTree->isChecked());
        clickText(ui(r).optOriginalLocation);
        EXPECT_TRUE(ui(r).optOriginalLocation->isChecked());
        if (shots) screenshot(&r, "restore-2-folder");
        ui(r).Command2->click();
        ui(r).txtPassword->setText(password);
        if (shots) screenshot(&r, "restore-3-password");
        ui(r).cmdRestore->click();
        ASSERT_TRUE(ui(r).frStatus->isVisible());
        ASSERT_TRUE(waitVisible(ui(r).cmdClose));
        if (shots) screenshot(&r, "restore-4-status");
    }
    // The restore window opened on the archive chosen in its file dialog, run to its end.
    frmRestore& restoreFrom(const QString& archive) {
        dialogs->expect({ScriptedDialogs::Kind::OpenFile, "", platform::ui::mb::Ok, archive, {}});
        frmRestore& r = openRestore();
        ui(r).cmdBrowseCatalogs->click();
        runRestore(r, "");
        return r;
    }
    static void clickText(QRadioButton* option) {
        ASSERT_TRUE(option->isVisible());
        const QPoint onText(std::min(option->width() - 4, 120), option->height() / 2);
        QTest::mouseClick(option, Qt::LeftButton, {}, onText);
        EXPECT_TRUE(option->isChecked()) << option->accessibleName().toStdString();
    }
    static QStringList listLines(const QListWidget* list) {
        QStringList lines;
        for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
        return lines;
    }
    // The values a window's whole-run bar takes from now on.
    static std::shared_ptr<QList<int>> barValues(QProgressBar* bar) {
        auto values = std::make_shared<QList<int>>();
        QObject::connect(bar, &QProgressBar::valueChanged, [values](int v) { *values << v; });
        return values;
    }
    static bool anyEndsWith(const QStringList& lines, const QString& tail) {
        for (const QString& l : lines)
            if (l.endsWith(tail)) return true;
        return false;
    }

    static testing_support::TempDir* fixture_;
    testing_support::TempDir dir;
    ScriptedDialogs* dialogs = nullptr;
    int ended = 0;
};
testing_support::TempDir* WizardTest::fixture_ = nullptr;

// Takes the web pages the program asks the desktop to open.
class PageCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

// The start page names the suite's home page, the one the main program's About window
// opens as well, and a click on it opens that page.
TEST_F(WizardTest, StartPageLinksTheSuitesHomePage) {
    frmStart& start = modForms::startForm();
    start.Form_Load();
    start.show();
    auto* home = ui(start).lblHome;
    const QString address = QString::fromLatin1(ModMainCode::kMakerWebAddress);
    EXPECT_EQ(home->text(), address);
    EXPECT_FALSE(home->text().contains("example", Qt::CaseInsensitive));
    PageCatcher catcher;
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    QTest::mouseClick(home, Qt::LeftButton);
    QDesktopServices::unsetUrlHandler("https");
    EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl(address)});
    screenshot(&start, "start");
}

TEST_F(WizardTest, BackupIsSoundForThePeersAndRestoresByteForByte) {
    modWizard::settings().removeValue("Backup", "BackupTo");
    frmBackup& b = openBackup();
    screenshot(&modForms::startForm(), "start");
    // First start: the roomiest drive that is not the iPod, the default name, no password,
    // no compression, a full backup, no verify.
    const QString chosen = ui(b).txtBackupFolder->text();
    EXPECT_TRUE(chosen.endsWith(":\\Stowfolds") && !chosen.startsWith("E")) << chosen.toStdString();
    EXPECT_EQ(ui(b).txtName->text(), "iPod");
    EXPECT_EQ(ui(b).txtPassword->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(ui(b).optCompression[0]->isChecked());
    EXPECT_TRUE(ui(b).optBackupType[0]->isChecked());
    EXPECT_FALSE(ui(b).chkVerify->isChecked());
    EXPECT_TRUE(anyEndsWith(listLines(ui(b).lstSkipped), " Welcome to Mellowin backup."));

    stdfs::create_directories(store() / "Stowfolds");
    dialogs->expect({ScriptedDialogs::Kind::Folder,
                     "Select backup folder",
                     platform::ui::mb::Ok,
                     "F:\\Stowfolds",
                     {}});
    ui(b).cmdSelectFolder->click();
    EXPECT_EQ(ui(b).txtBackupFolder->text(), "F:\\Stowfolds\\");
    const auto backupBar = barValues(ui(b).stbProg);
    runBackup(b, "", 3, true, true);
    // The bar showed the run through to its end, and is back at 0 on the finished page.
    EXPECT_TRUE(backupBar->contains(100)) << backupBar->size();
    EXPECT_EQ(ui(b).stbProg->value(), 0);
    const stdfs::path archive = store() / "Stowfolds/iPod.zip";
    ASSERT_TRUE(stdfs::exists(archive));
    EXPECT_EQ(run({"unzip", "-t", archive.string()}).exitCode, 0);
    const auto info = run({"zipinfo", "-v", archive.string()});
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_NE(info.out.find("' from album '"), std::string::npos);  // songs named in comments
    EXPECT_NE(info.out.find("iPod_Control/iTunes/iTunesDB"), std::string::npos);
    const auto py = run({"python3", "-c",
                         "import sys,zipfile\n"
                         "z=zipfile.ZipFile(sys.argv[1])\n"
                         "assert z.testzip() is None\n",
                         archive.string()});
    EXPECT_EQ(py.exitCode, 0) << py.err;

    const std::string log = readFile(store() / "Stowfolds/iPod.txt");
    EXPECT_NE(log.find(" Adding file iPod_Control\\Music\\F"), std::string::npos);
    EXPECT_NE(log.find("' from album '"), std::string::npos);
    EXPECT_NE(log.find(" Backup completed: "), std::string::npos);
    EXPECT_NE(log.find(" About to start file verification, please wait..."), std::string::npos);
    EXPECT_NE(log.find(" Verify completed: "), std::string::npos);
    EXPECT_NE(log.find(" Verify file "), std::string::npos);
    const QStringList lines = listLines(ui(b).lstSkipped);
    EXPECT_TRUE(anyEndsWith(lines, " Starting backup."));
    EXPECT_TRUE(anyEndsWith(lines, " About to start file verification, please wait..."));
    EXPECT_TRUE(ui(b).lblFileName->text().isEmpty());

    auto& settings = modWizard::settings();
    EXPECT_EQ(settings.value("Backup", "BackupTo"), "F:\\Stowfolds\\");
    EXPECT_EQ(settings.value("Backup", "BackupName"), "iPod");
    EXPECT_EQ(settings.value("Backup", "BackupCompression"), "3");
    EXPECT_EQ(settings.value("Backup", "BackupVerify"), "True");
    EXPECT_EQ(settings.value("Backup", "SourceDrive"), "E:");
    ui(b).cmdClose->click();
    EXPECT_EQ(ended, 1);
    modForms::unloadAll();

    // The iPod emptied, then restored from the archive the last backup made.
    const auto before = snapshot(ipod(), false);
    emptyFolder(ipod());
    frmRestore& r = openRestore();
    EXPECT_EQ(ui(r).txtBackupSet->text(), "F:\\Stowfolds\\iPod");
    EXPECT_EQ(ui(r).txtAltTree->text(), "E:");
    EXPECT_TRUE(ui(r).optOriginalLocation->isChecked());
    const auto restoreBar = barValues(ui(r).stbProg);
    runRestore(r, "", true);
    EXPECT_TRUE(restoreBar->contains(100)) << restoreBar->size();
    EXPECT_EQ(ui(r).txtBackupSet->text(), "F:\\Stowfolds\\iPod.zip");
    EXPECT_EQ(snapshot(ipod(), false), before);
    EXPECT_TRUE(stdfs::is_directory(ipod() / "Calendars"));
    const std::string rlog = readFile(store() / "Stowfolds/ipod_restore log.txt");
    EXPECT_NE(rlog.find(" Welcome to Mellowin Restore."), std::string::npos);
    EXPECT_NE(rlog.find(" Starting restore."), std::string::npos);
    EXPECT_NE(rlog.find(" Restore file iPod_Control\\iTunes\\iTunesDB ("), std::string::npos);
    EXPECT_NE(rlog.find(" Restored file iPod_Control\\iTunes\\iTunesDB ("), std::string::npos);
    EXPECT_NE(rlog.find(" Files skipped: 0"), std::string::npos);
    EXPECT_NE(rlog.find(" Total size of restore: "), std::string::npos);
    EXPECT_NE(rlog.find(" Restore complete."), std::string::npos);
}

TEST_F(WizardTest, PasswordIsAes256AndIsNeverStoredInTheClear) {
    modWizard::settings().setValue("Backup", "Password", "old plain");
    frmBackup& b = openBackup();
    // A plain password left by an older version is offered, and kept where it is while no
    // keyring can take it; once the user replaces it, it goes.
    EXPECT_EQ(ui(b).txtPassword->text(), "old plain");
    EXPECT_EQ(modWizard::settings().value("Backup", "Password", "<none>"), "old plain");
    runBackup(b, "Pässword 1", 2, true);
    const std::string archive = (store() / "Stowfolds/iPod.zip").string();
    const auto listing = run({"7z", "l", "-slt", "-pPässword 1", archive});
    EXPECT_NE(listing.out.find("AES-256"), std::string::npos);
    EXPECT_EQ(run({"7z", "t", "-pPässword 1", archive}).exitCode, 0);
    EXPECT_EQ(modWizard::settings().value("Backup", "Password", "<none>"), "<none>");
    for (const auto& file : {store() / "Stowfolds/iPod.txt", dir.path() / "registry.sqlite"})
        EXPECT_EQ(readFile(file).find("Pässword 1"), std::string::npos) << file;
    modForms::unloadAll();

    // A wrong password changes nothing and never reads as a success.
    const auto before = snapshot(ipod());
    dialogs->expectMessage("The password is not correct.  Please enter a password");
    frmRestore& r = openRestore();
    EXPECT_TRUE(ui(r).txtPassword->text().isEmpty());  // no keyring here
    runRestore(r, "wrong");
    EXPECT_EQ(snapshot(ipod()), before);
    const QStringList lines = listLines(ui(r).lstSkipped);
    EXPECT_TRUE(anyEndsWith(lines, "Description: The password is missing or not correct."));
    EXPECT_FALSE(anyEndsWith(lines, " Restore complete."));
}

// A keyring is asked with a short time-out: one that holds its name on the bus but does not
// answer (here stopped) is gone past in about a second, and a clear-text password of an older
// version stays where it is until a keyring that answers holds it.
TEST_F(WizardTest, APlainPasswordMovesOnlyIntoAKeyringThatHoldsIt) {
    const stdfs::path home = dir.path() / "home";
    stdfs::create_directories(home / "run");
    stdfs::permissions(home / "run", stdfs::perms::owner_all);
    const auto bus =
        run({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"});
    ASSERT_EQ(bus.exitCode, 0) << bus.err;
    const QStringList busLines = QString::fromStdString(bus.out).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(busLines.size(), 2);
    // The bus ends with the test, whatever way it ends.
    struct Bus {
        pid_t pid;
        ~Bus() {
            ::kill(pid, SIGTERM);
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    } busProcess{static_cast<pid_t>(busLines[1].toInt())};
    setenv("DBUS_SESSION_BUS_ADDRESS", busLines[0].toUtf8().constData(), 1);
    QProcess keyring;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(home.string()));
    env.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString((home / "run").string()));
    keyring.setProcessEnvironment(env);
    keyring.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
    ASSERT_TRUE(keyring.waitForStarted());
    keyring.write("keyring password");
    keyring.closeWriteChannel();
    const auto secret = [&] {
        return run({"secret-tool", "lookup", "application", "Mellowin", "key", "Backup\\Password"})
            .out;
    };
    // Asked of the bus, not of the name, which would start a keyring of the bus's own choice.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                        "string:org.freedesktop.secrets"})
                       .out.find("boolean true") != std::string::npos;
        },
        30000));
    auto& store = modWizard::settings();
    store.setValue("Backup", "Password", "old plain");

    // Stopped, the keyring holds its name and answers nothing.
    ::kill(static_cast<pid_t>(keyring.processId()), SIGSTOP);
    QElapsedTimer waited;
    waited.start();
    frmBackup& stalled = openBackup();
    const qint64 seconds = waited.elapsed() / 1000;
    EXPECT_LT(seconds, 15);  // the bus's own time-out alone is 25 s
    EXPECT_EQ(ui(stalled).txtPassword->text(), "old plain");
    EXPECT_EQ(store.value("Backup", "Password", "<none>"), "old plain");
    modForms::unloadAll();
    ::kill(static_cast<pid_t>(keyring.processId()), SIGCONT);

    // Answering, it takes the password, and only then is the clear text gone.
    frmBackup& b = openBackup();
    EXPECT_EQ(ui(b).txtPassword->text(), "old plain");
    EXPECT_EQ(secret(), "old plain");
    EXPECT_EQ(store.value("Backup", "Password", "<none>"), "<none>");
    modForms::unloadAll();

    keyring.kill();
    keyring.waitForFinished();
}

// The wizard's own password backup with one byte of its first entry damaged: the password
// is not blamed, the damaged entry is listed and left out, and every other file comes back
// byte for byte. An archive whose songs cannot be decompressed is refused whole, and the
// iPod keeps the database that names its songs.
TEST_F(WizardTest, ADamagedEntryIsListedAndAnUnreadableArchiveChangesNothing) {
    frmBackup& b = openBackup();
    runBackup(b, "pw 4", 0, false);
    modForms::unloadAll();
    const stdfs::path archive = store() / "Stowfolds/iPod.zip";
    const auto flipped = testing_support::damageFirstZipEntry(archive.string());
    ASSERT_EQ(flipped.exitCode, 0) << flipped.err;
    EXPECT_NE(run({"7z", "t", "-ppw 4", archive.string()}).exitCode, 0);

    auto before = snapshot(ipod(), false);
    emptyFolder(ipod());
    frmRestore& r = openRestore();
    runRestore(r, "pw 4");  // an unexpected box (the password blamed) fails the test
    before.erase(flipped.out);
    EXPECT_EQ(snapshot(ipod(), false), before);
    const QStringList lines = listLines(ui(r).lstSkipped);
    EXPECT_TRUE(anyEndsWith(lines, " Skipping " +
                                       QString::fromStdString(flipped.out).replace('/', '\\') +
                                       ": The entry's data is damaged."))
        << lines.join("\n").toStdString();
    EXPECT_TRUE(anyEndsWith(lines, " Files skipped: 1"));
    for (const QString& line : lines)
        EXPECT_FALSE(line.contains("Restore complete")) << line.toStdString();
    modForms::unloadAll();

    // Songs in Deflate64, the database in Deflate, as 7-Zip writes them when asked.
    const std::string peer = (store() / "peer.zip").string();
    const auto cwd = stdfs::current_path();
    stdfs::current_path(ipod());
    ASSERT_EQ(
        run({"7z", "a", "-tzip", "-bd", "-m0=Deflate64", peer, "iPod_Control/Music"}).exitCode, 0);
    ASSERT_EQ(run({"7z", "a", "-tzip", "-bd", "-m0=Deflate", peer, "iPod_Control/iTunes"}).exitCode,
              0);
    stdfs::current_path(cwd);
    writeFile(ipod() / "iPod_Control/iTunes/iTunesDB", "the database of now");
    const auto now = snapshot(ipod());
    dialogs->expect(
        {ScriptedDialogs::Kind::OpenFile, "", platform::ui::mb::Ok, "F:\\peer.zip", {}});
    frmRestore& p = openRestore();
    ui(p).cmdBrowseCatalogs->click();
    runRestore(p, "");
    EXPECT_EQ(snapshot(ipod()), now);
    const QStringList refused = listLines(ui(p).lstSkipped);
    EXPECT_TRUE(anyEndsWith(refused,
                            "Error # 548 occurred. Description: The archive holds entries "
                            "compressed or encrypted by a method this program cannot "
                            "read; they are listed, and nothing was restored."))
        << refused.join("\n").toStdString();
    for (const QString& line : refused)
        EXPECT_FALSE(line.contains("Restore complete")) << line.toStdString();
}

TEST_F(WizardTest, ArchivesOfOtherToolsRestore) {
    const auto before = snapshot(ipod(), false);
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        QString password;
    };
    const std::string out = (store() / "peer.zip").string();
    const Case cases[] = {
        {"zip -r", {"zip", "-q", "-r", out, "."}, {}},
        {"zip -P", {"zip", "-q", "-r", "-P", "zip pw", out, "."}, "zip pw"},
        {"7z", {"7z", "a", "-tzip", "-bd", out, "."}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::remove(out);
        const auto cwd = stdfs::current_path();
        stdfs::current_path(ipod());
        ASSERT_EQ(run(c.argv).exitCode, 0);
        stdfs::current_path(cwd);
        emptyFolder(ipod());
        dialogs->expect(
            {ScriptedDialogs::Kind::OpenFile, "", platform::ui::mb::Ok, "F:\\peer.zip", {}});
        modWizard::settings().setValue("Backup", "SourceFolder",
                                       QString::fromStdString(stdfs::canonical(ipod()).string()));
        frmRestore& r = openRestore();
        ui(r).cmdBrowseCatalogs->click();
        EXPECT_EQ(ui(r).txtBackupSet->text(), "F:\\peer.zip");
        runRestore(r, c.password);
        EXPECT_EQ(snapshot(ipod(), false), before);
        EXPECT_TRUE(anyEndsWith(listLines(ui(r).lstSkipped), " Restore complete."));
        modForms::unloadAll();
    }
}

TEST_F(WizardTest, HostileAndDamagedArchivesChangeNothingOnTheIPod) {
    // A backup to damage, and archives whose names leave the iPod.
    frmBackup& b = openBackup();
    runBackup(b, "", 0, false);
    modForms::unloadAll();
    const std::string good = readFile(store() / "Stowfolds/iPod.zip");
    writeFile(store() / "truncated.zip", good.substr(0, good.size() / 2));
    ASSERT_EQ(run({"python3", "-c",
                   "import sys,zipfile\n"
                   "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                   "  z.writestr('iPod_Control/iTunes/iTunesDB','evil')\n"
                   "  z.writestr(zipfile.ZipInfo('../../escaped.txt'),'evil')\n",
                   (store() / "slip.zip").string()})
                  .exitCode,
              0);
    const auto before = snapshot(ipod());
    const auto around = snapshot(dir.path() / "tmp");
    for (const char* name : {"truncated.zip", "slip.zip"}) {
        SCOPED_TRACE(name);
        dialogs->expect({ScriptedDialogs::Kind::OpenFile,
                         "",
                         platform::ui::mb::Ok,
                         QString("F:\\") + name,
                         {}});
        frmRestore& r = openRestore();
        ui(r).cmdBrowseCatalogs->click();
        runRestore(r, "");
        EXPECT_EQ(snapshot(ipod()), before);
        const QStringList lines = listLines(ui(r).lstSkipped);
        EXPECT_TRUE(anyEndsWith(lines, QString(" occurred. Description: ") +
                                           (QString(name) == "slip.zip"
                                                ? "The archive holds paths that leave the target "
                                                  "folder; nothing was restored."
                                                : "The file is not a zip archive, or it is "
                                                  "damaged or incomplete.")))
            << lines.join("\n").toStdString();
        EXPECT_FALSE(anyEndsWith(lines, " Restore complete."));
        modForms::unloadAll();
    }
    EXPECT_FALSE(stdfs::exists(dir.path() / "escaped.txt"));
    EXPECT_FALSE(stdfs::exists(store() / "escaped.txt"));
    EXPECT_EQ(snapshot(dir.path() / "tmp"), around);
}

// An archive made by another tool that holds one name twice: the later entry is restored,
// as unzip and 7-Zip extract it, every time, and the log lists the earlier one as left out
// rather than saying the restore is complete.
TEST_F(WizardTest, ANameHeldTwiceRestoresTheLaterEntryAsThePeersDo) {
    const std::string archive = (store() / "twice.zip").string();
    const auto made = run({"python3", "-W", "ignore", "-c",
                           "import sys,zipfile\n"
                           "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                           "  z.writestr('Notes/twice.txt','the first '*5000)\n"
                           "  z.writestr('Notes/between.txt','between')\n"
                           "  z.writestr('Notes/twice.txt','the second, later one')\n",
                           archive});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const stdfs::path peers = dir.path() / "peers";
    stdfs::create_directories(peers);
    const auto unzipped = run({"unzip", "-q", "-o", archive, "-d", (peers / "unzip").string()});
    ASSERT_EQ(unzipped.exitCode, 0) << unzipped.out << unzipped.err;
    ASSERT_EQ(run({"7z", "x", "-aoa", "-bd", "-o" + (peers / "7z").string(), archive}).exitCode, 0);
    const std::string unzipKept = readFile(peers / "unzip/Notes/twice.txt");
    ASSERT_EQ(readFile(peers / "7z/Notes/twice.txt"), unzipKept);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        stdfs::remove_all(ipod() / "Notes");
        frmRestore& r = restoreFrom("F:\\twice.zip");
        EXPECT_EQ(readFile(ipod() / "Notes/twice.txt"), unzipKept);
        EXPECT_EQ(readFile(ipod() / "Notes/between.txt"), "between");
        const QStringList lines = listLines(ui(r).lstSkipped);
        EXPECT_TRUE(anyEndsWith(lines,
                                " Skipping Notes\\twice.txt: The archive holds this name "
                                "again further on; the later entry is restored in its "
                                "place."))
            << lines.join("\n").toStdString();
        EXPECT_FALSE(anyEndsWith(lines, " Restore complete.")) << lines.join("\n").toStdString();
        modForms::unloadAll();
    }
}

// Names no restore can make as they stand are refused, or left out, for what they are, not
// as names that leave the target folder.
TEST_F(WizardTest, EntriesThatCannotBeMadeAreRefusedForTheirOwnReason) {
    struct Case {
        const char* what;
        const char* entry;
        const char* said;
        bool restoresTheRest;
    };
    const Case cases[] = {
        {"a drive's colon", "Notes/C:b.txt",
         "holds \":\" or \"\\\", which no file name on the iPod", false},
        {"a backslash", "Notes\\b.txt", "holds \":\" or \"\\\", which no file name on the iPod",
         false},
        {"a file where a folder stands", "iPod_Control/iTunes",
         "Skipping iPod_Control\\iTunes: A folder stands where the entry's file would go", true},
        {"a folder where a file stands", "iPod_Control/iTunes/iTunesDB/inside.txt",
         "Skipping iPod_Control\\iTunes\\iTunesDB\\inside.txt: A file stands where the entry's "
         "folder would go",
         true},
    };
    const auto before = snapshot(ipod(), false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = (store() / "odd.zip").string();
        const auto made = run({"python3", "-c",
                               "import sys,zipfile\n"
                               "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                               "  z.writestr('Notes/plain.txt','fine')\n"
                               "  z.writestr(zipfile.ZipInfo(sys.argv[2]),'odd')\n",
                               archive, c.entry});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        frmRestore& r = restoreFrom("F:\\odd.zip");
        const QStringList lines = listLines(ui(r).lstSkipped);
        const QString all = lines.join("\n");
        EXPECT_TRUE(all.contains(QString::fromUtf8(c.said))) << all.toStdString();
        EXPECT_FALSE(all.contains("leaves the target folder")) << all.toStdString();
        EXPECT_FALSE(all.contains("outside the target folder")) << all.toStdString();
        EXPECT_FALSE(anyEndsWith(lines, " Restore complete.")) << all.toStdString();
        auto expected = before;
        if (c.restoresTheRest) expected["Notes/plain.txt"] = "fine";
        EXPECT_TRUE(snapshot(ipod(), false) == expected);
        EXPECT_TRUE(stdfs::is_directory(ipod() / "iPod_Control/iTunes"));
        stdfs::remove(ipod() / "Notes/plain.txt");
        modForms::unloadAll();
    }
}

TEST_F(WizardTest, RefusesWhatWouldLoseOrMisplaceData) {
    frmBackup& b = openBackup();
    ui(b).BGcmdNext->click();
    const struct {
        QString name;
        QString message;
    } refused[] = {
        {"   ", "Backup name must be entered."},
        {"..\\..\\elsewhere", "The backup name cannot contain"},
        {"a/b", "The backup name cannot contain"},
    };
    for (const auto& c : refused) {
        dialogs->expectMessage(c.message);
        ui(b).txtName->setText(c.name);
        ui(b).S1Next->click();
        EXPECT_TRUE(ui(b).frStep1->isVisible());
    }
    // A folder on the iPod itself is refused: the archive would copy itself.
    ui(b).txtName->setText("iPod");
    ui(b).txtBackupFolder->setText("E:\\Stowfolds");
    ui(b).S1Next->click();
    ui(b).Command3->click();
    ASSERT_TRUE(waitVisible(ui(b).cmdClose));
    EXPECT_FALSE(stdfs::exists(ipod() / "Stowfolds/iPod.zip"));
    EXPECT_TRUE(anyEndsWith(listLines(ui(b).lstSkipped),
                            "Description: The archive cannot be stored inside the "
                            "folder being backed up."));
    EXPECT_EQ(modWizard::SetBytes(0), "0 Bytes");
    EXPECT_EQ(modWizard::SetBytes(1023), "1023 Bytes");
    EXPECT_EQ(modWizard::SetBytes(1024), "1.00 KB");
    EXPECT_EQ(modWizard::SetBytes(1048576), "1.00 MB");
    EXPECT_EQ(modWizard::SetBytes(modWizard::GetDoubleFromTwoLongs(1, 1073741824)), "5.00 GB");
    EXPECT_EQ(modWizard::GetDoubleFromTwoLongs(0, -1), 4294967295.0);
    EXPECT_EQ(modWizard::restoreLogPath("D:\\Stowfolds.ZIP\\iPod.zip"),
              "d:\\stowfolds\\ipod_restore log.txt");
}

// A backup that leaves out a link and a pipe is a backup of everything else: the log says
// what was left out and why, the verify asked for runs, and a name holding a line break
// cannot forge a line of the log.
TEST_F(WizardTest, LeftOutFilesAreSaidAndTheVerifyStillRuns) {
    stdfs::create_symlink("/etc", ipod() / "Notes-link");
    writeFile(ipod() / "Notes/forged\n2000-01-01 Backup completed.txt", "x");
    ASSERT_EQ(::mkfifo((ipod() / "Notes/pipe").c_str(), 0600), 0);
    frmBackup& b = openBackup();
    runBackup(b, "", 0, true);
    const std::string log = readFile(store() / "Stowfolds/iPod.txt");
    EXPECT_EQ(log.find("Unsuccessful backup"), std::string::npos) << log;
    EXPECT_NE(log.find(" Skipping Notes-link: A link, which a backup does not hold"),
              std::string::npos);
    EXPECT_NE(log.find(" Skipping Notes\\pipe: Not a regular file or folder (a pipe"),
              std::string::npos);
    EXPECT_NE(log.find(" Backup completed: Not every file was processed; the skipped files are "
                       "listed."),
              std::string::npos);
    EXPECT_NE(log.find(" Verify completed: The operation completed successfully."),
              std::string::npos);
    EXPECT_NE(log.find("forged<LF>2000-01-01"), std::string::npos);
    for (std::size_t at = log.find('\n'); at != std::string::npos; at = log.find('\n', at + 1))
        EXPECT_EQ(log[at - 1], '\r') << "a line break inside a line at " << at;
    EXPECT_EQ(modWizard::escapeControls(QString("a\tb\rc\x1b")), "a<TAB>b<CR>c<0x1b>");
}

TEST_F(WizardTest, WithoutAnIPodNothingIsWrittenAnywhere) {
    stdfs::remove_all(ipod() / "iPod_Control/iTunes");
    frmBackup& b = openBackup();
    ui(b).BGcmdNext->click();
    ui(b).S1Next->click();
    dialogs->expectMessage("Unable to locate iPod.  Reconnect your iPod and try again.");
    ui(b).Command3->click();
    ASSERT_TRUE(waitVisible(ui(b).cmdClose));
    EXPECT_FALSE(stdfs::exists(store() / "Stowfolds/iPod.zip"));
    modForms::unloadAll();

    // With no restore drive the restore is refused, never aimed at the file system's root.
    frmRestore& r = openRestore();
    EXPECT_TRUE(ui(r).txtAltTree->text().isEmpty());
    runRestore(r, "");
    EXPECT_TRUE(
        anyEndsWith(listLines(ui(r).lstSkipped), "Description: The target folder does not exist."));
}

}  // namespace

namespace {

// The program itself, started with no arguments on the fixture iPod under a real X server,
// opens its start window and keeps running until it is ended.
TEST_F(WizardTest, TheProgramStartsOnTheMountedIPodUnderX) {
    const std::string bin = std::string(std::getenv("MLW_BIN_DIR")) + "/stowfold";
    const auto started =
        run({"env", "-u", "QT_QPA_PLATFORM", "xvfb-run", "-a", "timeout", "3", bin});
    EXPECT_EQ(started.exitCode, 124) << started.err;  // ended by the time-out, not by itself
}

}  // namespace

namespace {

// A run's lines reach the event list in batches; the list still keeps the newest 500, in
// order, with the newest selected, as one addition at a time would leave it.
TEST(EventList, BatchesKeepTheNewest500AndSelectTheLast) {
    QListWidget list;
    list.addItem("before");
    QStringList first, second;
    for (int i = 0; i < 300; ++i) first << QString("line %1").arg(i);
    for (int i = 300; i < 1000; ++i) second << QString("line %1").arg(i);
    modWizard::addToList(&list, first);
    EXPECT_EQ(list.count(), 301);
    modWizard::addToList(&list, second);
    ASSERT_EQ(list.count(), 500);
    EXPECT_EQ(list.item(0)->text(), "line 500");
    EXPECT_EQ(list.item(499)->text(), "line 999");
    EXPECT_EQ(list.currentRow(), 499);
}

}  // namespace

#include "wizard_test.moc"
