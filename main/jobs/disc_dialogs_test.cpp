// The erase dialog's states and messages, and the no-writer warning's stored choice.
#include "main/jobs/disc_dialogs.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "common/globals.h"
#include "controls/choice_box.h"
#include "drawn/xp_progress_bar.h"
#include "job-files/disc_texts.h"
#include "platform/fs/fs.h"
#include "platform/testing/pictures.h"
#include "platform/testing/qt_printers.h"
#include "platform/testing/test_support.h"
#include "platform/testing/text_fit.h"
#include "platform/ui/designed/test_view.h"
#include "platform/ui/dialogs/dialogs.h"

namespace fs = std::filesystem;
using platform::ui::ScriptedDialogs;

namespace {

// Drive E: stands for a temporary folder here, and message boxes are answered from a script. A
// test queues the messages it expects, and TearDown fails it if the script was not used up or
// recorded a failure.
class DiscDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "ipod");
        // The entry reads drive, equals sign, folder. The variable has to be set before the
        // reload, which is what makes the drive map take it up.
        setenv("MELLOWIN_DRIVES", ("E:=" + (dir_ / "ipod").string()).c_str(), 1);
        platform::fs::DriveMap::reload();
        ModMainCode::iPodForTests().root = "E:";
        auto owned = std::make_unique<ScriptedDialogs>();
        // Ownership moves to Dialogs on the next line, so this plain pointer is good only until
        // TearDown replaces the instance.
        dialogs_ = owned.get();
        platform::ui::Dialogs::setInstance(std::move(owned));
    }
    void TearDown() override {
        // The script is checked before setInstance(nullptr) gives up the object that dialogs_
        // points to.
        EXPECT_TRUE(dialogs_->failures().isEmpty())
            << dialogs_->failures().join("\n").toStdString();
        EXPECT_TRUE(dialogs_->scriptDone());
        platform::ui::Dialogs::setInstance(nullptr);
        unsetenv("MELLOWIN_DRIVES");
        unsetenv("MELLOWIN_DISC_IMAGES");
        platform::fs::DriveMap::reload();
    }
    testing_support::TempDir dir_;
    ScriptedDialogs* dialogs_ = nullptr;
};

// The engine's events are fed in by hand, so no device is needed. Status 0 starts the erase and 1
// moves the bar, 7 leaves the bar at 30, and 3 ends the erase and closes the dialog.
TEST_F(DiscDialogs, EraseFollowsTheEnginesEvents) {
    frmErase d;
    d.show();
    EXPECT_TRUE(ui(d).chkQuikErase->Checked());
    d.EraseProgress(0, 30);
    EXPECT_TRUE(d.erasing());
    EXPECT_EQ(ui(d).lblStatus->text(), "Erasing Disc...Please Wait!!");
    EXPECT_EQ(ui(d).prgEraseProgress->Value(), 30);
    EXPECT_FALSE(ui(d).cmdErase->isEnabled());
    EXPECT_FALSE(ui(d).cmdCancel->isEnabled());
    d.close();
    EXPECT_TRUE(d.isVisible());  // the close box waits for the erase
    d.EraseProgress(7, 90);
    EXPECT_EQ(ui(d).prgEraseProgress->Value(), 30);
    d.EraseProgress(1, 60);
    EXPECT_EQ(ui(d).prgEraseProgress->Value(), 60);
    platform::disc::ErrorInfo e;
    e.code = 5;
    e.text1 = "Medium error";
    e.text2 = "Writer";
    e.text3 = "blank";
    // The message is queued before the call, because the box is answered from the script while
    // DeviceError runs. Code 5 goes in the first brackets, text2 in the second.
    dialogs_->expectMessage("Device Error: (5)   Medium error\r\n(Writer) blank");
    d.DeviceError(e);
    EXPECT_FALSE(d.erasing());
    EXPECT_TRUE(ui(d).cmdErase->isEnabled());
    EXPECT_TRUE(d.isVisible());
    // A failed erase closes at once, without a message.
    d.EraseProgress(0, 0);
    d.EraseProgress(3, 0);
    EXPECT_FALSE(d.isVisible());
}

TEST_F(DiscDialogs, EraseRefusesAMissingDisc) {
    // The path lies in a folder the test does not create, so the writer has no disc. It must be
    // set before the engine starts.
    setenv("MELLOWIN_DISC_IMAGES", (dir_ / "absent" / "x.iso").c_str(), 1);
    platform::disc::Engine engine;
    ASSERT_TRUE(engine.start(false));
    frmErase d;
    // ShowErase would block in its modal loop; prepare hands over the same writer and leaves the
    // test free to click.
    d.prepare(engine.device(0), &engine);
    d.show();
    dialogs_->expectMessage("No Media Loaded.");
    ui(d).cmdErase->click();
    EXPECT_FALSE(d.isVisible());
}

// Both passes write to the same settings file, so the second must find False where the first
// stored True. The file is the one at the root of drive E:, which SetUp maps to the ipod folder.
TEST_F(DiscDialogs, TheWarningStoresWhetherToShowItAgain) {
    for (bool checked : {true, false}) {
        frmCDmessage d(ModMainCode::iPod());
        EXPECT_TRUE(ui(d).Lblinfo->text().startsWith(
            "Some older CDR drives are not currently supported.\r\n"));
        EXPECT_TRUE(ui(d).chkNoShow->Checked());
        ui(d).chkNoShow->setChecked(checked);
        ui(d).cmdClose->click();
        const std::string ini = testing_support::readFile(dir_ / "ipod" / "Mellowin.ini");
        EXPECT_NE(ini.find(checked ? "noCDRmsg=True" : "noCDRmsg=False"), std::string::npos) << ini;
    }
}

// Every caption of the two dialogs shows whole at the dialog's size, the values at their
// longest texts included.
TEST_F(DiscDialogs, NoCaptionIsCutShort) {
    frmErase erase;
    EXPECT_EQ(testing_support::clippedTexts(erase), QStringList{});
    testing_support::saveSnapshot(QStringLiteral("disc-dialogs"), erase.grab().toImage(),
                                  QStringLiteral("erase"));
    auto* info = new frmDiscInfo;
    // The labels are filled directly, so the widths can be checked without a writer or a disc.
    ui(*info).lblValueMediaType->setText(modDiscTexts::MediaTypeText(platform::disc::DvdPlusRDl));
    ui(*info).lblValueDiscStatus->setText("Incomplete Disc.");
    ui(*info).lblValueCDDiscType->setText(modDiscTexts::CdDiscTypeText(0));
    ui(*info).lblValueLastSessionStatus->setText(modDiscTexts::LastSessionStatusText(1));
    ui(*info).lblValueSessions->setText("99");
    for (QLabel* space : {ui(*info).lblValuePhysicalFreeSpace, ui(*info).lblValueLogicalFreeSpace,
                          ui(*info).lblValuePhysicalCapacity})
        space->setText(modDiscTexts::SpaceText(4000000));
    EXPECT_EQ(testing_support::clippedTexts(*info), QStringList{});
    testing_support::saveSnapshot(QStringLiteral("disc-dialogs"), info->grab().toImage(),
                                  QStringLiteral("disc-info"));
    delete info;
}

}  // namespace
