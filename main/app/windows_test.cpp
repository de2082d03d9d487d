// The small windows of the main program, driven as a user would, on the demo iPod's files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "common/globals.h"
#include "common/ini.h"
#include "common/ipod_session.h"
#include "main/app/frm_bf.h"
#include "main/app/frm_configure.h"
#include "main/app/frm_splash.h"
#include "main/app/ipod_windows.h"
#include "main/app/mod_main_code.h"
#include "main/app/small_dialogs.h"
#include "main/database/identity_test_support.h"
#include "main/database/song_database.h"
#include "main/shell/frm_message.h"
#include "platform/fs/fs.h"
#include "platform/registry/settings_store.h"
#include "platform/testing/test_support.h"
#include "platform/ui/designed/designed.h"
#include "platform/ui/designed/test_view.h"
#include "platform/ui/dialogs/dialogs.h"

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace stdfs = std::filesystem;
using platform::ui::ScriptedDialogs;

namespace {

// The run is looked up by its object name among the window's children, so the window must own it
// as a child and keep that name. If nothing has that name and type the result is null, which
// awaitCoverArtCopy checks for.
ModMainCode::FolderCopyRun* coverArtCopy(frmConfigure& w) {
    return w.findChild<ModMainCode::FolderCopyRun*>(QStringLiteral("coverArtCopy"));
}

// The cover art copy a click started runs on; the window's answer comes at its end.
void awaitCoverArtCopy(frmConfigure& w) {
    // A failed ASSERT leaves only this helper. The calling test goes on and its own checks then
    // fail too.
    ModMainCode::FolderCopyRun* run = coverArtCopy(w);
    ASSERT_NE(run, nullptr);
    // A run that has already ended will not signal again, so a spy set up now would only sit out
    // the ten seconds.
    if (!run->running()) return;
    QSignalSpy ended(run, &ModMainCode::FolderCopyRun::finished);
    ASSERT_TRUE(ended.wait(10000));
}

// `cmp`, not our own reading, says whether two files are the same.
bool sameBytes(const stdfs::path& a, const stdfs::path& b) {
    // `cmp` exits with 0 only for equal files. A difference, an unreadable or missing file, or a
    // `cmp` that cannot be started all give another number, so each of them counts as "not the
    // same".
    return QProcess::execute(QStringLiteral("cmp"),
                             {QStringLiteral("-s"), QString::fromStdString(a.string()),
                              QString::fromStdString(b.string())}) == 0;
}

// Runs `action` once the next modal window is up; the window is handed over.
void whenModal(std::function<void(QWidget*)> action) {
    // Call this before exec(), which does not return until the dialog closes; the timer then ticks
    // inside the dialog's own event loop. One call serves one window, so a test with two dialogs
    // calls it twice.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        if (QWidget* w = QApplication::activeModalWidget(); w && w->isVisible()) {
            // The timer is stopped before the action runs, because an action that turns the event
            // loop would otherwise let the next tick start it again. It is freed with deleteLater
            // since this code runs inside the timer's own signal.
            timer->stop();
            timer->deleteLater();
            action(w);
        }
    });
    timer->start();
}

// The pictures go under the build folder for a person to look at, and no test reads them back.
// grab() paints the widget itself, so whatever lies over the window on the screen does not get
// into the picture.
void screenshot(QWidget& w, const char* name) {
    const stdfs::path dir = stdfs::path(MLW_BINARY_DIR) / "screenshots";
    stdfs::create_directories(dir);
    w.grab().save(QString::fromStdString((dir / name).string()));
}

// Gives each test its own iPod, temp folder, program folder and settings file, all below one
// temporary folder and reached through environment variables. Dialogs are answered from a script
// that TearDown checks, so a question no test expected, or an expected one that never came, fails
// the test.
class WindowsTest : public ::testing::Test {
protected:
    // The script that makes the demo iPod runs once per process, at the first call, and later
    // calls give the same folder. Tests change their iPod freely, so they must work on the copy
    // SetUp makes and never on this one.
    static const stdfs::path& demo() {
        static TempDir dir;
        static const stdfs::path p = [] {
            const stdfs::path ipod = dir.path() / "ipod";
            auto r = testing_support::run(
                {MLW_SOURCE_DIR "/scripts/make-demo-ipod", "--small", ipod.string()});
            EXPECT_EQ(r.exitCode, 0) << r.err;
            return ipod;
        }();
        return p;
    }
    void SetUp() override {
        stdfs::copy(demo(), ipod(), stdfs::copy_options::recursive);
        stdfs::create_directories(dir_.path() / "tmp");
        stdfs::create_directories(programs());
        setenv("TMPDIR", (dir_.path() / "tmp").c_str(), 1);
        setenv("MELLOWIN_DRIVES", ("E:=" + ipod().string()).c_str(), 1);
        setenv("MELLOWIN_REGISTRY", (dir_.path() / "registry.sqlite").c_str(), 1);
        setenv("MLW_PROGRAM_FOLDER", programs().c_str(), 1);
        // The drive map is read again only after MELLOWIN_DRIVES is set, so that "E:" leads to
        // this test's copy. TearDown does the same after unsetting it.
        platform::fs::DriveMap::reload();
        // This has to follow the setting of TMPDIR, because backupFolder() is built on it and must
        // name the folder the program itself will use.
        temp_ = platform::fs::tempFolderNative();
        ModMainCode::iPodForTests().root = "E:";
        ModMainCode::iPodForTests().name = "Demo iPod";
        // The same GUID is given to db_ and written out in backupFolder(). Change all three
        // together, or the tests look for the backup in the wrong place.
        ModMainCode::iPodForTests().firewireGuid = "000A2700138B7A5C";
        // With no pause, a press of OK returns at once. TearDown puts the 1000 ms back, since the
        // value outlives the test.
        frmConfigure::okPauseMs() = 0;
        auto d = std::make_unique<ScriptedDialogs>();
        // The plain pointer is taken before ownership moves to Dialogs. It is good only until
        // TearDown sets the instance to null.
        dialogs_ = d.get();
        platform::ui::Dialogs::setInstance(std::move(d));
    }
    void TearDown() override {
        // Both checks must come before setInstance(nullptr), which gives up the object dialogs_
        // points to.
        EXPECT_TRUE(dialogs_->failures().isEmpty())
            << dialogs_->failures().join("\n").toStdString();
        EXPECT_TRUE(dialogs_->scriptDone());
        platform::ui::Dialogs::setInstance(nullptr);
        // The state of ModMainCode is shared by the whole process, so what a test started or
        // replaced is undone here before the next test begins.
        ModMainCode::resetStartup();
        ModMainCode::resetStartupServices();
        ModMainCode::EndIPodSession();
        frmConfigure::okPauseMs() = 1000;
        ModMainCode::iPodForTests().root.clear();
        ModMainCode::iPodForTests().name.clear();
        ModMainCode::iPodForTests().firewireGuid.clear();
        for (const char* v :
             {"TMPDIR", "MELLOWIN_DRIVES", "MELLOWIN_REGISTRY", "MLW_PROGRAM_FOLDER"})
            unsetenv(v);
        platform::fs::DriveMap::reload();
    }
    stdfs::path ipod() const { return dir_.path() / "ipod"; }
    stdfs::path programs() const { return dir_.path() / "programs"; }
    // The value starts as "<missing>" and stays so when the read finds nothing. A key stored with
    // an empty value gives the same answer, so a test cannot tell the two apart through this.
    QString ini(const char* key) {
        Ambertrail::INI f;
        f.setFileName("E:Mellowin.ini");
        QString v = "<missing>";
        f.ReadValue("General", key, v);
        return v;
    }
    void setIni(const char* key, const QString& value) {
        Ambertrail::INI f;
        f.setFileName("E:Mellowin.ini");
        f.WriteValue("General", key, value);
    }
    // The store is opened anew at each call, so a check sees what was really stored and not what a
    // window still holds.
    static platform::registry::SettingsStore store() {
        return platform::registry::SettingsStore("Mellowin");
    }
    stdfs::path backupFolder() const { return temp_ / "000A2700138B7A5C.iPodCoverArt"; }

    TempDir dir_;
    stdfs::path temp_;
    ScriptedDialogs* dialogs_ = nullptr;
    // The song database of the iPod the options window sets.
    modDB::SongDatabase db_{{}, testing_support::iPodOnE("Demo iPod", "000A2700138B7A5C")};
};

// The three check boxes are given "True", "true" and "TRUE", and only the first counts as checked.
// Stored paths are tested for existence: a missing skin falls back to Mlw1.sk in the program
// folder, a missing iTunes shows an empty path and the "not found" label, while the music folder
// that exists is shown as stored.
TEST_F(WindowsTest, OptionsShowWhatIsStoredAndOnlyAnExactTrueChecks) {
    store().setValue("Settings", "CheckCDRDIS", "True");
    store().setValue("Settings", "Eject", "true");
    setIni("EnableCoverFlow", "TRUE");
    setIni("Skin", "Z:\\no\\such.sk");
    setIni("iTunesPath", "Z:\\no\\iTunes.exe");
    setIni("iTunesMusicPath", QString::fromStdString(platform::fs::toWindows(ipod())));
    QWidget mainWindow;
    frmConfigure w(db_, &mainWindow);
    EXPECT_TRUE(ui(w).chkEnableCDR->isChecked());
    EXPECT_FALSE(ui(w).chkEject->isChecked());
    EXPECT_FALSE(ui(w).chkEnableCoverFlow->isChecked());
    EXPECT_EQ(ui(w).txtSkin->text().toStdString(),
              platform::fs::toWindows(programs()) + "\\Mlw1.sk");
    EXPECT_EQ(ui(w).txtIpodName->text(), "Demo iPod");  // no stored name: the current one
    EXPECT_EQ(ui(w).txtiTunesPath->text(), "");
    EXPECT_FALSE(ui(w).lblNotFound->isHidden());
    EXPECT_EQ(ui(w).txtiPodMusic->text().toStdString(), platform::fs::toWindows(ipod()));
    // The hidden controls stay out of sight.
    EXPECT_TRUE(ui(w).cmdBackupArtworkDB->isHidden());
    EXPECT_TRUE(ui(w).friTunes->isHidden());
    // This box is kept from view by its place, right of the window's width, and therefore still
    // has to be kept out of the Tab order.
    EXPECT_GT(ui(w).chkEnableCoverFlow->x(), w.width());
    w.show();
    screenshot(w, "frmConfigure.png");
}

TEST_F(WindowsTest, OkStoresTheValuesAndCleansTheName) {
    QWidget mainWindow;
    // The real pause is put back for this test alone, and must be set before the click that is
    // timed.
    frmConfigure::okPauseMs() = 1000;
    auto* w = frmConfigure::showOptions(db_, &mainWindow);
    EXPECT_EQ(frmConfigure::showOptions(db_, &mainWindow),
              w);  // one window, brought forward
    ui(*w).chkEject->setChecked(true);
    // The name is cleaned in two steps with different reach. Double quotes become single ones
    // everywhere, but the outer spaces go only from the stored name and the database's identity;
    // the main window's title keeps them.
    ui(*w).txtIpodName->setText("  My \"best\" iPod ");
    QElapsedTimer t;
    t.start();
    QTest::mouseClick(ui(*w).cmdOk, Qt::LeftButton);
    // The click returns only when the OK handler is done, so the time measured includes the pause.
    // The limit of 990 leaves ten milliseconds for the clock's rounding.
    EXPECT_GE(t.elapsed(), 990);
    EXPECT_EQ(ini("NAME"), "My 'best' iPod");
    EXPECT_EQ(ini("EnableCoverFlow"), "False");
    EXPECT_EQ(ini("iTunesPath"), "<missing>");  // written empty: reads as nothing
    EXPECT_EQ(store().value("Settings", "Eject"), "True");
    EXPECT_EQ(store().value("Settings", "CheckCDRDIS"), "False");
    EXPECT_EQ(db_.identity().name, "My 'best' iPod");
    EXPECT_EQ(mainWindow.windowTitle(), "  My 'best' iPod ");
    EXPECT_FALSE(ModMainCode::gEnableCoverFlow);
}

// The keyboard meets the options as the eye does: Tab goes round the controls that show and
// never onto the cover-art box kept past the window's edge (Space there would change it
// unseen), and Enter in the name box presses OK, not the skin picker that comes first.
TEST_F(WindowsTest, TabGoesRoundWhatShowsAndEnterPressesOk) {
    QWidget mainWindow;
    auto* w = frmConfigure::showOptions(db_, &mainWindow);
    // The pointer turns null when the window is destroyed, which lets the end of the test see that
    // OK freed it without touching a dead window.
    QPointer<frmConfigure> alive(w);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // QApplication::focusWidget() is null while the program has no active window, and the loop
    // sends its keys to that widget.
    QApplication::setActiveWindow(w);
    ui(*w).txtIpodName->setFocus();
    QSet<QWidget*> reached;
    for (int i = 0; i < 20; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* f = QApplication::focusWidget();
        ASSERT_NE(f, nullptr);
        reached.insert(f);
        // The control's corner is mapped into the window's coordinates first, because a control
        // inside a frame has a position relative to that frame. Any overlap with the window counts
        // as showing.
        EXPECT_TRUE(w->rect().intersects(QRect(f->mapTo(w, QPoint(0, 0)), f->size())))
            << f->objectName().toStdString();
    }
    EXPECT_FALSE(reached.contains(ui(*w).chkEnableCoverFlow));
    EXPECT_TRUE(reached.contains(ui(*w).chkEject));
    EXPECT_TRUE(reached.contains(ui(*w).cmdOk));
    ui(*w).chkEject->setChecked(true);
    ui(*w).txtIpodName->setFocus();
    QTest::keyClick(ui(*w).txtIpodName, Qt::Key_Return);
    EXPECT_EQ(store().value("Settings", "Eject"), "True");
    // The window is freed only after events have been handled, so its end is waited for and not
    // checked straight after the key.
    EXPECT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }));
}

// An empty box is a value like any other for the settings file and the window title, but not for
// the database's identity, which keeps "Demo iPod". The start also shows that a stored name,
// "Old", goes before the current one in the box.
TEST_F(WindowsTest, AnEmptyNameIsStoredEmptyAndKeepsTheCurrentName) {
    setIni("NAME", "Old");
    QWidget mainWindow;
    frmConfigure w(db_, &mainWindow);
    EXPECT_EQ(ui(w).txtIpodName->text(), "Old");
    ui(w).txtIpodName->clear();
    w.cmdOk_Click();
    EXPECT_EQ(ini("NAME"), "<missing>");
    EXPECT_EQ(db_.identity().name, "Demo iPod");
    EXPECT_EQ(mainWindow.windowTitle(), "");
}

TEST_F(WindowsTest, PickersStoreAtOnceAndRefuseWhatIsNotThere) {
    QWidget mainWindow;
    auto* scan = new QPushButton("Scan iTunes", &mainWindow);
    // The skin file has to exist before it is picked, since a path with no file behind it is
    // answered with "Skin not found." and leaves the stored skin alone.
    writeFile(programs() / "Blue.msstyles", "skin");
    const QString skin =
        QString::fromStdString(platform::fs::toWindows(programs() / "Blue.msstyles"));
    frmConfigure w(db_, &mainWindow);
    dialogs_->expect({ScriptedDialogs::Kind::OpenFile, "Select Skin", 0, skin, {}});
    w.cmdSelectSkin_Click();
    dialogs_->expect(
        {ScriptedDialogs::Kind::OpenFile, "Select Skin", 0, QString("Z:\\none.sk"), {}});
    dialogs_->expectMessage("Skin not found.");
    w.cmdSelectSkin_Click();
    w.cmdCancel_Click();
    EXPECT_EQ(ini("Skin"), skin);  // Cancel does not undo a picker
    EXPECT_EQ(frmBF::instance().skinFile(), skin);

    // The third argument is called with whether iTunes was found. Here it switches the scan button
    // of the main window, which is how the failed search below turns that button off.
    frmConfigure again(db_, &mainWindow, [scan](bool on) { scan->setEnabled(on); });
    // The picker answers with an empty path, which is treated as a place without iTunes.exe: the
    // message comes, and the found flag goes off.
    dialogs_->expect({ScriptedDialogs::Kind::OpenFile, "Find iTunes", 0, QString(), {}});
    dialogs_->expectMessage("iTunes.exe not found at this location.");
    again.cmdSelectiTunes_Click();
    EXPECT_FALSE(ModMainCode::gITunesFound);
    EXPECT_FALSE(scan->isEnabled());
    dialogs_->expect({ScriptedDialogs::Kind::Folder, "", 0, QString("Z:\\Music"), {}});
    again.cmdSeliTunesMusicFolder_Click();
    EXPECT_EQ(ini("iTunesMusicPath"), "Z:\\Music");
    again.Command1_Click();
    EXPECT_EQ(ui(again).txtiPodMusic->text(), "");
}

TEST_F(WindowsTest, CoverArtIsBackedUpAndRestoredOnTheDemoIPod) {
    const stdfs::path artwork = ipod() / "iPod_Control/Artwork";
    const std::string original = readFile(artwork / "ArtworkDB");
    ASSERT_FALSE(original.empty());
    QWidget mainWindow;
    {
        // This window has a scope of its own, so it is gone before the art changes. The next one
        // is built afterwards and works out its buttons from the backup that now exists.
        frmConfigure w(db_, &mainWindow);
        dialogs_->expectMessage("No backup is available to restore.");
        w.cmdRestoreArtworkDB_Click();
        w.cmdBackupArtworkDB_Click();
        awaitCoverArtCopy(w);
        EXPECT_TRUE(ui(w).cmdOk->isEnabled());
        EXPECT_TRUE(ui(w).lblWait->isHidden());
    }
    EXPECT_EQ(readFile(backupFolder() / "ArtworkDB"), original);

    // The iPod's art changes and gains a file; the restore asks, then puts the backup back.
    writeFile(artwork / "ArtworkDB", "changed");
    writeFile(artwork / "F1_1.ithmb", "thumbs");
    frmConfigure w(db_, &mainWindow);
    EXPECT_TRUE(ui(w).cmdRestoreArtworkDB->isEnabled());
    // The script names only a part of the question, as the date in it changes. The question is
    // answered No first, so the changed file must still be there with no copy to wait for.
    dialogs_->expectMessage(
        "Are you sure you wish to restore the album art back to the iPod (backup taken on ",
        platform::ui::mb::No);
    w.cmdRestoreArtworkDB_Click();
    EXPECT_EQ(readFile(artwork / "ArtworkDB"), "changed");
    dialogs_->expectMessage("all existing album art on the iPod will be removed.",
                            platform::ui::mb::Yes);
    w.cmdRestoreArtworkDB_Click();
    awaitCoverArtCopy(w);
    EXPECT_EQ(readFile(artwork / "ArtworkDB"), original);
    EXPECT_TRUE(stdfs::exists(artwork / "F1_1.ithmb"));  // files the backup lacks stay
    EXPECT_TRUE(ui(w).cmdCancel->isEnabled());

    // Without an ArtworkDB on the iPod, a backup cannot be put back.
    stdfs::remove(artwork / "ArtworkDB");
    frmConfigure third(db_, &mainWindow);
    EXPECT_FALSE(ui(third).cmdRestoreArtworkDB->isEnabled());
    // A restore onto an iPod without its artwork folder makes the folder.
    stdfs::remove_all(artwork);
    // The window was built while the iPod had no ArtworkDB and so left this button off. It is
    // switched on by hand to get at the restore itself.
    ui(third).cmdRestoreArtworkDB->setEnabled(true);
    dialogs_->expectMessage("Are you sure", platform::ui::mb::Yes);
    third.cmdRestoreArtworkDB_Click();
    awaitCoverArtCopy(third);
    EXPECT_EQ(readFile(artwork / "ArtworkDB"), original);
}

// The copy runs on a thread of its own: the click returns at once with the window waiting
// (its buttons off, the wait text shown), a second run is refused, and the end comes by the
// run's signal with the window given back.
TEST_F(WindowsTest, ACoverArtBackupReturnsAtOnceAndTellsItsEndBySignal) {
    const stdfs::path artwork = ipod() / "iPod_Control/Artwork";
    // 4 << 20 is 4,194,304 bytes, which gives the copy enough work to be still under way when the
    // checks after the click run.
    writeFile(artwork / "F1_1.ithmb", std::string(4 << 20, 'x'));
    QWidget mainWindow;
    frmConfigure w(db_, &mainWindow);
    w.show();
    // The run exists from the window's making, so the spy can be set before the click and cannot
    // miss the end.
    QSignalSpy ended(coverArtCopy(w), &ModMainCode::FolderCopyRun::finished);
    w.cmdBackupArtworkDB_Click();
    EXPECT_EQ(ended.count(), 0);
    EXPECT_TRUE(coverArtCopy(w)->running());
    EXPECT_FALSE(ui(w).lblWait->isHidden());
    for (QPushButton* b : {ui(w).cmdOk, ui(w).cmdCancel, ui(w).cmdRestoreArtworkDB})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    // A restore asked meanwhile (its button skipped) asks nothing and copies nothing back.
    w.cmdRestoreArtworkDB_Click();
    // False means the run was refused because one is already going. The restore just above is
    // checked by the dialog script: no question was expected, so one would fail in TearDown.
    EXPECT_FALSE(coverArtCopy(w)->start("C:\\a", "C:\\b"));

    ASSERT_TRUE(ended.wait(10000));
    EXPECT_EQ(ended.count(), 1);
    // The signal carries the error text, and an empty one means the copy went through.
    EXPECT_EQ(ended.at(0).at(0).toString(), "");
    EXPECT_TRUE(ui(w).lblWait->isHidden());
    EXPECT_TRUE(ui(w).cmdOk->isEnabled());
    // Override cursors are kept on a stack, so null here shows that each one set for the wait was
    // also taken off.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    for (const char* name : {"ArtworkDB", "F1_1.ithmb"})
        EXPECT_TRUE(sameBytes(artwork / name, backupFolder() / name)) << name;
}

// A close box or Alt+F4 while the restore copies must neither free the window under the copy
// nor leave the iPod's art half restored: the window closes after the whole restore, and the
// wait cursor is gone with it.
TEST_F(WindowsTest, ACloseDuringTheCoverArtRestoreClosesAfterIt) {
    const stdfs::path artwork = ipod() / "iPod_Control/Artwork";
    // The backup is written by hand before the window is built, so that the restore button is on;
    // click() does nothing on a button that is off.
    writeFile(backupFolder() / "ArtworkDB", "the backup");
    writeFile(backupFolder() / "F1_1.ithmb", std::string(4 << 20, 't'));
    QWidget mainWindow;
    QPointer<frmConfigure> w = new frmConfigure(db_, &mainWindow);
    w->show();
    dialogs_->expectMessage("Are you sure", platform::ui::mb::Yes);
    ui(*w).cmdRestoreArtworkDB->click();
    ASSERT_TRUE(coverArtCopy(*w)->running());
    w->close();
    // This must be an ASSERT, since the next line uses the window and would crash if close() had
    // already freed it.
    ASSERT_FALSE(w.isNull());
    EXPECT_TRUE(w->isVisible());
    // The copy's end and the closing both arrive as events, so the loop below keeps handling them
    // until the window is gone, for ten seconds at most.
    QElapsedTimer waited;
    waited.start();
    while (!w.isNull() && waited.elapsed() < 10000) QApplication::processEvents();
    EXPECT_TRUE(w.isNull());
    EXPECT_EQ(readFile(artwork / "ArtworkDB"), "the backup");
    EXPECT_TRUE(sameBytes(artwork / "F1_1.ithmb", backupFolder() / "F1_1.ithmb"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A link planted as the iPod's artwork folder leads the backup and the restore nowhere: no
// file of the user's is copied off, none is written where the link points.
TEST_F(WindowsTest, CoverArtCopiesNeverFollowALinkOnTheIPod) {
    ASSERT_TRUE(ModMainCode::StartIPodSession("E:"));
    const stdfs::path artwork = ipod() / "iPod_Control/Artwork";
    const stdfs::path user = dir_.path() / "user";
    writeFile(user / "ArtworkDB", "the user's file");
    // The real folder has to go first, because a link cannot be made under a name that is taken.
    stdfs::remove_all(artwork);
    stdfs::create_directory_symlink(user, artwork);
    QWidget mainWindow;
    frmConfigure w(db_, &mainWindow);
    dialogs_->expectMessage("Path not found");
    w.cmdBackupArtworkDB_Click();
    awaitCoverArtCopy(w);
    EXPECT_FALSE(stdfs::exists(backupFolder() / "ArtworkDB"));

    // The refused backup left nothing to restore, so one is written by hand. The restore then gets
    // as far as its question, and the failure comes as a second message after the Yes.
    writeFile(backupFolder() / "ArtworkDB", "the backup");
    writeFile(backupFolder() / "F1_1.ithmb", "thumbs");
    dialogs_->expectMessage("Are you sure", platform::ui::mb::Yes);
    dialogs_->expectMessage("Could not write");
    w.cmdRestoreArtworkDB_Click();
    awaitCoverArtCopy(w);
    EXPECT_EQ(readFile(user / "ArtworkDB"), "the user's file");
    EXPECT_FALSE(stdfs::exists(user / "F1_1.ithmb"));
    // The whole folder is listed, and not just the two known names looked up, so that a file
    // written there under any other name would show as well.
    std::vector<std::string> inUser;
    for (const auto& e : stdfs::directory_iterator(user)) inUser.push_back(e.path().filename());
    EXPECT_EQ(inUser, std::vector<std::string>{"ArtworkDB"});
}

TEST_F(WindowsTest, WithoutAnArtworkDatabaseABackupCopiesNothingAndSaysNothing) {
    const stdfs::path artwork = ipod() / "iPod_Control/Artwork";
    stdfs::remove(artwork / "ArtworkDB");
    writeFile(artwork / "F1_1.ithmb", "thumbs");
    frmConfigure w(db_);
    // There is no copy to wait for here. The folder is made during the click itself and stays
    // empty, although a thumbnail file lies beside the missing database: without ArtworkDB nothing
    // else is copied either.
    w.cmdBackupArtworkDB_Click();
    EXPECT_TRUE(stdfs::is_directory(backupFolder()));
    EXPECT_TRUE(stdfs::is_empty(backupFolder()));
}

// The backup folder is the temp folder, the GUID and ".iPodCoverArt" joined as they stand, so the
// temp folder must come with its closing backslash. The drive letter goes only into the iPod's own
// paths. An empty GUID is let through and gives a folder named by the ending alone.
TEST_F(WindowsTest, TheBackupFolderFollowsTheGuidNotTheDriveLetter) {
    const auto a = ModMainCode::coverArtPaths("E:", "C:\\Temp\\", "ABC");
    const auto b = ModMainCode::coverArtPaths("F:", "C:\\Temp\\", "ABC");
    EXPECT_EQ(a.backupFolder, "C:\\Temp\\ABC.iPodCoverArt");
    EXPECT_EQ(a.backupFolder, b.backupFolder);
    EXPECT_EQ(ModMainCode::coverArtPaths("E:", "C:\\Temp\\", "").backupFolder,
              "C:\\Temp\\.iPodCoverArt");
    EXPECT_EQ(a.artworkDb, "E:\\iPod_Control\\Artwork\\ArtworkDB");
}

TEST_F(WindowsTest, SmallDialogsAnswerAsTheCallersExpect) {
    frmGetInfo info;
    info.setData("Artist", "Old");
    whenModal([](QWidget* w) {
        auto d = ui(*qobject_cast<frmGetInfo*>(w));
        EXPECT_EQ(d.label->text(), "Enter the new Artist:");
        EXPECT_EQ(d.txtValue->text(), "Old");
        QTest::keyClick(d.txtValue, Qt::Key_Escape);
    });
    info.exec();
    // Escape gives an empty value and not the old one, so a caller takes an empty answer as "no
    // change". The data is set again below for the second round.
    EXPECT_EQ(info.dataValue(), "");
    info.setData("Artist", "Old");
    whenModal([](QWidget* w) {
        auto d = ui(*qobject_cast<frmGetInfo*>(w));
        d.txtValue->setText("New");
        d.cmdChange->click();
    });
    info.exec();
    EXPECT_EQ(info.dataValue(), "New");

    frmUserOption choice;
    ui(choice).Button1->click();
    // The answer is the button's caption with its ampersand, so code that compares it must include
    // the "&".
    EXPECT_EQ(choice.Choice(), "&Yes");
    ui(choice).Button2->click();
    EXPECT_EQ(choice.Choice(), "&No");

    {
        frmDebug debug;  // opening it stores VIDEO at once
        EXPECT_EQ(store().value("Settings", "Type"), "VIDEO");
        // Choosing an option stores nothing by itself as far as this checks; the stored type is
        // read after Command1 is pressed.
        ui(debug).Option1[2]->setChecked(true);
        ui(debug).Command1->click();
        EXPECT_EQ(store().value("Settings", "Type"), "NANO");
    }

    frmSelectIPOD select;
    QTest::mouseClick(ui(select).iml_iPod_5, Qt::LeftButton);
    EXPECT_EQ(ModMainCode::gIPodKind, "NEW");
    ui(select).cmdCancel->click();
    // Cancel is an answer of its own here: it overwrites the "NEW" the picture had set.
    EXPECT_EQ(ModMainCode::gIPodKind, "CURRENT");
    QTest::mouseClick(ui(select).iml_iPod_9, Qt::LeftButton);
    EXPECT_EQ(ModMainCode::gIPodKind, "NEW");

    frmAbout about;
    EXPECT_TRUE(ui(about).Label3->text().startsWith("Mellowin V"));
    {
        // Contrast as WCAG defines it, worked out here from the pixels the box shows: every
        // white credit line reads on what lies behind it.
        const auto luminance = [](QRgb c) {
            const auto channel = [](int v) {
                const double s = v / 255.0;
                // Small values take the straight line and the others the curve. A channel of 10
                // gives 0.0392 and is still on the line, 11 gives 0.0431 and is not.
                return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) +
                   0.0722 * channel(qBlue(c));
        };
        const QImage shown = about.grab().toImage();
        for (QLabel* l : about.findChildren<QLabel*>()) {
            if (l->text().isEmpty()) continue;
            SCOPED_TRACE(l->text().toStdString());
            const QRgb text = l->palette().color(QPalette::WindowText).rgb();
            // geometry() is relative to the label's parent. It matches the pixels of the grabbed
            // picture only while the labels sit directly on the box and not inside a frame.
            const QRect r = l->geometry();
            for (const QPoint p : {r.topLeft(), r.bottomRight(), r.center()}) {
                const double a = luminance(text), b = luminance(shown.pixel(p));
                // Taking the larger luminance first makes the order of text and ground
                // unimportant. White on black gives 1.05 / 0.05 = 21; for white text to reach 4.5
                // the ground's luminance may be at most 1.05 / 4.5 - 0.05, about 0.183.
                EXPECT_GE((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05), 4.5);
            }
        }
    }
    dialogs_->expectMessage("Auto updater not found. Please run from Mellowin menu.");
    about.cmdUpdates_Click();  // the program folder here holds no updater
    {
        // Enter in the box as it opens closes it: no web page is opened.
        frmAbout shown;
        std::vector<QUrl> opened;
        // The hook is shared by every About box, and the one set next refers to the local list
        // `opened`. The old one is kept so it can be put back before that list goes out of scope.
        const auto open = frmAbout::openWebPage();
        frmAbout::openWebPage() = [&](const QUrl& url) { opened.push_back(url); };
        shown.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
        shown.activateWindow();
        EXPECT_EQ(shown.focusWidget(), ui(shown).cmdClose);
        // If the window system has not made the box active there is no focus widget for the
        // program, and the key then goes to the box itself.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &shown,
                        Qt::Key_Return);
        EXPECT_FALSE(shown.isVisible());
        EXPECT_TRUE(opened.empty());
        frmAbout::openWebPage() = open;
    }
    frmUpdateIpod update;
    frmFileNeeded needed;
    frmSplash splash;
    bool unloadAsked = false;
    QObject::connect(&splash, &frmSplash::unloadRequested, [&] { unloadAsked = true; });
    splash.show();
    QTest::keyClick(&splash, Qt::Key_Space);  // any key sends the splash away
    EXPECT_TRUE(unloadAsked);
    EXPECT_FALSE(splash.isVisible());
    for (QWidget* w :
         std::initializer_list<QWidget*>{&select, &about, &update, &needed, &splash, &choice})
        w->show();
    screenshot(select, "frmSelectIPOD.png");
    screenshot(about, "frmAbout.png");
    screenshot(update, "frmUpdateIpod.png");
    screenshot(needed, "frmFileNeeded.png");
    screenshot(splash, "frmSplash.png");
    screenshot(choice, "frmUserOption.png");
}

TEST_F(WindowsTest, TheErrorReportShowsTheMessageAndTheWholeInfoLog) {
    writeFile(ipod() / "Mellowin-Info.txt", "first line\r\nsecond line\r\n");
    QString shown;
    whenModal([&](QWidget* w) {
        auto* m = qobject_cast<frmMessage*>(w);
        // The text is read before OK is pressed, because the press ends the dialog and lets
        // ReportError return.
        shown = m->text();
        ui(*m).cmdOk->click();
    });
    QString style, title;
    ModMainCode::ReportError("Overflow\r\nin Mellowin.frmMain.x at line 3", style, title);
    const std::string log = readFile(ipod() / "Mellowin-Info.txt");
    EXPECT_NE(log.find("Overflow"), std::string::npos);
    // Split at the line ends, the text gives the request, an empty line, the two lines of the
    // error with the log's first line joined to the second, the log's second line, and then the
    // new entry: six pieces at least.
    const QStringList lines = shown.split("\r\n");
    ASSERT_GE(lines.size(), 6);
    EXPECT_TRUE(lines[0].startsWith(
        "Please copy and paste this error message in to an email and send it to: "));
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "Overflow");
    // No separator: with a minor version other than 0 the log's first line follows at once.
    ASSERT_NE(ModMainCode::VersionMinor(), 0);
    EXPECT_EQ(lines[3], "in Mellowin.frmMain.x at line 3, , first line");
    EXPECT_EQ(lines[4], "second line");
    // The last line of the log is the entry this report wrote.
    EXPECT_TRUE(shown.section("second line\r\n", 1).contains("> Overflow")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("\r\n"));
}

TEST_F(WindowsTest, OnlyAnInstallTagMakesCloseEndTheProgram) {
    int ended = 0;
    // Counting replaces the real ending, which would stop the tests. The function refers to a
    // local variable, so TearDown's reset of the services must drop it.
    ModMainCode::startupServices().endProgram = [&] { ++ended; };
    frmMessage m;
    m.setTag("install");
    m.cmdOk_Click();
    EXPECT_EQ(ended, 0);
    m.setTag("INSTALL");
    m.cmdOk_Click();
    EXPECT_EQ(ended, 1);
    m.setText("one\r\ntwo");
    m.show();
    screenshot(m, "frmMessage.png");
}

TEST_F(WindowsTest, TheHostWindowFallsBackToTheProgramsSkin) {
    frmBF& bf = frmBF::instance();
    // The fallback path is named even though the program folder is still empty, so a path from
    // skinFile() does not mean that a skin is loaded.
    EXPECT_EQ(bf.skinFile().toStdString(), platform::fs::toWindows(programs()) + "\\Mlw1.sk");
    EXPECT_FALSE(bf.skinLoaded());
    EXPECT_EQ(bf.excludedModules().size(), 20);
    EXPECT_EQ(bf.excludedModules().first(), "mfc42.dll");
    EXPECT_FALSE(bf.isVisible());
    writeFile(programs() / "Mlw1.sk", "skin");
    setIni("Skin", "Z:\\gone.sk");
    // The stored skin does not exist, so the load passes over it and takes Mlw1.sk, which was
    // written just before.
    bf.LoadSkin();
    EXPECT_TRUE(bf.skinLoaded());
}

}  // namespace

namespace {

TEST(DesignedLayout, DesignedPlacesBecomePixelRectangles) {
    // Each designed unit is a fifteenth of a pixel: 360 / 15 = 24, 4080 / 15 = 272, 5535 / 15 =
    // 369 and 255 / 15 = 17. The order stays left, top, width, height.
    EXPECT_EQ(designed::toPixels({360, 4080, 5535, 255}), QRect(24, 272, 369, 17));
}

}  // namespace
