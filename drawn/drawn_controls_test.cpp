/*
 * Creates each control by its stored name, in mixed or lower case, and confirms the concrete type
 * with qobject_cast, which gives null for any other class.
 */
#include <gtest/gtest.h>

#include <memory>

#include "drawn/active_button.h"
#include "drawn/downloader.h"
#include "drawn/drawn_controls.h"
#include "drawn/uc_slider.h"
#include "drawn/xp_progress_bar.h"

TEST(DrawnControls, StoredClassNamesMakeTheirControls) {
    // Made without a parent, so the test owns the control and has to delete it.
    std::unique_ptr<QWidget> bar(drawn::createControl("Mellowin.XP_ProgressBar"));
    EXPECT_NE(qobject_cast<XP_ProgressBar*>(bar.get()), nullptr);
    std::unique_ptr<QWidget> button(drawn::createControl("mellowin.activebutton"));
    EXPECT_NE(qobject_cast<ActiveButton*>(button.get()), nullptr);
    std::unique_ptr<QWidget> slider(drawn::createControl("Mellowin.ucSlider"));
    EXPECT_NE(qobject_cast<ucSlider*>(slider.get()), nullptr);
    std::unique_ptr<QWidget> downloader(drawn::createControl("Mellowin.Downloader"));
    EXPECT_NE(qobject_cast<Downloader*>(downloader.get()), nullptr);
    EXPECT_EQ(drawn::createControl("Mellowin.Nothing"), nullptr);
}
