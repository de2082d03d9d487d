/*
 * Opens the progress window through its view, reports a label and a percentage as the model would,
 * and checks the window's widgets, its picture and that it leaves the screen with the view.
 */
#include "main/database/frm_loading.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>

#include "drawn/xp_progress_bar.h"

namespace {

frmLoading* shownLoadingWindow() {
    // Visibility is asked too, since an ended view leaves its window hidden but alive for the next
    // one.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<frmLoading*>(w); f && f->isVisible()) return f;
    return nullptr;
}

}  // namespace

TEST(ProgressWindow, ShowsWhatTheModelReportsWhileItIsOpen) {
    auto view = frmLoading::Open();
    frmLoading* window = shownLoadingWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Updating, please wait...");
    view->setLabel("Writing record 1200");
    view->setValue(40);
    view->repaintNow();
    EXPECT_EQ(window->Label1()->text(), "Writing record 1200");
    EXPECT_EQ(window->progReadIpod()->Value(), 40);
    // What a user sees halfway through a write, for a person to look at.
    const QImage picture = window->grab().toImage();
    // The picture is in device pixels: at a ratio of 2 it is 720 by 220.
    EXPECT_EQ(picture.size(), QSize(360, 110) * picture.devicePixelRatio());
    QDir().mkpath(MLW_BINARY_DIR "/screenshots");
    picture.save(MLW_BINARY_DIR "/screenshots/frmLoading.png");
    view.reset();
    EXPECT_EQ(shownLoadingWindow(), nullptr);
}
