/*
 * Runs loading, saving and window placement against a fake panel, a temporary folder standing in
 * for the iPod drive, and scripted dialogs in place of real message boxes. The fixture maps the
 * folder to E: before each test and undoes the mapping afterwards, since both the drive map and
 * the dialogs are shared by the whole process. Placement needs neither drive nor dialogs, so its
 * test stands outside the fixture and records the writes in a vector.
 */
#include "common/export_settings.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <cstdlib>
#include <filesystem>

#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"
#include "platform/ui/dialogs/dialogs.h"

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// The export panel with its design values and the main window's format entries.
class FakePanel : public ModMainCode::ExportPanel {
public:
    // These starting values matter to the tests: a load that finds nothing usable must leave
    // exactly them behind.
    QString folder = QStringLiteral("c:\\iPodMusic");
    QString layout = QStringLiteral("%A\\%L\\%T");
    QString format = QStringLiteral("No Conversion");
    QStringList entries = {QStringLiteral("No Conversion"), QStringLiteral("Convert to MP3"),
                           QStringLiteral("Convert to OGG Vorbis")};
    // Makes nameLayout() throw, which breaks SaveConfig at the tenth of its eleven writes.
    bool failOnLayout = false;

    QString exportFolder() const override { return folder; }
    void setExportFolder(const QString& t) override { folder = t; }
    QString nameLayout() const override {
        if (failOnLayout)
            throw platform::errors::Error(13, QStringLiteral("x"), QStringLiteral("Type mismatch"));
        return layout;
    }
    void setNameLayout(const QString& t) override { layout = t; }
    QString exportFormat() const override { return format; }
    // Keeps the rule of the ExportPanel interface that a text matching no entry changes nothing;
    // LoadConfig relies on it and does no check of its own.
    void setExportFormat(const QString& t) override {
        if (entries.contains(t)) format = t;
    }
};

class ExportSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable has to be set before reload(), which is what makes the drive map take up
        // the new E: entry.
        setenv("MELLOWIN_DRIVES", ("E:=" + ipod_.path().string()).c_str(), 1);
        platform::fs::DriveMap::reload();
        auto d = std::make_unique<platform::ui::ScriptedDialogs>();
        // The plain pointer is taken before ownership moves into setInstance, so that tests can
        // still script and inspect the dialogs. It is used only while that instance is installed.
        dialogs_ = d.get();
        platform::ui::Dialogs::setInstance(std::move(d));
    }
    void TearDown() override {
        // Both checks must come before setInstance(nullptr) takes the scripted dialogs away. The
        // second one catches a message that was expected but never shown.
        EXPECT_TRUE(dialogs_->failures().isEmpty())
            << dialogs_->failures().join("\n").toStdString();
        EXPECT_TRUE(dialogs_->scriptDone());
        platform::ui::Dialogs::setInstance(nullptr);
        // Without this and the reload, E: would go on pointing at this test's folder in the tests
        // that run later.
        unsetenv("MELLOWIN_DRIVES");
        platform::fs::DriveMap::reload();
    }
    std::string settingsFile() { return readFile(ipod_ / "Mellowin.ini"); }

    TempDir ipod_;
    platform::ui::ScriptedDialogs* dialogs_ = nullptr;
    FakePanel panel_;
};

}  // namespace

TEST_F(ExportSettingsTest, LoadConfigTakesOnlyNonEmptyKnownValues) {
    struct Case {
        // A null pointer stands for no settings file at all, as opposed to a file that lacks the
        // keys.
        const char* ini;
        QString folder, layout, format;
    };
    const Case cases[] = {
        {"[General]\r\ndefaultExtractFolder=D:\\Music\r\nExportLayout=%L\\%T\r\n"
         "ExportFormat=Convert to MP3\r\n",
         QStringLiteral("D:\\Music"), QStringLiteral("%L\\%T"), QStringLiteral("Convert to MP3")},
        // Missing and empty keys keep the design values.
        {"[General]\r\nExportLayout=\r\n", QStringLiteral("c:\\iPodMusic"),
         QStringLiteral("%A\\%L\\%T"), QStringLiteral("No Conversion")},
        // A format the list does not hold leaves the list as it was.
        {"[General]\r\nExportFormat=Convert to FLAC\r\n", QStringLiteral("c:\\iPodMusic"),
         QStringLiteral("%A\\%L\\%T"), QStringLiteral("No Conversion")},
        {nullptr, QStringLiteral("c:\\iPodMusic"), QStringLiteral("%A\\%L\\%T"),
         QStringLiteral("No Conversion")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini ? c.ini : "no settings file");
        // The cases share one folder, so the file of the case before has to go, or the last case
        // would not meet a missing file. On the first pass there is nothing to remove, which is no
        // error.
        std::filesystem::remove(ipod_ / "Mellowin.ini");
        if (c.ini) writeFile(ipod_ / "Mellowin.ini", c.ini);
        // A new panel for each case, because LoadConfig leaves missing values alone: "D:\Music"
        // from the first case would otherwise still be there in the second.
        FakePanel panel;
        ModMainCode::LoadConfig(QStringLiteral("E:"), panel);
        EXPECT_EQ(panel.folder, c.folder);
        EXPECT_EQ(panel.layout, c.layout);
        EXPECT_EQ(panel.format, c.format);
    }
}

TEST_F(ExportSettingsTest, SaveConfigCreatesTheElevenKeys) {
    panel_.folder = QStringLiteral("D:\\Export");
    ModMainCode::SaveConfig(QStringLiteral("E:"), panel_);
    // The whole text is compared, so the order of the sections and keys and the CR LF line ends
    // are pinned along with the values. Reordering the writes in SaveConfig breaks this test.
    EXPECT_EQ(settingsFile(),
              "[MP3]\r\nBITRATE=320\r\nOPTYPE=0\r\n"
              "[OGG]\r\nSLD=100\r\n"
              "[WMA]\r\nSLD=100\r\n"
              "[AAC]\r\nSLD=100\r\n"
              "[General]\r\nSkipVideoConversion=True\r\ndefaultExtractFolder=D:\\Export\r\n"
              "'debugLevel=1\r\ncreateITunesImportFiles=False\r\nExportLayout=%A\\%L\\%T\r\n"
              "ExportFormat=No Conversion\r\n");
    // What it saved loads back.
    FakePanel fresh;
    // The fresh panel starts with "c:\iPodMusic", so "D:\Export" can only have come from the file.
    ModMainCode::LoadConfig(QStringLiteral("E:"), fresh);
    EXPECT_EQ(fresh.folder, QStringLiteral("D:\\Export"));
}

TEST_F(ExportSettingsTest, SaveConfigStopsAtAFailingStepAndSaysSo) {
    panel_.failOnLayout = true;
    dialogs_->expectMessage(QStringLiteral(
        "Mellowin was unable to save the config file. The error was 'Type mismatch'"));
    ModMainCode::SaveConfig(QStringLiteral("E:"), panel_);
    ASSERT_EQ(dialogs_->seen().size(), 1u);
    EXPECT_EQ(dialogs_->seen()[0].title, QStringLiteral("Mellowin"));
    std::string file = settingsFile();
    // This key is written just before the layout is asked for, so finding it shows that the values
    // stored before the failure stay in the file.
    EXPECT_NE(file.find("createITunesImportFiles=False"), std::string::npos);
    EXPECT_EQ(file.find("ExportLayout"), std::string::npos);
    EXPECT_EQ(file.find("ExportFormat"), std::string::npos);

    // A drive that is gone refuses the writes; that is no failure to report.
    panel_.failOnLayout = false;
    // Q: is not among the mapped drives. The script holds no second message, since a refused write
    // must pass without one.
    ModMainCode::SaveConfig(QStringLiteral("Q:"), panel_);
}

TEST(SaveFormPlacementTest, StoresTwipsUnlessMinimised) {
    struct Write {
        QString app, section, key, value;
    };
    std::vector<Write> writes;
    auto save = [&](const QString& a, const QString& s, const QString& k, const QString& v) {
        // The write is recorded before the throw, so the refused "left" still counts. Four entries
        // therefore show that the loop went on to width and height after the failure.
        writes.push_back({a, s, k, v});
        if (k.endsWith(QStringLiteral("left"))) throw std::runtime_error("store is read-only");
    };
    QWidget window;
    window.setObjectName(QStringLiteral("frmMain"));
    window.setGeometry(100, 50, 640, 480);
    ModMainCode::SaveFormPlacement(window, save);
    ASSERT_EQ(writes.size(), 4u);
    // The expected numbers come from the frame the window really has, as the window system may
    // place it elsewhere than asked.
    const QRect f = window.frameGeometry();
    const QString expected[][2] = {
        {QStringLiteral("frmMaintop"), QString::number(f.y() * 15)},
        {QStringLiteral("frmMainleft"), QString::number(f.x() * 15)},
        {QStringLiteral("frmMainwidth"), QString::number(f.width() * 15)},
        {QStringLiteral("frmMainheight"), QString::number(f.height() * 15)}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(writes[i].app, QStringLiteral("Mellowin"));
        EXPECT_EQ(writes[i].section, QStringLiteral("Settings"));
        EXPECT_EQ(writes[i].key, expected[i][0]);
        EXPECT_EQ(writes[i].value, expected[i][1]);
    }
    // A fixed number beside the computed ones: 640 pixels times 15.
    EXPECT_EQ(writes[2].value, QStringLiteral("9600"));

    // Emptied first, so that anything found afterwards must come from the minimised window.
    writes.clear();
    window.setWindowState(Qt::WindowMinimized);
    ModMainCode::SaveFormPlacement(window, save);
    EXPECT_TRUE(writes.empty());
}
