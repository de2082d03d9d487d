#include "platform/ui/designed/designed.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <array>

#include "platform/ui/designed/test_view.h"

// A drawn control: its caption is a property, not a label's or a button's text.
class Drawn : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
public:
    using QWidget::QWidget;
    QString Caption() const { return caption_; }
    void setCaption(const QString& c) { caption_ = c; }

private:
    QString caption_;
};

namespace {

// A window as small as shows every kind of row: a kept control, a control array's element, a
// control the window does not keep, one designed hidden, a drawn one. Its controls are a
// private base its rows bind and its test reads.
struct TinyControls {
    QPushButton* cmdOk = nullptr;
    std::array<QLabel*, 2> Label1{};
    QCheckBox* chkHidden = nullptr;
    Drawn* picDrawn = nullptr;
    QGroupBox* fraHolder = nullptr;
    QLabel* lblInside = nullptr;
};

class Tiny : public QWidget, private TinyControls {
public:
    using Controls = TinyControls;
    Tiny();

private:
    friend designed::TestView;
};

using designed::kept;
using designed::keptAt;
using designed::unkept;
const designed::Row<TinyControls> kHolder[] = {
    {{"lblInside", {60, 240, 975, 255}, "Inside"}, kept<&TinyControls::lblInside>},
};
const designed::Row<TinyControls> kRows[] = {
    {{"Label1(1)", {120, 120, 975, 255}, "Name"}, keptAt<&TinyControls::Label1, 1>},
    {{"Label2", {120, 480, 975, 255}, "Plain"}, unkept<QLabel>},
    {{"chkHidden", {120, 840, 1935, 255}, "Hidden", nullptr, false},
     kept<&TinyControls::chkHidden>},
    {{"picDrawn", {120, 1200, 1935, 255}, "Drawn"}, kept<&TinyControls::picDrawn>},
    {{"fraHolder", {120, 1560, 1935, 975}, "Holder"}, kept<&TinyControls::fraHolder>, kHolder},
    {{"cmdOk", {2040, 2760, 1455, 375}, "&Ok", "Save and close"}, kept<&TinyControls::cmdOk>},
};

Tiny::Tiny() {
    designed::build<TinyControls>(*this, this, kRows);
}

TEST(DesignedLayout, RowsBuildTheirControlsIntoTheirMembersInTheirOrder) {
    Tiny window;
    TinyControls& w = ui(window);

    ASSERT_TRUE(w.cmdOk && w.Label1[1] && w.chkHidden && w.picDrawn);
    EXPECT_EQ(w.Label1[0], nullptr);
    // Each control is named, placed and captioned as its row says, inside the container.
    QStringList order;
    for (QObject* child : window.children()) order << child->objectName();
    EXPECT_EQ(order,
              (QStringList{"Label1(1)", "Label2", "chkHidden", "picDrawn", "fraHolder", "cmdOk"}));
    // A frame's rows are built into it, right after it and before the rows after it.
    EXPECT_EQ(w.fraHolder->title(), "Holder");
    EXPECT_EQ(w.lblInside->parentWidget(), w.fraHolder);
    EXPECT_EQ(w.lblInside->geometry(), designed::toPixels({60, 240, 975, 255}));
    EXPECT_EQ(w.fraHolder->nextInFocusChain(), w.lblInside);
    EXPECT_EQ(w.cmdOk->parentWidget(), &window);
    EXPECT_EQ(w.cmdOk->geometry(), designed::toPixels({2040, 2760, 1455, 375}));
    EXPECT_EQ(w.cmdOk->text(), "&Ok");
    EXPECT_EQ(w.cmdOk->toolTip(), "Save and close");
    EXPECT_EQ(w.Label1[1]->text(), "Name");
    EXPECT_EQ(w.Label1[1]->toolTip(), "");
    EXPECT_EQ(w.chkHidden->text(), "Hidden");
    EXPECT_EQ(w.picDrawn->Caption(), "Drawn");
    auto* plain = window.findChild<QLabel*>("Label2");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->text(), "Plain");
    // Only the control designed hidden stays hidden when the window shows.
    window.show();
    EXPECT_FALSE(w.chkHidden->isVisible());
    EXPECT_TRUE(w.cmdOk->isVisible());
    EXPECT_TRUE(plain->isVisible());
}

// In a stand-in font a label's row may be narrower than its text: a label that must show its
// text whole keeps the text's width, any other control its row's, and a height of 0 is the
// label height given.
TEST(DesignedLayout, AFittedPlaceKeepsATextWholeOnlyWhereAsked) {
    QWidget window;
    auto* label = new QLabel(QStringLiteral("A caption much wider than its place"), &window);
    auto* button = new QPushButton(QStringLiteral("A caption much wider than its place"), &window);
    const designed::Place narrow{120, 240, 300, 0};
    const QRect designedPixels = designed::toPixels(narrow);
    struct Case {
        QWidget* control;
        bool keepTextWidth;
        int width;
    };
    const Case cases[] = {
        {label, true, label->sizeHint().width()},
        {label, false, designedPixels.width()},
        {button, true, designedPixels.width()},
    };
    for (const Case& c : cases) {
        designed::placeFitted(c.control, narrow, 17, c.keepTextWidth);
        EXPECT_EQ(c.control->geometry(),
                  QRect(designedPixels.left(), designedPixels.top(), c.width, 17))
            << c.control->metaObject()->className() << " " << c.keepTextWidth;
    }
    ASSERT_GT(label->sizeHint().width(), designedPixels.width());
    designed::placeFitted(label, {120, 240, 300, 255}, 17, false);
    EXPECT_EQ(label->height(), designed::toPixels({0, 0, 0, 255}).height());
}

}  // namespace

#include "designed_test.moc"
