// The export panel in the started program: songs picked in the song grid of a demo iPod,
// folder, pattern and conversion chosen in the main window's iPod panel, the export
// started from its button and from the grid's menu; the real quillane runs on the job
// file written and ffprobe reads what lands in the folder.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <set>

#include "common/ini.h"
#include "drawn/xp_progress_bar.h"
#include "job-files/job_files.h"
#include "main/app/started_program.h"
#include "main/database/db_testing.h"
#include "main/database/mod_db.h"
#include "main/jobs/export_panel.h"
#include "main/library/library_browser.h"
#include "main/shell/frm_main.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/testing/pictures.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"
#include "platform/ui/designed/test_view.h"

namespace fs = std::filesystem;
using library::SongGridModel;

namespace {

// Hands back ffprobe's whole JSON, with "streams" and "format" at the top. If nothing usable was
// printed it is an empty object, and lookups in it yield empty texts and zeros.
QJsonObject probe(const fs::path& file) {
    auto r = testing_support::run({"ffprobe", "-v", "error", "-show_entries",
                                   "stream=codec_name,bit_rate:format_tags", "-of", "json",
                                   file.string()});
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
}

// Ids of the workers running at this moment. The fixture takes one such set before a test and
// holds another against it afterwards.
std::set<qint64> workers() {
    std::set<qint64> out;
    for (const auto& p : platform::process::snapshot())
        if (p.exeName.compare(QLatin1String("Quillane.exe"), Qt::CaseInsensitive) == 0)
            out.insert(p.pid);
    return out;
}

// Each test gets a started program in a temp folder of its own. It works the window's controls,
// then waitForWorker() reads the worker's messages from a log file. The worker's process id is not
// handed out here, so the fixture finds it by comparing process lists.
class ExportWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing_support::requireProgram("ffprobe"));
        std::string why;
        ASSERT_TRUE(program_.start(root_.path(), &why)) << why;
        // Has to be set before a test starts an export, because a process gets its environment
        // when it is created.
        setenv("MELLOWIN_DIALOG_LOG", log().c_str(), 1);
        before_ = workers();
    }
    // Ends just the workers that appeared since SetUp(); one that was already running is left
    // alone.
    void TearDown() override {
        QList<qint64> started;
        for (qint64 pid : workers())
            if (!before_.count(pid)) started.append(pid);
        platform::process::endProcesses(started, 500);
        unsetenv("MELLOWIN_DIALOG_LOG");
    }
    fs::path log() const { return root_.path() / "worker-dialogs.log"; }
    fs::path pc() const { return root_.path() / "pc"; }
    frmMain& window() { return *program_.window; }
    SongGridModel& grid() { return *ui(*program_.music).grdMusicModel; }
    // Gives null when the widget is not a T, so a control of another class can be caught by a null
    // check.
    template <typename T>
    T* control(QWidget* w) {
        return qobject_cast<T*>(w);
    }
    // A missing title is recorded as a failure, and 0 is returned so that the caller can go on
    // with an index.
    int rowOf(const QString& title) {
        for (int i = 0; i < grid().rowCount(); ++i)
            if (grid().rows()[static_cast<size_t>(i)].text() == title) return i;
        ADD_FAILURE() << "no row " << title.toStdString();
        return 0;
    }
    // The plain first click replaces any earlier selection; the later ones hold Ctrl and add to
    // it. Each click lands in the centre of the row's first cell, so the row must lie in the
    // visible part of the view.
    void pickRows(const QStringList& titles) {
        bool first = true;
        for (const QString& t : titles) {
            auto* view = ui(*program_.music).grdMusic;
            const QRect r = view->visualRect(grid().index(rowOf(t), 0));
            QTest::mouseClick(view->viewport(), Qt::LeftButton,
                              first ? Qt::KeyboardModifiers() : Qt::ControlModifier, r.center());
            first = false;
        }
    }
    // Waits for the worker's closing message.
    QString waitForWorker() {
        QElapsedTimer clock;
        clock.start();
        QString text;
        // Gives up after 90 seconds and returns what was read last. The sleep blocks this thread,
        // so the window handles no events meanwhile; the worker is a separate process and goes on.
        while (clock.elapsed() < 90000) {
            text = QString::fromStdString(testing_support::readFile(log()));
            if (text.contains("Export completed.") || text.contains("Export process completed.") ||
                text.contains("cancelled"))
                break;
            QThread::msleep(50);
        }
        return text;
    }

    // Declared before program_, so the program is gone before its folder is.
    testing_support::TempDir root_;
    testing_support::StartedProgram program_;
    std::set<qint64> before_;
};

// One run shows both ways a song can take: Gravel is AAC and has to be converted, while Déjà vu is
// already MP3 at a lower rate and is copied.
TEST_F(ExportWindow, SelectedSongsAreConvertedByTheWorkerUnderThePattern) {
    // The iPod panel holds the export controls beside the drive figures.
    ASSERT_NE(control<ExportPanel>(ui(window()).picIPOD), nullptr);
    EXPECT_TRUE(control<QWidget>(ui(window()).picIPOD)->isVisible());
    EXPECT_TRUE(control<QWidget>(ui(window()).pgbFreeSpace)->isVisible());
    ExportPanel& panel = *control<ExportPanel>(ui(window()).picIPOD);
    EXPECT_TRUE(ui(panel).cmdExportFiles->isVisible());
    auto* format = control<QComboBox>(ui(window()).cboExportFormat);
    ASSERT_NE(format, nullptr);
    // WMA joins the formats once the codec's libraries are loaded, a moment after the window
    // shows.
    EXPECT_TRUE(QTest::qWaitFor([format] { return format->count() == 6; })) << format->count();
    EXPECT_EQ(control<QComboBox>(ui(window()).cboAAC)->count(), 4);

    pickRows({QString::fromUtf8("Déjà vu"), "Gravel"});
    const QString folder = QString::fromStdString(platform::fs::toWindows(pc() / "Music"));
    auto* folderBox = control<QLineEdit>(ui(window()).txtExportFolder);
    // Selecting the old text first makes the typed keys replace it instead of being added to it.
    folderBox->selectAll();
    QTest::keyClicks(folderBox, folder);
    control<QLineEdit>(ui(window()).txtFormat)->setText("%A\\%L\\%T");
    format->setCurrentIndex(format->findText("Convert to MP3"));
    auto* mp3 = control<QComboBox>(ui(window()).cboMP3);
    EXPECT_TRUE(mp3->isVisible());
    EXPECT_FALSE(control<QWidget>(ui(window()).cboAAC)->isVisible());
    mp3->setCurrentIndex(mp3->findText("Higher Quality (192 kbps)"));
    testing_support::saveSnapshot(QStringLiteral("jobs"), window().grab().toImage(),
                                  QStringLiteral("main-window-export-panel"));

    QTest::mouseClick(ui(panel).cmdExportFiles, Qt::LeftButton);
    const QString text = waitForWorker();
    EXPECT_TRUE(text.contains("Export process completed.")) << text.toStdString();
    EXPECT_FALSE(text.contains("Error messages")) << text.toStdString();

    // The request's job and stored choices.
    auto job = modJobFiles::ReadJobFile(modJobFiles::ExportJobPath(), nullptr);
    ASSERT_TRUE(job);
    // The job holds one entry more than the two songs picked.
    EXPECT_EQ(job->size(), 3u);
    Ambertrail::INI ini;
    ini.setFileName("E:Mellowin.ini");
    QString stored;
    ini.ReadValue("General", "ExportQuality", stored);
    // Only the number of the chosen text is stored: "Higher Quality (192 kbps)" leaves 192. The
    // ini file lies on E:, the iPod's drive.
    EXPECT_EQ(stored, "192");
    EXPECT_TRUE(ui(panel).cmdExportFiles->isEnabled());

    // The AAC song is converted; the MP3 song at a lower rate is copied as it is.
    const fs::path gravel = pc() / "Music/The Copper Pines/North Road/Gravel.mp3";
    ASSERT_TRUE(fs::exists(gravel));
    const QJsonObject p = probe(gravel);
    const auto stream = p["streams"].toArray().first().toObject();
    EXPECT_EQ(stream["codec_name"].toString(), "mp3");
    // A tenth either way is allowed: 172.8 to 211.2 kbit/s.
    EXPECT_NEAR(stream["bit_rate"].toString().toDouble() / 1000, 192, 19.2);
    EXPECT_EQ(p["format"].toObject()["tags"].toObject()["title"].toString(), "Gravel");
    const fs::path deja = pc() / "Music/Zoë Ärnberg/Café Lumière/Déjà vu.mp3";
    ASSERT_TRUE(fs::exists(deja));
    for (const auto& s : modDB::modelOf(program_.database()).songs) {
        if (s.title != QString::fromUtf8("Déjà vu")) continue;
        const auto source = platform::fs::toNative(("E:" + s.FileName).toStdString());
        ASSERT_TRUE(source);
        EXPECT_EQ(testing_support::readFile(deja), testing_support::readFile(*source));
    }
    // Nothing else was exported.
    int files = 0;
    // The iterator returns folders as well; is_regular_file() adds 1 for a file and 0 for a
    // folder.
    for (const auto& e : fs::recursive_directory_iterator(pc() / "Music"))
        files += e.is_regular_file();
    EXPECT_EQ(files, 2);
}

// The pattern has no backslash, so the file goes straight into the folder, named by number, blank
// and title.
TEST_F(ExportWindow, TheGridsMenuExportsWithoutConversionUnderTheTracksNumber) {
    pickRows({"Gravel"});
    control<QLineEdit>(ui(window()).txtExportFolder)
        ->setText(QString::fromStdString(platform::fs::toWindows(pc() / "Copies")));
    control<QLineEdit>(ui(window()).txtFormat)->setText("%N %T");
    auto* format = control<QComboBox>(ui(window()).cboExportFormat);
    format->setCurrentIndex(format->findText("No Conversion"));
    // Runs the menu entry's action without opening the menu.
    ui(*program_.music).mnuTransfer->trigger();
    const QString text = waitForWorker();
    EXPECT_TRUE(text.contains("Export completed.")) << text.toStdString();
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(pc() / "Copies")) {
        if (!e.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(e.path().extension(), ".m4a");
        // Only the title is looked for, so the test does not depend on how the number is written.
        EXPECT_NE(e.path().filename().string().find("Gravel"), std::string::npos) << e.path();
        EXPECT_EQ(probe(e.path())["streams"].toArray().first().toObject()["codec_name"].toString(),
                  "aac");
    }
    EXPECT_EQ(files, 1);
}

TEST_F(ExportWindow, ThePlaylistMenusExportTakesEverySongTheGridShows) {
    // One row picked, yet the playlist's export takes the whole grid.
    pickRows({"Gravel"});
    control<QLineEdit>(ui(window()).txtExportFolder)
        ->setText(QString::fromStdString(platform::fs::toWindows(pc() / "Playlist")));
    control<QLineEdit>(ui(window()).txtFormat)->setText("%T");
    auto* format = control<QComboBox>(ui(window()).cboExportFormat);
    format->setCurrentIndex(format->findText("No Conversion"));
    ui(*program_.music).mnuExportPlaylist->trigger();
    const QString text = waitForWorker();
    EXPECT_TRUE(text.contains("Export completed.")) << text.toStdString();
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(pc() / "Playlist"))
        files += e.is_regular_file();
    // Each row has to give a file of its own, so songs of one title must not overwrite each other.
    EXPECT_EQ(files, grid().rowCount());
    // With a single row in the grid, the count above would hold even if only the picked song had
    // been exported.
    EXPECT_GT(files, 1);
}

}  // namespace
