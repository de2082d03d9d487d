#include "platform/ui/designed/designed.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <array>
#include <type_traits>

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

namespace {

template <typename T>
T* at(QWidget* parent, const QRect& r, const QString& text = QString()) {
    auto* w = new T(parent);
    if constexpr (std::is_base_of_v<QLabel, T> || std::is_base_of_v<QAbstractButton, T>)
        w->setText(text);
    w->setGeometry(r);
    return w;
}

QString nameOf(QWidget* w) {
    return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
}

}  // namespace

// A field is named after the caption on its line to its left, else the one just above it;
// the caption becomes its buddy. A caption far above, one on the far side, or an instruction
// taken by another field names nothing; fields stacked under one caption share it, and the
// one shown is its buddy; a list alone in a frame takes the frame's title.
TEST(DesignedLayout, FieldsAreNamedAfterTheCaptionBesideThem) {
    QWidget window;
    auto* year = at<QLabel>(&window, {10, 10, 60, 16}, QStringLiteral("&Year"));
    auto* txtYear = at<QLineEdit>(&window, {80, 8, 60, 20});
    at<QLabel>(&window, {150, 10, 80, 16}, QStringLiteral("0 = unrated"));
    auto* folder = at<QLabel>(&window, {10, 40, 120, 16}, QStringLiteral("Export folder"));
    auto* txtFolder = at<QLineEdit>(&window, {10, 58, 120, 20});
    at<QLabel>(&window, {10, 100, 120, 16}, QStringLiteral("Far above"));
    auto* txtLonely = at<QLineEdit>(&window, {10, 200, 120, 20});
    auto* quality = at<QLabel>(&window, {10, 240, 120, 16}, QStringLiteral("Set quality"));
    auto* cboMp3 = at<QComboBox>(&window, {10, 258, 120, 20});
    auto* cboAac = at<QComboBox>(&window, {10, 258, 120, 20});
    cboMp3->addItem(QStringLiteral("128"));
    cboAac->hide();
    auto* frame = at<QGroupBox>(&window, {200, 40, 150, 200});
    frame->setTitle(QStringLiteral("Playlists"));
    auto* list = at<QTreeWidget>(frame, {5, 20, 140, 170});
    auto* named = at<QLineEdit>(&window, {150, 8, 40, 20});
    named->setAccessibleName(QStringLiteral("Kept"));
    auto* tipped = at<QLineEdit>(&window, {10, 300, 120, 20});
    tipped->setToolTip(QStringLiteral("Import transfer progress"));
    auto* prompt = at<QLabel>(&window, {10, 330, 120, 16});
    auto* asked = at<QLineEdit>(&window, {10, 348, 120, 20});

    designed::nameAfterCaptions(&window);

    EXPECT_EQ(nameOf(txtYear), "Year");
    EXPECT_EQ(year->buddy(), txtYear);
    EXPECT_EQ(nameOf(txtFolder), "Export folder");
    EXPECT_EQ(folder->buddy(), txtFolder);
    EXPECT_EQ(nameOf(txtLonely), "");
    EXPECT_EQ(nameOf(named), "Kept");
    EXPECT_EQ(cboMp3->accessibleName(), "Set quality");
    EXPECT_EQ(cboAac->accessibleName(), "Set quality");
    EXPECT_EQ(quality->buddy(), cboMp3);
    window.show();
    cboMp3->hide();
    cboAac->show();
    EXPECT_EQ(quality->buddy(), cboAac);
    EXPECT_EQ(nameOf(list), "Playlists");
    EXPECT_EQ(nameOf(tipped), "Import transfer progress");
    // A prompt filled in as its window opens names its field then.
    prompt->setText(QStringLiteral("Enter the new Artist:"));
    EXPECT_EQ(nameOf(asked), "Enter the new Artist:");
}

// Every text button gets an Alt key of its own among those shown with it, a word's first
// letter first; panels standing in one place, shown one at a time, may share keys, and a key
// written in a caption is kept.
TEST(DesignedLayout, TextButtonsGetAltKeysThatDoNotClash) {
    QWidget window;
    auto* strip = at<QWidget>(&window, {0, 0, 400, 40});
    auto* ok = at<QPushButton>(strip, {0, 0, 80, 30}, QStringLiteral("&Start"));
    auto* stop = at<QPushButton>(strip, {90, 0, 80, 30}, QStringLiteral("Stop"));
    auto* scan = at<QPushButton>(strip, {180, 0, 80, 30}, QStringLiteral("Scan iTunes"));
    auto* dots = at<QPushButton>(strip, {270, 0, 30, 30}, QStringLiteral("..."));
    auto* one = at<QWidget>(&window, {0, 50, 200, 200});
    auto* two = at<QWidget>(&window, {0, 50, 200, 200});
    auto* export1 = at<QPushButton>(one, {0, 0, 80, 30}, QStringLiteral("Export Songs"));
    auto* export2 = at<QPushButton>(two, {0, 0, 80, 30}, QStringLiteral("Export Songs"));
    auto* burn = at<QPushButton>(two, {0, 40, 80, 30}, QStringLiteral("Burn CD"));

    designed::giveAltKeys(&window);
    designed::giveAltKeys(&window);  // a key given stays

    EXPECT_EQ(ok->text(), "&Start");
    EXPECT_EQ(stop->text(), "S&top");
    EXPECT_EQ(scan->text(), "Scan &iTunes");
    EXPECT_EQ(dots->text(), "...");
    EXPECT_EQ(export1->text(), "&Export Songs");
    EXPECT_EQ(export2->text(), "&Export Songs");
    EXPECT_EQ(burn->text(), "&Burn CD");
    EXPECT_EQ(nameOf(stop), "Stop");
}

// Tab goes through the window as it reads, whatever order its parts were made in: the strip
// across the top, then the left column top to bottom, then the middle, then the strip below.
TEST(DesignedLayout, TabGoesInReadingOrder) {
    QWidget window;
    auto* bottom = at<QWidget>(&window, {0, 300, 400, 40});
    auto* last = at<QPushButton>(bottom, {200, 5, 60, 30}, QStringLiteral("Last"));
    auto* beforeLast = at<QPushButton>(bottom, {10, 5, 60, 30}, QStringLiteral("Before"));
    auto* middle = at<QLineEdit>(&window, {120, 50, 200, 240});
    auto* column = at<QWidget>(&window, {0, 50, 110, 240});
    auto* lower = at<QLineEdit>(column, {5, 120, 100, 20});
    auto* upper = at<QLineEdit>(column, {5, 10, 100, 20});
    auto* top = at<QPushButton>(&window, {0, 0, 400, 40}, QStringLiteral("Top"));

    designed::tabInReadingOrder(&window);

    QList<QWidget*> order{top};
    for (QWidget* w = top->nextInFocusChain(); w != top; w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus) order << w;
    EXPECT_EQ(order, (QList<QWidget*>{top, upper, lower, middle, beforeLast, last}));
}
