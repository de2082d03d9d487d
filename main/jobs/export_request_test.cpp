// The export request: the panel's quality rules, the trial write, and the job file and
// stored choices that the worker reads, written from a real song list.
#include "main/jobs/export_request.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <cstdlib>

#include "common/globals.h"
#include "common/ini.h"
#include "job-files/job_choices.h"
#include "job-files/job_files.h"
#include "main/jobs/export_panel.h"
#include "main/jobs/list_view_songs_testing.h"
#include "platform/fs/fs.h"
#include "platform/registry/settings_store.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"
#include "platform/ui/common_controls/list_view.h"
#include "platform/ui/designed/test_view.h"
#include "platform/ui/dialogs/dialogs.h"

namespace fs = std::filesystem;
using modExportRequest::QualityList;

namespace {

// The MP3 and AAC lists look for known bit rates inside the text, so "256 kbps" is a valid text
// with quality 0. The Ogg and WMA lists want a plain number, with "max" or blank standing for 100,
// and only there can a text fail. With no list visible the text is ignored, even one that names
// 320.
TEST(QualityNumber, FollowsTheVisibleList) {
    struct Case {
        QualityList list;
        const char* text;
        int quality;
        bool ok;
    } cases[] = {
        {QualityList::Mp3, "Higher Quality (192 kbps)", 192, true},
        {QualityList::Mp3, "Best Quality (320 kbps)", 320, true},
        {QualityList::Mp3, "256 kbps", 0, true},
        {QualityList::Mp3, "Average Quality (96 kbps)", 96, true},
        {QualityList::Aac, "High Quality (152 kbps)", 152, true},
        {QualityList::Ogg, "max", 100, true},
        {QualityList::Ogg, "  ", 100, true},
        {QualityList::Wma, "75", 75, true},
        {QualityList::Wma, "loud", 0, false},
        {QualityList::None, "Best Quality (320 kbps)", 0, true},
    };
    for (const auto& c : cases) {
        // Starts true, so the "loud" case proves that the function itself clears it.
        bool ok = true;
        EXPECT_EQ(modExportRequest::QualityNumber(c.list, c.text, &ok), c.quality) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
}

// The first text covers the single characters and the entities, with "&LT;" showing that letter
// case does not matter. The second covers the pairs: ".\" is replaced first, giving "a-b\.c", and
// "\." then gives "a-b-c".
TEST(CleanNameText, RemovesWhatFileNamesCannotHold) {
    EXPECT_EQ(modExportRequest::CleanNameText("AC/DC \"Live\" <1> a*b|c;[d]=e &LT;x&gt;"),
              "ACDC Live -1- abcde x");
    EXPECT_EQ(modExportRequest::CleanNameText("a.\\b\\.c"), "a-b-c");
}

// Runs a real panel over a real list view, with the drives, the temporary folder and the settings
// store all placed inside one temporary directory. Dialogs are scripted and the worker is a
// recorder, so a test sees what would have been asked and started without a window or a process.
class ExportRequest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "ipod");
        fs::create_directories(dir_ / "pc");
        fs::create_directories(dir_ / "tmp");
        // Drive E: stands for the iPod and D: for the computer. The map is reloaded below, after
        // the variable is set, so that paths such as "D:\Music" resolve into the temporary
        // directory.
        setenv("MELLOWIN_DRIVES",
               ("E:=" + (dir_ / "ipod").string() + ";D:=" + (dir_ / "pc").string()).c_str(), 1);
        // Puts the job file where the tests look for it, at tmp/Mlw.dat.
        setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
        setenv("MELLOWIN_REGISTRY", (dir_ / "registry.sqlite").c_str(), 1);
        platform::fs::DriveMap::reload();
        ModMainCode::iPodForTests().root = "E:";
        auto owned = std::make_unique<platform::ui::ScriptedDialogs>();
        // The Dialogs instance takes ownership on the next line, so this plain pointer is good
        // only until TearDown replaces the instance.
        dialogs_ = owned.get();
        platform::ui::Dialogs::setInstance(std::move(owned));

        list_ = std::make_unique<platform::ui::ListView>();
        // The headers follow the order in which addRow fills its cells, with the title as the
        // row's own text and the other twelve as sub-items.
        for (const char* h : {"Title", "Artist", "Album", "Genre", "Length", "Filesize", "TrackNbr",
                              "Comments", "Rating", "Filetype", "Filename", "Index", "Year"})
            list_->ColumnHeaders().Add(0, {}, h);
        list_->setMultiSelect(true);
        ExportPanelHost host;
        songs_ = std::make_unique<jobs::ListViewSongs>(*list_);
        host.grdMusic = songs_.get();
        host.setBusy = [this](bool busy) { busy_ = busy; };
        host.ipod = &ModMainCode::iPod();
        host.cancelRequested = &cancel_;
        // Makes the bit rate depend on the index, so the job shows which song was asked for: index
        // 1 gives 64 and index 3 gives 192.
        host.songBitrate = [](int index) { return QString::number(index * 64); };
        // Records the switch and reports success, so the request runs to its end with no process
        // started.
        host.startWorker = [this](const QString& sw, QString*) {
            started_.append(sw);
            return true;
        };
        host.setModeButtonsEnabled = [this](bool on) { modeButtons_.push_back(on); };
        panel_ = std::make_unique<ExportPanel>(host);
    }
    void TearDown() override {
        // The dialog checks must come before setInstance(nullptr), which gives up the scripted
        // dialogs they read. scriptDone also fails a test whose expected message was not shown.
        EXPECT_TRUE(dialogs_->failures().isEmpty())
            << dialogs_->failures().join("\n").toStdString();
        EXPECT_TRUE(dialogs_->scriptDone());
        platform::ui::Dialogs::setInstance(nullptr);
        for (const char* v : {"MELLOWIN_DRIVES", "MELLOWIN_REGISTRY"}) unsetenv(v);
        platform::fs::DriveMap::reload();
    }
    // Only title, artist and index vary; the rest is fixed so that tests can compare whole
    // records. The quotes in the comment and the backslashes in the filename are there to show
    // that name cleaning leaves both cells alone.
    void addRow(const QString& title, const QString& artist, const QString& index) {
        platform::ui::ListRow row;
        row.text = title;
        row.subItems = {artist,
                        "Album",
                        "Jazz",
                        "0:01",
                        "16 KB",
                        "01",
                        "Comment \"x\"",
                        "0",
                        "MPEG audio file",
                        "\\iPod_Control\\Music\\F00\\a.mp3",
                        index,
                        "2004"};
        list_->ListItems().AddRows({row});
    }
    // Reads a key back from the iPod's settings file by its drive path. The value starts out
    // empty, which is what a test sees for a key that was not stored.
    QString ini(const char* key) {
        Ambertrail::INI file;
        file.setFileName("E:Mellowin.ini");
        QString value;
        file.ReadValue("General", key, value);
        return value;
    }

    testing_support::TempDir dir_;
    platform::ui::ScriptedDialogs* dialogs_ = nullptr;
    // Members are destroyed in reverse order, so the panel goes before the song adapter it points
    // to, and the adapter before its list.
    std::unique_ptr<platform::ui::ListView> list_;
    std::unique_ptr<jobs::ListViewSongs> songs_;
    std::unique_ptr<ExportPanel> panel_;
    // Both start true so that finding them false after a request proves the panel cleared them.
    bool busy_ = true, cancel_ = true;
    QStringList started_;
    std::vector<bool> modeButtons_;
};

// Follows one successful request from the click to the stored settings, with rows 1 and 3 of three
// selected.
TEST_F(ExportRequest, SelectedRowsBecomeTheJobAndTheChoicesAreStored) {
    // The title carries a control character and a question mark. CleanNameText removes only the
    // question mark, so the clean result also proves that the job cell cleaning ran.
    addRow(QStringLiteral("Déjà") + QChar(28) + QStringLiteral(" vu?"), "Zoë", "1");
    addRow("Not chosen", "Nobody", "2");
    addRow("", "Untitled artist", "3");
    list_->ListItems().Item(1).setSelected(true);
    list_->ListItems().Item(3).setSelected(true);
    ui(*panel_).txtExportFolder->setText("  D:\\Music  ");
    ui(*panel_).txtFormat->setText("%A\\%T");
    panel_->setExportFormat("Convert to MP3");
    ui(*panel_).cboMP3->setEditText("Higher Quality (192 kbps)");

    panel_->cmdExportFiles_Click();

    EXPECT_FALSE(cancel_);
    EXPECT_FALSE(busy_);
    EXPECT_EQ(started_, QStringList{"/export"});
    // One switch off and one back on: the mode buttons are disabled during the request and usable
    // again after it.
    EXPECT_EQ(modeButtons_, (std::vector<bool>{false, true}));
    EXPECT_TRUE(fs::is_directory(dir_ / "pc" / "Music"));
    // The trial write made the Music folder and its own tmp folder, and only the first may remain.
    EXPECT_FALSE(fs::exists(dir_ / "pc" / "Music" / "tmp"));
    // The list shows the cleaned cells from now on.
    EXPECT_EQ(list_->ListItems().Item(1).Text(), "Déjà vu");
    auto job = modJobFiles::ReadJobFile(modJobFiles::ExportJobPath(), nullptr);
    ASSERT_TRUE(job);
    // One record for the choices and one for each of the two selected songs; the unselected row
    // must not appear.
    ASSERT_EQ(job->size(), 3u);
    // The panel's choices travel with the job, ahead of its songs.
    QString error;
    const auto choices = modJobFiles::ExportChoices::parse((*job)[0], &error);
    ASSERT_TRUE(choices) << error.toStdString();
    EXPECT_EQ(*choices, (modJobFiles::ExportChoices{"D:\\Music", "%A\\%T", "Convert to MP3", 192}));
    EXPECT_EQ((*job)[1].size(), modJobFiles::kExportFields);
    EXPECT_EQ((*job)[1][0], "Déjà vu");
    EXPECT_EQ((*job)[1][7], "Comment \"x\"");
    // Field 13 is the bit rate, which follows the row's thirteen cells, numbered 0 to 12.
    EXPECT_EQ((*job)[1][13], "64");
    // Every field of the row goes to its own field of the record.
    EXPECT_EQ((*job)[1], (QStringList{"Déjà vu", "Zoë", "Album", "Jazz", "0:01", "16 KB", "01",
                                      "Comment \"x\"", "0", "MPEG audio file",
                                      "\\iPod_Control\\Music\\F00\\a.mp3", "1", "2004", "64"}));
    // A row without a title is still exported. Its bit rate of 192 comes from index 3 and shows
    // that this is the third row, not the skipped second.
    EXPECT_EQ((*job)[2][0], "");
    EXPECT_EQ((*job)[2][13], "192");
    EXPECT_EQ(ini("defaultExtractFolder"), "D:\\Music");
    EXPECT_EQ(ini("ExportLayout"), "%A\\%T");
    EXPECT_EQ(ini("ExportFormat"), "Convert to MP3");
    EXPECT_EQ(ini("ExportQuality"), "192");
    // The per-user store keeps its own copy of quality and format, apart from the iPod's settings
    // file.
    platform::registry::SettingsStore store("Mellowin");
    EXPECT_EQ(store.value("Settings", "ExportQuality"), "192");
    EXPECT_EQ(store.value("Settings", "ExportFormat"), "Convert to MP3");
}

// The request stops at the message, before any job file is written.
TEST_F(ExportRequest, NothingSelectedAsksForASelection) {
    addRow("Song", "Artist", "1");
    dialogs_->expectMessage("Please selected atleast one track to export.");
    panel_->cmdExportFiles_Click();
    EXPECT_TRUE(started_.isEmpty());
    EXPECT_FALSE(fs::exists(dir_ / "tmp" / "Mlw.dat"));
}

// Here the job file is written before the request finds that it has no songs, while the settings
// are not yet stored. The export button must be usable again afterwards.
TEST_F(ExportRequest, AnEmptyPlaylistWritesAnEmptyJobAndStartsNothing) {
    ui(*panel_).txtExportFolder->setText("D:\\Out");
    dialogs_->expectMessage("Please select music to export");
    panel_->cmdExportAllFiles_Click();
    EXPECT_TRUE(started_.isEmpty());
    EXPECT_TRUE(ini("ExportFormat").isEmpty());
    auto job = modJobFiles::ReadJobFile(modJobFiles::ExportJobPath(), nullptr);
    ASSERT_TRUE(job);
    ASSERT_EQ(job->size(), 1u);  // the choices alone
    EXPECT_TRUE(modJobFiles::ExportChoices::parse(job->front(), nullptr));
    EXPECT_TRUE(ui(*panel_).cmdExportFiles->isEnabled());
}

// A plain file bearing the folder's name keeps the folders from being made, so the trial write
// fails. Answering No must leave no trace: no worker, no job file and no call to the mode buttons.
TEST_F(ExportRequest, AFolderThatCannotBeWrittenAsksAndNoChangesNothing) {
    addRow("Song", "Artist", "1");
    testing_support::writeFile(dir_ / "pc" / "blocked", "a file, not a folder");
    ui(*panel_).txtExportFolder->setText("D:\\blocked");
    dialogs_->expectMessage(
        "The was a problem writing a test file to export path D:\\blocked. Do "
        "you wish to continue the export process?",
        platform::ui::mb::No);
    panel_->cmdExportAllFiles_Click();
    EXPECT_TRUE(started_.isEmpty());
    EXPECT_TRUE(modeButtons_.empty());
    EXPECT_FALSE(fs::exists(dir_ / "tmp" / "Mlw.dat"));
}

// A folder typed as the desktop shows it (a Linux path, or one under ~) is the folder the
// export writes to: the trial write passes, and the job and the settings carry its drive form.
TEST_F(ExportRequest, AFolderTypedAsTheDesktopShowsItIsUsed) {
    const char* const before = std::getenv("HOME");
    const std::string home = before ? before : "";
    // HOME points at the folder behind drive D:, so "~/Home Out" has to come back as "D:\Home
    // Out". The other case also checks that outer blanks and the closing slash are dropped.
    setenv("HOME", (dir_ / "pc").c_str(), 1);
    const struct {
        std::string typed;
        QString folder;
        fs::path made;
    } cases[] = {
        {"  " + (dir_ / "pc" / "Linux Out").string() + "/  ", "D:\\Linux Out",
         dir_ / "pc" / "Linux Out"},
        {"~/Home Out", "D:\\Home Out", dir_ / "pc" / "Home Out"},
    };
    addRow("Song", "Artist", "1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Both cases share one panel and one row, so the record is emptied to let each prove its
        // own start.
        started_.clear();
        ui(*panel_).txtExportFolder->setText(QString::fromStdString(c.typed));
        panel_->cmdExportAllFiles_Click();
        EXPECT_EQ(started_, QStringList{"/export"});
        EXPECT_TRUE(fs::is_directory(c.made));
        auto job = modJobFiles::ReadJobFile(modJobFiles::ExportJobPath(), nullptr);
        ASSERT_TRUE(job);
        const auto choices = modJobFiles::ExportChoices::parse((*job)[0], nullptr);
        ASSERT_TRUE(choices);
        EXPECT_EQ(choices->folder, c.folder);
        EXPECT_EQ(ini("defaultExtractFolder"), c.folder);
    }
    setenv("HOME", home.c_str(), 1);
}

// The worker takes the job's format and folder from the settings file: when that cannot be
// written, no worker is started to export by an earlier request's choices.
TEST_F(ExportRequest, ChoicesThatCannotBeStoredStartNoWorker) {
    addRow("Song", "Artist", "1");
    // A folder sitting at the settings file's path makes the write fail without relying on file
    // permissions, which would not stop a test run as root.
    fs::create_directories(dir_ / "ipod" / "Mellowin.ini");
    ui(*panel_).txtExportFolder->setText("D:\\Out");
    panel_->setExportFormat("Convert to MP3");
    dialogs_->expectMessage(
        "The export settings cannot be saved in E:Mellowin.ini. The export "
        "was not started.");
    panel_->cmdExportAllFiles_Click();
    EXPECT_TRUE(started_.isEmpty());
    EXPECT_TRUE(ui(*panel_).cmdExportFiles->isEnabled());
}

TEST(TrialWrite, LeavesAnEarlierTmpFolderAndItsContents) {
    testing_support::TempDir dir;
    setenv("MELLOWIN_DRIVES", ("D:=" + dir.path().string()).c_str(), 1);
    platform::fs::DriveMap::reload();
    // With tmp already there but not tmp1, the trial may remove only tmp1 and its test file.
    fs::create_directories(dir / "Music" / "tmp");
    testing_support::writeFile(dir / "Music" / "tmp" / "mine.txt", "keep");
    EXPECT_TRUE(modExportRequest::TrialWrite("D:\\Music"));
    EXPECT_TRUE(fs::exists(dir / "Music" / "tmp" / "mine.txt"));
    EXPECT_FALSE(fs::exists(dir / "Music" / "tmp" / "tmp1"));
    unsetenv("MELLOWIN_DRIVES");
    platform::fs::DriveMap::reload();
}

// Checks only that the picture could be saved, not how it looks. MP3 is chosen so that a quality
// list is in the picture.
TEST_F(ExportRequest, APictureOfThePanelForAPersonToLookAt) {
    panel_->setExportFormat("Convert to MP3");
    panel_->resize(panel_->minimumSize());
    const auto folder = fs::path(MLW_BINARY_DIR) / "screenshots";
    fs::create_directories(folder);
    const QImage picture = panel_->grab().toImage();
    EXPECT_TRUE(picture.save(QString::fromStdString((folder / "export_panel.png").string())));
}

TEST_F(ExportRequest, TheConversionListShowsOneQualityList) {
    struct Case {
        const char* format;
        const char* visible;  // the quality list shown, by its name
    } cases[] = {
        {"No Conversion", nullptr},   {"Convert to MP3", "cboMP3"},
        {"Convert to WAV", nullptr},  {"Convert to AAC", "cboAAC"},
        {"Convert to WMA", "cboWMA"}, {"Convert to OGG Vorbis", "cboOGG"},
    };
    // One panel goes through the formats in turn, so each step also checks that the list shown
    // before it is hidden again.
    for (const auto& c : cases) {
        panel_->setExportFormat(c.format);
        const auto shown = ui(*panel_);
        // isHidden tells each box's own state. The panel is not on screen, so isVisible would be
        // false for every box. Formats without a quality list have a null name, which makes the
        // expected value false for all four.
        for (QComboBox* box : {shown.cboMP3, shown.cboAAC, shown.cboOGG, shown.cboWMA})
            EXPECT_EQ(!box->isHidden(), c.visible && box->objectName() == c.visible)
                << c.format << " " << box->objectName().toStdString();
        EXPECT_EQ(!ui(*panel_).lblSetQuality->isHidden(), c.visible != nullptr) << c.format;
    }
}

}  // namespace
