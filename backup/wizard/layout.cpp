/*
 * Builds the controls of the three wizard windows from static tables. A row joins a control's
 * name, place in twips, caption and tip to a function that creates it: made leaves the control to
 * its parent widget, while keptAs also stores it in the window's member. Each build() dresses the
 * window, then has place() walk the window's own table and, where there are pages, one table per
 * page. For each row place() creates the control and passes it to dressControl, which applies the
 * row's data. The window must be dressed first and the pages created before their contents.
 */
#include "backup/wizard/layout.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <cstddef>
#include <span>
#include <type_traits>

#include "backup/wizard/frm_backup.h"
#include "backup/wizard/frm_restore.h"
#include "backup/wizard/frm_start.h"
#include "common/settings.h"
#include "platform/ui/control_support/control_support.h"
#include "platform/ui/designed/designed.h"
#include "platform/ui/gdi/gdi.h"

namespace {

using platform::gdi::twipsToWholePixels;

// The wizard's picture: a dark blue field with a music player and an arrow going round,
// drawn here so that the program needs no image files.
QPixmap wizardPicture(QSize size) {
    // A new pixmap holds undefined pixels, so the gradient has to fill all of it before anything
    // is drawn on top.
    QPixmap pm(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Start and end differ only in y, so the colour runs from top to bottom and is even across the
    // width.
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0, QColor(0x1f, 0x3c, 0x88));
    g.setColorAt(1, QColor(0x5b, 0x86, 0xe5));
    p.fillRect(pm.rect(), g);
    // The player is three fifths of the picture's width, counted up to 128 pixels, so it is never
    // wider than 76. It is half as tall again as it is wide, and its middle lies at half the
    // picture's height but no lower than 96. A picture of 128 by 240 gives w = 76 and a body of 76
    // by 114 at (26, 39); one of 128 by 128 has the same body at y = 7.
    const int w = std::min(size.width(), 128) * 3 / 5;
    const QRect body((size.width() - w) / 2, std::min(size.height() / 2, 96) - w * 3 / 4, w,
                     w * 3 / 2);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(QColor(255, 255, 255, 40));
    p.drawRoundedRect(body, 8, 8);
    // The screen: for w = 76 it is inset by 12 at the left, top and right, and its foot is raised
    // by 57, which leaves 52 by 45 in the upper half of the body.
    p.drawRect(body.adjusted(w / 6, w / 6, -w / 6, -w * 3 / 4));
    // The wheel below the screen: for w = 76 its radius is 19 and its centre lies 38 above the
    // foot of the body.
    p.drawEllipse(QPoint(body.center().x(), body.bottom() - w / 2), w / 4, w / 4);
    return pm;
}

// An option whose text wraps under its button: the text is a label laid over the button,
// and the whole of the option's area, text included, takes the click, as an option's text
// does.
class WrappingOption : public QRadioButton {
public:
    using QRadioButton::QRadioButton;

protected:
    // A radio button by default takes clicks on its indicator and its own text only. Here its own
    // text is blank, so without this a click on the wrapped caption would do nothing.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// The icon comes from the style of the widget passed in, so it follows the desktop's look and
// needs no image file.
QPixmap folderIcon(QWidget* w, bool drive) {
    return w->style()
        ->standardIcon(drive ? QStyle::SP_DriveHDIcon : QStyle::SP_DirOpenIcon)
        .pixmap(16, 16);
}

// The picture's own label: it is drawn at the size its row gives it.
class WizardPicture : public QLabel {
public:
    using QLabel::QLabel;
};

// Used as a template argument, so the kind is settled at compile time and picks one branch of
// make(). A new kind needs a branch of its own there.
enum class Kind {
    Page,      // a frame holding one page; its rows are built into it
    Picture,   // the wizard's picture
    RuleDark,  // the etched rule: a dark and a light line side by side
    RuleLight,
    Label,
    BoldLabel,
    TitleLabel,  // bold underlined, 9.75 points
    LinkLabel,   // bold underlined, hand pointer
    Button,
    FolderButton,  // small picture button that opens a picker
    DriveButton,   // small picture button of the free-space choice
    TextBox,
    ReadOnlyBox,
    DisabledBox,
    PasswordBox,
    Option,
    Check,
    List,
    Progress,
};

// A control of the kind given, in its container; its row then names, places and captions it.
template <Kind K>
auto* make(QWidget* container) {
    // The top-level window, whose font the labels below copy. That is why dressWindow has to set
    // the font before any row is built.
    QWidget* window = container->window();
    if constexpr (K == Kind::Page) {
        auto* frame = new QFrame(container);
        // The pages of a window share one rectangle. A plain child frame is transparent, so
        // without its own background whatever is stacked beneath it would show through.
        frame->setAutoFillBackground(true);
        return frame;
    } else if constexpr (K == Kind::Picture) {
        return new WizardPicture(container);
    } else if constexpr (K == Kind::RuleDark || K == Kind::RuleLight) {
        auto* line = new QFrame(container);
        platform::ui::setColours(
            line, QPalette::Window,
            K == Kind::RuleDark ? QColor(0x80, 0x80, 0x80) : QColor(0xff, 0xff, 0xff));
        return line;
    } else if constexpr (K == Kind::Label || K == Kind::BoldLabel || K == Kind::TitleLabel ||
                         K == Kind::LinkLabel) {
        auto* label = new QLabel(container);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Captions are shown literally; left to its default, a label guesses whether its text is
        // markup.
        label->setTextFormat(Qt::PlainText);
        // A copy of the window's font, so the bold, underline and size changes stay with this
        // label and the face remains the window's.
        QFont f = window->font();
        if (K != Kind::Label) f.setBold(true);
        if (K == Kind::TitleLabel || K == Kind::LinkLabel) f.setUnderline(true);
        if (K == Kind::TitleLabel) f.setPointSizeF(9.75);
        label->setFont(f);
        // Only the look of a link is made here. The click itself is picked up by frmStart, which
        // filters the label's events.
        if (K == Kind::LinkLabel) label->setCursor(Qt::PointingHandCursor);
        return label;
    } else if constexpr (K == Kind::Button) {
        return new QPushButton(container);
    } else if constexpr (K == Kind::FolderButton || K == Kind::DriveButton) {
        auto* b = new QPushButton(container);
        // The rows of these kinds have no caption, so the icon is all the button shows and a tip,
        // where the row has one, says what it does.
        b->setIcon(folderIcon(window, K == Kind::DriveButton));
        return b;
    } else if constexpr (K == Kind::TextBox || K == Kind::ReadOnlyBox || K == Kind::DisabledBox ||
                         K == Kind::PasswordBox) {
        auto* box = new QLineEdit(container);
        // The two differ for the user: a read-only box can still take the focus and have its text
        // copied, a disabled one cannot. Code can set the text of either.
        box->setReadOnly(K == Kind::ReadOnlyBox);
        box->setEnabled(K != Kind::DisabledBox);
        // Passwords are never shown in the clear.
        if (K == Kind::PasswordBox) box->setEchoMode(QLineEdit::Password);
        return box;
    } else if constexpr (K == Kind::Option) {
        return new WrappingOption(container);
    } else if constexpr (K == Kind::Check) {
        return new QCheckBox(container);
    } else if constexpr (K == Kind::List) {
        return new QListWidget(container);
    } else {
        // Reached by any kind without a branch above, so one added to the enum and forgotten here
        // stops the build instead of turning into a progress bar.
        static_assert(K == Kind::Progress);
        auto* bar = new QProgressBar(container);
        // The windows pass percentages to the bars, so the range is 0 to 100.
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        return bar;
    }
}

// A control of the kind given the window does not keep.
template <Kind K, typename Window>
QWidget* made(Window&, QWidget* container) {
    // The window parameter goes unused and is there so that made and keptAs have the same shape
    // and either can stand in a row. The control belongs to its container, which deletes it.
    return make<K>(container);
}

// A control of the kind given, kept in the window's member: a member of another class than
// the kind builds does not compile.
template <Kind K, auto Member>
QWidget* keptAs(designed::detail::WindowOf<Member>& window, QWidget* container) {
    // c has the exact pointer type make() returns for this kind, and the assignment below checks
    // it against the member. A QFrame fits a QWidget* member and a WrappingOption fits a
    // QRadioButton*, but a Label row naming a QLineEdit* member is refused.
    auto* c = make<K>(container);
    window.*Member = c;
    return c;
}

// Element I of a member control array, kept there.
template <Kind K, auto Member, std::size_t I>
QWidget* keptAs(designed::detail::WindowOf<Member>& window, QWidget* container) {
    // Checked at compile time, since an index past the end would write over the members that
    // follow. optCompression has four elements, so 3 is the last index accepted. This overload is
    // chosen by the third template argument; rows without one use the version above.
    static_assert(I < std::extent_v<designed::detail::TypeOf<Member>>,
                  "a control array's element past its end");
    auto* c = make<K>(container);
    (window.*Member)[I] = c;
    return c;
}

// Names the control, gives it its tip, place and caption; the picture is drawn at its place,
// a box shows its caption as its text and an option's caption wraps under its button.
void dressControl(QWidget* w, const designed::Control& c) {
    auto* option = dynamic_cast<WrappingOption*>(w);
    designed::Control shown = c;
    // A radio button draws its text on one line without wrapping. The caption is therefore held
    // back from the button, in a copy so that the shared table row stays as it is, and goes into a
    // label further down.
    if (option) shown.caption = "";
    // Places and sizes the control, so it must run before the picture and the option's label,
    // which both read the control's size.
    designed::dress(w, shown);
    const QString caption = QString::fromUtf8(c.caption);
    if (auto* picture = dynamic_cast<WizardPicture*>(w)) {
        // Drawn for the final size rather than scaled, so one drawing serves the tall pictures and
        // the square ones of the restore pages.
        picture->setPixmap(wizardPicture(w->size()));
    } else if (auto* box = qobject_cast<QLineEdit*>(w)) {
        // A box has no caption of its own, so the row's caption becomes its starting text: txtName
        // opens with "iPod Backup".
        box->setText(caption);
    } else if (option) {
        auto* text = new QLabel(caption, option);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // The first 18 pixels are left to the button's indicator. At 15 twips to the pixel the
        // 3000 by 255 row of optOriginalLocation is 200 by 17 pixels, and its label gets 182 by
        // 17.
        text->setGeometry(18, 0, w->width() - 18, w->height());
        // Lets the mouse through to the option beneath, whose hitButton then accepts the click.
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The button's own text is blank, so screen readers would otherwise find an option without
        // a name.
        option->setAccessibleName(caption);
    }
}

// Builds the rows' controls into their container in the table's order (the order they stack
// and take the focus in).
template <typename Window>
void place(Window& window, QWidget* container,
           std::type_identity_t<std::span<const designed::Row<Window>>> rows) {
    // The type_identity_t in the signature keeps the rows out of template deduction. Window is
    // worked out from the first argument alone, and a plain array of rows can then convert to the
    // span.
    for (const designed::Row<Window>& row : rows) {
        QWidget* w = row.make(window, container);
        dressControl(w, row.control);
    }
}

// The window's caption, font, colour and fixed outer size, set before its controls are built.
void dressWindow(QWidget* window, const char* caption, int widthTwips, int heightTwips) {
    window->setWindowTitle(QString::fromUtf8(caption));
    // Child widgets inherit this font, and make() copies it for the labels, so it has to be in
    // place before the first control is created.
    window->setFont(platform::gdi::makeFont("Tahoma", 8.25));
    platform::ui::setColours(window, QPalette::Window, Qt::white);
    designed::sizeClient(window, widthTwips, heightTwips);
}

}  // namespace

// The wizard's windows, each a table for the window and one for each page. Every step page
// shows the picture at its left with the etched rule beside it, and its buttons along its
// foot.

namespace wizardLayout {

void build(QWidget& w, StartControls& c) {
    using Row = designed::Row<StartControls>;
    // Built on the first call and reused afterwards. That works because rows refer to members of
    // the class and not to a particular window. There are no pages here, so the controls sit
    // directly on the window: the picture ends at 2295, the two rule lines follow at 2310 and
    // 2325, one pixel each at 15 twips, and the text starts at 2520.
    static const Row kWindow[] = {
        {{"Image1", {0, 0, 2295, 4230}}, made<Kind::Picture>},
        {{"Line1(0)", {2310, 0, 15, 4230}}, made<Kind::RuleDark>},
        {{"Line1(1)", {2325, 0, 15, 4230}}, made<Kind::RuleLight>},
        {{"lblIntro", {2520, 180, 4440, 480}, "Welcome to the Backup and Recovery Wizard"},
         made<Kind::TitleLabel>},
        {{"Label1(0)",
          {2520, 840, 4440, 450},
          "This program will help you backup or restore your iPod."},
         made<Kind::Label>},
        {{"Label1(2)",
          {2520, 1320, 4440, 660},
          "When you click on the backup or restore option, a wizard will walk you through the "
          "backup or recovery process."},
         made<Kind::Label>},
        {{"lblHome", {2520, 2100, 4440, 255}, ModMainCode::kMakerWebAddress},
         keptAs<Kind::LinkLabel, &StartControls::lblHome>},
        {{"Label1(1)",
          {2520, 2580, 4440, 450},
          "To continue click on the BACKUP or RESTORE button."},
         made<Kind::Label>},
        {{"Command1", {3600, 3300, 1335, 375}, "&Backup"},
         keptAs<Kind::Button, &StartControls::Command1>},
        {{"Command2", {5100, 3300, 1335, 375}, "&Restore"},
         keptAs<Kind::Button, &StartControls::Command2>},
    };
    // The size matches the table: the picture and the rule, 4230 high, run the window's full
    // height, and the text, ending at 2520 + 4440 = 6960, leaves 150 twips free at the right.
    dressWindow(&w, "Backup and Recovery Wizard", 7110, 4230);
    place(c, &w, kWindow);
}

void build(QWidget& w, BackupControls& c) {
    using Row = designed::Row<BackupControls>;
    // The five pages have the same rectangle, and later rows stack above earlier ones. The form's
    // code therefore has to hide the others to bring one into view.
    static const Row kWindow[] = {
        {{"frBG", {0, 0, 8415, 4335}}, keptAs<Kind::Page, &BackupControls::frBG>},
        {{"frStep1", {0, 0, 8415, 4335}}, keptAs<Kind::Page, &BackupControls::frStep1>},
        {{"frStep2", {0, 0, 8415, 4335}}, keptAs<Kind::Page, &BackupControls::frStep2>},
        {{"frStep3", {0, 0, 8415, 4335}}, keptAs<Kind::Page, &BackupControls::frStep3>},
        {{"frProgress", {0, 0, 8415, 4335}}, keptAs<Kind::Page, &BackupControls::frProgress>},
    };
    // The columns set here are repeated on the step pages: picture from 120 to 2040, rule at 2160
    // and 2175, text from 2400. A change to one of them has to be made in each table. BGcmdBack is
    // built with made, so the window keeps no pointer to it.
    static const Row kFrBG[] = {
        {{"ImageBG", {120, 120, 1920, 3600}}, made<Kind::Picture>},
        {{"LineDarkBG", {2160, 120, 15, 3600}}, made<Kind::RuleDark>},
        {{"LineLightBG", {2175, 120, 15, 3600}}, made<Kind::RuleLight>},
        {{"lblBGTitle", {2400, 240, 5800, 300}, "Welcome to the Backup Wizard"},
         made<Kind::TitleLabel>},
        {{"lblBGText",
          {2400, 840, 5800, 450},
          "This program will help you take backups of your iPod. "},
         made<Kind::Label>},
        {{"lblBGNext", {2400, 1440, 5800, 450}, "Click on \"Next\" to begin the backup process."},
         made<Kind::Label>},
        {{"BGcmdBack", {4440, 3840, 1155, 375}, "<  &Previous"}, made<Kind::Button>},
        {{"BGcmdNext", {5700, 3840, 1155, 375}, "&Next  >"},
         keptAs<Kind::Button, &BackupControls::BGcmdNext>},
        {{"canbg", {7080, 3840, 1155, 375}, "&Cancel"},
         keptAs<Kind::Button, &BackupControls::canbg>},
    };
    // The folder box is read-only, so its path changes through code such as the two picker buttons
    // beside it, not by typing. Row order is also the tab order: folder, pickers, name, password,
    // verify, then the buttons at the foot.
    static const Row kFrStep1[] = {
        {{"ImageS1", {120, 120, 1920, 3600}}, made<Kind::Picture>},
        {{"LineDarkS1", {2160, 120, 15, 3600}}, made<Kind::RuleDark>},
        {{"LineLightS1", {2175, 120, 15, 3600}}, made<Kind::RuleLight>},
        {{"lblS1Title", {2400, 240, 5800, 300}, "Backup name and location"},
         made<Kind::TitleLabel>},
        {{"lblS1Text",
          {2400, 600, 5900, 420},
          "Enter or select the location where you wish the backup to be stored."},
         made<Kind::Label>},
        {{"lblS1Folder", {2400, 1020, 2600, 255}, "Backup to folder:"}, made<Kind::Label>},
        {{"txtBackupFolder",
          {2400, 1260, 5040, 315},
          "C:\\",
          "Select folder where to store your backups."},
         keptAs<Kind::ReadOnlyBox, &BackupControls::txtBackupFolder>},
        {{"cmdSelectFolder", {7500, 1260, 375, 315}, "", "Click here to select your folder."},
         keptAs<Kind::FolderButton, &BackupControls::cmdSelectFolder>},
        {{"Command2",
          {7920, 1260, 375, 315},
          "",
          "Click here to ask the program to find a place with the largest free space."},
         keptAs<Kind::DriveButton, &BackupControls::Command2>},
        {{"lblS1Free", {2400, 1650, 2400, 255}, "Backup drive free space:"}, made<Kind::Label>},
        {{"lblBackupFreeSpace", {4860, 1650, 2400, 255}, "0"},
         keptAs<Kind::Label, &BackupControls::lblBackupFreeSpace>},
        {{"lblS1Name", {2400, 1980, 2600, 255}, "Name of backup:"}, made<Kind::Label>},
        {{"txtName",
          {2400, 2220, 2760, 315},
          "iPod Backup",
          "Enter the name for the backup archive."},
         keptAs<Kind::TextBox, &BackupControls::txtName>},
        {{"lblS1Password", {5400, 1980, 2600, 255}, "Password:"}, made<Kind::Label>},
        {{"txtPassword", {5400, 2220, 2880, 315}},
         keptAs<Kind::PasswordBox, &BackupControls::txtPassword>},
        {{"chkVerify",
          {2400, 2700, 5800, 255},
          "Verify all files in the backup",
          "Verify the archive after the backup completes."},
         keptAs<Kind::Check, &BackupControls::chkVerify>},
        {{"lblS1Next", {2400, 3120, 5800, 255}, "Click on \"Next\" to continue."},
         made<Kind::Label>},
        {{"lblS1Step", {2400, 3480, 1800, 255}, "Step 1 of 3"}, made<Kind::BoldLabel>},
        {{"S1back", {4440, 3840, 1155, 375}, "<  &Previous"},
         keptAs<Kind::Button, &BackupControls::S1back>},
        {{"S1Next", {5700, 3840, 1155, 375}, "&Next  >"},
         keptAs<Kind::Button, &BackupControls::S1Next>},
        {{"can1", {7080, 3840, 1155, 375}, "&Cancel"}, keptAs<Kind::Button, &BackupControls::can1>},
    };
    // The index given to keptAs is the compression level, so the rows must keep their numbers. The
    // options are packed without gaps, each starting where the one above ends: 540 + 420 = 960,
    // 960 + 840 = 1800, 1800 + 630 = 2430, 2430 + 1050 = 3480. A longer caption needs a taller row
    // and moves everything below it. The step label shares its height with the buttons but ends at
    // 2400 + 1800 = 4200, short of Previous at 4440.
    static const Row kFrStep2[] = {
        {{"ImageS2", {120, 120, 1920, 3600}}, made<Kind::Picture>},
        {{"LineDarkS2", {2160, 120, 15, 3600}}, made<Kind::RuleDark>},
        {{"LineLightS2", {2175, 120, 15, 3600}}, made<Kind::RuleLight>},
        {{"lblS2Title",
          {2400, 60, 5900, 480},
          "Compression - Set how compressed the backup will be. "},
         made<Kind::TitleLabel>},
        {{"optCompression(0)",
          {2400, 540, 5900, 420},
          "None - No compression. Files are stored in the backup file as raw data.",
          "No compression. "},
         keptAs<Kind::Option, &BackupControls::optCompression, 0>},
        {{"optCompression(1)",
          {2400, 960, 5900, 840},
          "Low - Minimum compression. This setting takes the least amount of time to compress "
          "files. When compared to the Medium setting, this setting usually gives noticeably "
          "faster compression times in exchange for about 1 to 15% larger compressed files.",
          "Minimum compression."},
         keptAs<Kind::Option, &BackupControls::optCompression, 1>},
        {{"optCompression(2)",
          {2400, 1800, 5900, 630},
          "Medium - Normal compression. This is the best balance between the time it takes to "
          "compress a file and the compression ratio achieved.",
          "Normal compression. "},
         keptAs<Kind::Option, &BackupControls::optCompression, 2>},
        {{"optCompression(3)",
          {2400, 2430, 5900, 1050},
          "High - Maximum compression. This setting achieves the best compression ratios that "
          "the compression algorithm is capable of producing. When compared to the bclMedium "
          "setting, this setting significantly increases compression time in exchange for "
          "about 1-3% smaller compressed files.",
          "Maximum compression."},
         keptAs<Kind::Option, &BackupControls::optCompression, 3>},
        {{"lblS2Next", {2400, 3480, 4000, 255}, "Click on \"Backup\" to continue."},
         made<Kind::Label>},
        {{"lblS2Step", {2400, 3720, 1800, 255}, "Step 2 of 3"}, made<Kind::BoldLabel>},
        {{"S2Back", {4440, 3840, 1155, 375}, "<  &Previous"},
         keptAs<Kind::Button, &BackupControls::S2Back>},
        {{"Command3", {5700, 3840, 1155, 375}, "&Backup"},
         keptAs<Kind::Button, &BackupControls::Command3>},
        {{"can2", {7080, 3840, 1155, 375}, "&Cancel"}, keptAs<Kind::Button, &BackupControls::can2>},
    };
    // Radio buttons exclude one another among siblings with the same parent. Since these four sit
    // in frStep3 and the compression options in frStep2, one choice of each can stand at the same
    // time. The options are 600 twips apart and 480 high, which leaves 120 between them.
    static const Row kFrStep3[] = {
        {{"ImageS3", {120, 120, 1920, 3600}}, made<Kind::Picture>},
        {{"LineDarkS3", {2160, 120, 15, 3600}}, made<Kind::RuleDark>},
        {{"LineLightS3", {2175, 120, 15, 3600}}, made<Kind::RuleLight>},
        {{"lblS3Title", {2400, 240, 5800, 300}, "Type of backup to perform"},
         made<Kind::TitleLabel>},
        {{"optBackupType(0)",
          {2400, 720, 5800, 480},
          "Full - Every file will be backed up. The archive attribute is then reset."},
         keptAs<Kind::Option, &BackupControls::optBackupType, 0>},
        {{"optBackupType(1)",
          {2400, 1320, 5800, 480},
          "Copy - A copy is made of every file and the archive attribute is not modified."},
         keptAs<Kind::Option, &BackupControls::optBackupType, 1>},
        {{"optBackupType(2)",
          {2400, 1920, 5800, 480},
          "Incremental - Every file with the archive attribute set will be backed up and the "
          "archive attribute reset"},
         keptAs<Kind::Option, &BackupControls::optBackupType, 2>},
        {{"optBackupType(3)",
          {2400, 2520, 5800, 480},
          "Differential - Every file with the archive attribute set will be backed up and the "
          "archive attribute is not modified."},
         keptAs<Kind::Option, &BackupControls::optBackupType, 3>},
    };
    // cmdAbort and cmdClose have the same place, and the later row lies on top, so Abort can be
    // seen only while Close is hidden. The caption above the file name is kept in a member too, so
    // that the window's code can reach it.
    static const Row kFrProgress[] = {
        {{"lblEvents", {120, 120, 3000, 255}, "Event messages:"}, made<Kind::BoldLabel>},
        {{"lstSkipped", {120, 360, 8175, 1800}}, keptAs<Kind::List, &BackupControls::lstSkipped>},
        {{"Label3(5)", {120, 2280, 3000, 255}, "File being backed up:"},
         keptAs<Kind::BoldLabel, &BackupControls::lblFileCaption>},
        {{"lblFileName", {120, 2520, 8175, 255}},
         keptAs<Kind::Label, &BackupControls::lblFileName>},
        {{"stbProgFile", {120, 2820, 8175, 255}},
         keptAs<Kind::Progress, &BackupControls::stbProgFile>},
        {{"lblTotal", {120, 3180, 3000, 255}, "Total Progress:"}, made<Kind::BoldLabel>},
        {{"stbProg", {120, 3420, 8175, 255}}, keptAs<Kind::Progress, &BackupControls::stbProg>},
        {{"cmdAbort", {7080, 3840, 1155, 375}, "Abort"},
         keptAs<Kind::Button, &BackupControls::cmdAbort>},
        {{"cmdClose", {7080, 3840, 1155, 375}, "&Close"},
         keptAs<Kind::Button, &BackupControls::cmdClose>},
    };
    // Larger than the pages, which are 8415 by 4335, by 195 twips in width and 365 in height. A
    // change to the page size has to be carried over here.
    dressWindow(&w, "Backup Wizard", 8610, 4700);
    // This pass creates the page frames and stores them in c. Until it has run, c.frBG and the
    // other pages are null, and the calls below would pass a null container to make(), which
    // dereferences it at once.
    place(c, &w, kWindow);
    place(c, c.frBG, kFrBG);
    place(c, c.frStep1, kFrStep1);
    place(c, c.frStep2, kFrStep2);
    place(c, c.frStep3, kFrStep3);
    place(c, c.frProgress, kFrProgress);
}

void build(QWidget& w, RestoreControls& c) {
    using Row = designed::Row<RestoreControls>;
    // The pages are 600 twips taller than those of the backup window, and the buttons along their
    // foot sit lower by the same amount: at 4440 instead of 3840.
    static const Row kWindow[] = {
        {{"fr1", {0, 0, 8415, 4935}}, keptAs<Kind::Page, &RestoreControls::fr1>},
        {{"fr2", {0, 0, 8415, 4935}}, keptAs<Kind::Page, &RestoreControls::fr2>},
        {{"fr3", {0, 0, 8415, 4935}}, keptAs<Kind::Page, &RestoreControls::fr3>},
        {{"frStatus", {0, 0, 8415, 4935}}, keptAs<Kind::Page, &RestoreControls::frStatus>},
    };
    // The archive box is disabled, so its text comes from code: Form_Load fills it from the
    // settings, the browse button replaces it, and the run writes back the name it will read. The
    // picture is square here, 1920 by 1920, while the rule beside it runs on down to 4320.
    static const Row kFr1[] = {
        {{"Image1", {120, 120, 1920, 1920}}, made<Kind::Picture>},
        {{"Line1(0)", {2160, 120, 15, 4200}}, made<Kind::RuleDark>},
        {{"Line1(1)", {2175, 120, 15, 4200}}, made<Kind::RuleLight>},
        {{"lblOne", {2400, 240, 5800, 300}, "Backup set selection"}, made<Kind::TitleLabel>},
        {{"Label1", {2400, 840, 5800, 255}, "Select the backup archive you wish to restore:"},
         made<Kind::Label>},
        {{"txtBackupSet", {2400, 1140, 5400, 315}},
         keptAs<Kind::DisabledBox, &RestoreControls::txtBackupSet>},
        {{"cmdBrowseCatalogs", {7860, 1140, 375, 315}},
         keptAs<Kind::FolderButton, &RestoreControls::cmdBrowseCatalogs>},
        {{"Label3", {2400, 3960, 1800, 255}, "Step 1 of 3"}, made<Kind::BoldLabel>},
        {{"cmdPrev", {4440, 4440, 1155, 375}, "<  &Previous"},
         keptAs<Kind::Button, &RestoreControls::cmdPrev>},
        {{"cmdNext", {5700, 4440, 1155, 375}, "&Next  >"},
         keptAs<Kind::Button, &RestoreControls::cmdNext>},
        {{"cmdCancel", {7080, 4440, 1155, 375}, "&Cancel"},
         keptAs<Kind::Button, &RestoreControls::cmdCancel>},
    };
    // The two options share the page as their parent, so checking one clears the other, and
    // reading optOriginalLocation alone is enough to know the choice. The folder box is indented
    // by 300 twips to 2700 to show that it belongs to the alternate location.
    static const Row kFr2[] = {
        {{"Image2", {120, 120, 1920, 1920}}, made<Kind::Picture>},
        {{"Line1(2)", {2160, 120, 15, 4200}}, made<Kind::RuleDark>},
        {{"Line1(3)", {2175, 120, 15, 4200}}, made<Kind::RuleLight>},
        {{"Label9", {2400, 240, 5800, 300}, "Restore folder selection"}, made<Kind::TitleLabel>},
        {{"Label6", {2400, 840, 5800, 255}, "Where do you want to restore your files to?"},
         made<Kind::Label>},
        {{"optOriginalLocation", {2400, 1260, 3000, 255}, "Original Location"},
         keptAs<Kind::Option, &RestoreControls::optOriginalLocation>},
        {{"optAltTree", {2400, 1620, 3000, 255}, "Alternate location"},
         keptAs<Kind::Option, &RestoreControls::optAltTree>},
        {{"txtAltTree", {2700, 1980, 5100, 315}},
         keptAs<Kind::DisabledBox, &RestoreControls::txtAltTree>},
        {{"cmdBrowseAltLocation", {7860, 1980, 375, 315}},
         keptAs<Kind::FolderButton, &RestoreControls::cmdBrowseAltLocation>},
        {{"Label5", {2400, 3960, 1800, 255}, "Step 2 of 3"}, made<Kind::BoldLabel>},
        {{"Command3", {4440, 4440, 1155, 375}, "<  &Previous"},
         keptAs<Kind::Button, &RestoreControls::Command3>},
        {{"Command2", {5700, 4440, 1155, 375}, "&Next  >"},
         keptAs<Kind::Button, &RestoreControls::Command2>},
    };
    // On this last step cmdRestore takes the place that Next has on the pages before, at 5700. It
    // is the button that leads to the status page and the run.
    static const Row kFr3[] = {
        {{"Image3", {120, 120, 1920, 1920}}, made<Kind::Picture>},
        {{"Line1(4)", {2160, 120, 15, 4200}}, made<Kind::RuleDark>},
        {{"Line1(5)", {2175, 120, 15, 4200}}, made<Kind::RuleLight>},
        {{"Label13", {2400, 240, 5800, 300}, "Password"}, made<Kind::TitleLabel>},
        {{"Label11", {2400, 840, 3000, 255}, "Password:"}, made<Kind::Label>},
        {{"txtPassword", {2400, 1140, 3600, 315}},
         keptAs<Kind::PasswordBox, &RestoreControls::txtPassword>},
        {{"Label10", {2400, 3960, 1800, 255}, "Step 3 of 3"}, made<Kind::BoldLabel>},
        {{"Command5", {4440, 4440, 1155, 375}, "<  &Previous"},
         keptAs<Kind::Button, &RestoreControls::Command5>},
        {{"cmdRestore", {5700, 4440, 1155, 375}, "&Restore"},
         keptAs<Kind::Button, &RestoreControls::cmdRestore>},
    };
    // Follows the backup's progress page with a list 360 twips taller, 2160 against 1800, so the
    // rows below it move down by 360: the file bar from 2820 to 3180, the total bar from 3420 to
    // 3780. Abort and Close again share one place, and the form's code shows one at a time.
    static const Row kFrStatus[] = {
        {{"Label15", {120, 120, 3000, 255}, "Event messages:"}, made<Kind::BoldLabel>},
        {{"lstSkipped", {120, 360, 8175, 2160}}, keptAs<Kind::List, &RestoreControls::lstSkipped>},
        {{"Label12", {120, 2640, 3000, 255}, "File being restored: "}, made<Kind::BoldLabel>},
        {{"lblFileName", {120, 2880, 8175, 255}},
         keptAs<Kind::Label, &RestoreControls::lblFileName>},
        {{"stbProgFile", {120, 3180, 8175, 255}},
         keptAs<Kind::Progress, &RestoreControls::stbProgFile>},
        {{"Label14", {120, 3540, 2000, 255}, "Total Progress:"}, made<Kind::BoldLabel>},
        {{"lblPercent", {2160, 3540, 2000, 255}}, made<Kind::Label>},
        {{"stbProg", {120, 3780, 8175, 255}}, keptAs<Kind::Progress, &RestoreControls::stbProg>},
        {{"cmdAbort", {7080, 4440, 1155, 375}, "&Abort"},
         keptAs<Kind::Button, &RestoreControls::cmdAbort>},
        {{"cmdClose", {7080, 4440, 1155, 375}, "&Close"},
         keptAs<Kind::Button, &RestoreControls::cmdClose>},
    };
    dressWindow(&w, "Restore Wizard", 8520, 5130);
    // As in the backup window, the frames have to exist before their contents: fr1 to frStatus are
    // null until this call has stored them.
    place(c, &w, kWindow);
    place(c, c.fr1, kFr1);
    place(c, c.fr2, kFr2);
    place(c, c.fr3, kFr3);
    place(c, c.frStatus, kFrStatus);
}

}  // namespace wizardLayout
