#include "platform/ui/designed/designed.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <array>

namespace {

// A window as small as shows every kind of row: a kept control, a control array's element, a
// control the window does not keep, one designed hidden.
class Tiny : public QWidget {
public:
    QPushButton* cmdOk = nullptr;
    std::array<QLabel*, 2> Label1{};
    QCheckBox* chkHidden = nullptr;
};

using designed::kept;
using designed::keptAt;
using designed::unkept;
const designed::Row<Tiny> kRows[] = {
    {{"Label1(1)", {120, 120, 975, 255}, "Name"}, keptAt<&Tiny::Label1, 1>},
    {{"Label2", {120, 480, 975, 255}, "Plain"}, unkept<QLabel>},
    {{"chkHidden", {120, 840, 1935, 255}, "Hidden", nullptr, false}, kept<&Tiny::chkHidden>},
    {{"cmdOk", {2040, 2760, 1455, 375}, "&Ok", "Save and close"}, kept<&Tiny::cmdOk>},
};

TEST(DesignedLayout, RowsBuildTheirControlsIntoTheirMembersInTheirOrder) {
    Tiny w;
    designed::build<Tiny>(w, &w, kRows);

    ASSERT_TRUE(w.cmdOk && w.Label1[1] && w.chkHidden);
    EXPECT_EQ(w.Label1[0], nullptr);
    // Each control is named, placed and captioned as its row says, inside the container.
    QStringList order;
    for (QObject* child : w.children()) order << child->objectName();
    EXPECT_EQ(order, (QStringList{"Label1(1)", "Label2", "chkHidden", "cmdOk"}));
    EXPECT_EQ(w.cmdOk->parentWidget(), &w);
    EXPECT_EQ(w.cmdOk->geometry(), designed::toPixels({2040, 2760, 1455, 375}));
    EXPECT_EQ(w.cmdOk->text(), "&Ok");
    EXPECT_EQ(w.cmdOk->toolTip(), "Save and close");
    EXPECT_EQ(w.Label1[1]->text(), "Name");
    EXPECT_EQ(w.Label1[1]->toolTip(), "");
    EXPECT_EQ(w.chkHidden->text(), "Hidden");
    auto* plain = w.findChild<QLabel*>("Label2");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->text(), "Plain");
    // Only the control designed hidden stays hidden when the window shows.
    w.show();
    EXPECT_FALSE(w.chkHidden->isVisible());
    EXPECT_TRUE(w.cmdOk->isVisible());
    EXPECT_TRUE(plain->isVisible());
}

}  // namespace
