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

#include "common/settings.h"
#include "platform/ui/control_support/control_support.h"
#include "platform/ui/gdi/gdi.h"

namespace wizardLayout {

namespace {

// Every step page shows the picture at its left with the etched rule beside it, and its
// buttons along its foot.
#define MLW_SIDE(page, n)                                                \
    {"Image" n, page, Kind::Picture, "", 120, 120, 1920, 3600},          \
        {"LineDark" n, page, Kind::RuleDark, "", 2160, 120, 15, 3600}, { \
        "LineLight" n, page, Kind::RuleLight, "", 2175, 120, 15, 3600    \
    }

}  // namespace

const Window& frmStartLayout() {
    static const Window w{
        "Backup and Recovery Wizard",
        7110,
        4230,
        {
            {"Image1", "", Kind::Picture, "", 0, 0, 2295, 4230},
            {"Line1(0)", "", Kind::RuleDark, "", 2310, 0, 15, 4230},
            {"Line1(1)", "", Kind::RuleLight, "", 2325, 0, 15, 4230},
            {"lblIntro", "", Kind::TitleLabel, "Welcome to the Backup and Recovery Wizard", 2520,
             180, 4440, 480},
            {"Label1(0)", "", Kind::Label,
             "This program will help you backup or restore your iPod.", 2520, 840, 4440, 450},
            {"Label1(2)", "", Kind::Label,
             "When you click on the backup or restore option, a wizard will walk you through the "
             "backup or recovery process.",
             2520, 1320, 4440, 660},
            {"lblHome", "", Kind::LinkLabel, ModMainCode::kMakerWebAddress, 2520, 2100, 4440, 255},
            {"Label1(1)", "", Kind::Label, "To continue click on the BACKUP or RESTORE button.",
             2520, 2580, 4440, 450},
            {"Command1", "", Kind::Button, "&Backup", 3600, 3300, 1335, 375},
            {"Command2", "", Kind::Button, "&Restore", 5100, 3300, 1335, 375},
        }};
    return w;
}

const Window& frmBackupLayout() {
    static const Window w{
        "Backup Wizard",
        8610,
        4700,
        {
            {"frBG", "", Kind::Page, "", 0, 0, 8415, 4335},
            {"frStep1", "", Kind::Page, "", 0, 0, 8415, 4335},
            {"frStep2", "", Kind::Page, "", 0, 0, 8415, 4335},
            {"frStep3", "", Kind::Page, "", 0, 0, 8415, 4335},
            {"frProgress", "", Kind::Page, "", 0, 0, 8415, 4335},
            MLW_SIDE("frBG", "BG"),
            {"lblBGTitle", "frBG", Kind::TitleLabel, "Welcome to the Backup Wizard", 2400, 240,
             5800, 300},
            {"lblBGText", "frBG", Kind::Label,
             "This program will help you take backups of your iPod. ", 2400, 840, 5800, 450},
            {"lblBGNext", "frBG", Kind::Label, "Click on \"Next\" to begin the backup process.",
             2400, 1440, 5800, 450},
            {"BGcmdBack", "frBG", Kind::Button, "<  &Previous", 4440, 3840, 1155, 375},
            {"BGcmdNext", "frBG", Kind::Button, "&Next  >", 5700, 3840, 1155, 375},
            {"canbg", "frBG", Kind::Button, "&Cancel", 7080, 3840, 1155, 375},

            MLW_SIDE("frStep1", "S1"),
            {"lblS1Title", "frStep1", Kind::TitleLabel, "Backup name and location", 2400, 240, 5800,
             300},
            {"lblS1Text", "frStep1", Kind::Label,
             "Enter or select the location where you wish the backup to be stored.", 2400, 600,
             5900, 420},
            {"lblS1Folder", "frStep1", Kind::Label, "Backup to folder:", 2400, 1020, 2600, 255},
            {"txtBackupFolder", "frStep1", Kind::ReadOnlyBox, "C:\\", 2400, 1260, 5040, 315,
             "Select folder where to store your backups."},
            {"cmdSelectFolder", "frStep1", Kind::FolderButton, "", 7500, 1260, 375, 315,
             "Click here to select your folder."},
            {"Command2", "frStep1", Kind::DriveButton, "", 7920, 1260, 375, 315,
             "Click here to ask the program to find a place with the largest free space."},
            {"lblS1Free", "frStep1", Kind::Label, "Backup drive free space:", 2400, 1650, 2400,
             255},
            {"lblBackupFreeSpace", "frStep1", Kind::Label, "0", 4860, 1650, 2400, 255},
            {"lblS1Name", "frStep1", Kind::Label, "Name of backup:", 2400, 1980, 2600, 255},
            {"txtName", "frStep1", Kind::TextBox, "iPod Backup", 2400, 2220, 2760, 315,
             "Enter the name for the backup archive."},
            {"lblS1Password", "frStep1", Kind::Label, "Password:", 5400, 1980, 2600, 255},
            {"txtPassword", "frStep1", Kind::PasswordBox, "", 5400, 2220, 2880, 315},
            {"chkVerify", "frStep1", Kind::Check, "Verify all files in the backup", 2400, 2700,
             5800, 255, "Verify the archive after the backup completes."},
            {"lblS1Next", "frStep1", Kind::Label, "Click on \"Next\" to continue.", 2400, 3120,
             5800, 255},
            {"lblS1Step", "frStep1", Kind::BoldLabel, "Step 1 of 3", 2400, 3480, 1800, 255},
            {"S1back", "frStep1", Kind::Button, "<  &Previous", 4440, 3840, 1155, 375},
            {"S1Next", "frStep1", Kind::Button, "&Next  >", 5700, 3840, 1155, 375},
            {"can1", "frStep1", Kind::Button, "&Cancel", 7080, 3840, 1155, 375},

            MLW_SIDE("frStep2", "S2"),
            {"lblS2Title", "frStep2", Kind::TitleLabel,
             "Compression - Set how compressed the backup will be. ", 2400, 60, 5900, 480},
            {"optCompression(0)", "frStep2", Kind::Option,
             "None - No compression. Files are stored in the backup file as raw data.", 2400, 540,
             5900, 420, "No compression. "},
            {"optCompression(1)", "frStep2", Kind::Option,
             "Low - Minimum compression. This setting takes the least amount of time to compress "
             "files. When compared to the Medium setting, this setting usually gives noticeably "
             "faster compression times in exchange for about 1 to 15% larger compressed files.",
             2400, 960, 5900, 840, "Minimum compression."},
            {"optCompression(2)", "frStep2", Kind::Option,
             "Medium - Normal compression. This is the best balance between the time it takes to "
             "compress a file and the compression ratio achieved.",
             2400, 1800, 5900, 630, "Normal compression. "},
            {"optCompression(3)", "frStep2", Kind::Option,
             "High - Maximum compression. This setting achieves the best compression ratios that "
             "the compression algorithm is capable of producing. When compared to the bclMedium "
             "setting, this setting significantly increases compression time in exchange for "
             "about 1-3% smaller compressed files.",
             2400, 2430, 5900, 1050, "Maximum compression."},
            {"lblS2Next", "frStep2", Kind::Label, "Click on \"Backup\" to continue.", 2400, 3480,
             4000, 255},
            {"lblS2Step", "frStep2", Kind::BoldLabel, "Step 2 of 3", 2400, 3720, 1800, 255},
            {"S2Back", "frStep2", Kind::Button, "<  &Previous", 4440, 3840, 1155, 375},
            {"Command3", "frStep2", Kind::Button, "&Backup", 5700, 3840, 1155, 375},
            {"can2", "frStep2", Kind::Button, "&Cancel", 7080, 3840, 1155, 375},

            MLW_SIDE("frStep3", "S3"),
            {"lblS3Title", "frStep3", Kind::TitleLabel, "Type of backup to perform", 2400, 240,
             5800, 300},
            {"optBackupType(0)", "frStep3", Kind::Option,
             "Full - Every file will be backed up. The archive attribute is then reset.", 2400, 720,
             5800, 480},
            {"optBackupType(1)", "frStep3", Kind::Option,
             "Copy - A copy is made of every file and the archive attribute is not modified.", 2400,
             1320, 5800, 480},
            {"optBackupType(2)", "frStep3", Kind::Option,
             "Incremental - Every file with the archive attribute set will be backed up and the "
             "archive attribute reset",
             2400, 1920, 5800, 480},
            {"optBackupType(3)", "frStep3", Kind::Option,
             "Differential - Every file with the archive attribute set will be backed up and the "
             "archive attribute is not modified.",
             2400, 2520, 5800, 480},

            {"lblEvents", "frProgress", Kind::BoldLabel, "Event messages:", 120, 120, 3000, 255},
            {"lstSkipped", "frProgress", Kind::List, "", 120, 360, 8175, 1800},
            {"Label3(5)", "frProgress", Kind::BoldLabel, "File being backed up:", 120, 2280, 3000,
             255},
            {"lblFileName", "frProgress", Kind::Label, "", 120, 2520, 8175, 255},
            {"stbProgFile", "frProgress", Kind::Progress, "", 120, 2820, 8175, 255},
            {"lblTotal", "frProgress", Kind::BoldLabel, "Total Progress:", 120, 3180, 3000, 255},
            {"stbProg", "frProgress", Kind::Progress, "", 120, 3420, 8175, 255},
            {"cmdAbort", "frProgress", Kind::Button, "Abort", 7080, 3840, 1155, 375},
            {"cmdClose", "frProgress", Kind::Button, "&Close", 7080, 3840, 1155, 375},
        }};
    return w;
}

const Window& frmRestoreLayout() {
    static const Window w{
        "Restore Wizard",
        8520,
        5130,
        {
            {"fr1", "", Kind::Page, "", 0, 0, 8415, 4935},
            {"fr2", "", Kind::Page, "", 0, 0, 8415, 4935},
            {"fr3", "", Kind::Page, "", 0, 0, 8415, 4935},
            {"frStatus", "", Kind::Page, "", 0, 0, 8415, 4935},
            {"Image1", "fr1", Kind::Picture, "", 120, 120, 1920, 1920},
            {"Line1(0)", "fr1", Kind::RuleDark, "", 2160, 120, 15, 4200},
            {"Line1(1)", "fr1", Kind::RuleLight, "", 2175, 120, 15, 4200},
            {"lblOne", "fr1", Kind::TitleLabel, "Backup set selection", 2400, 240, 5800, 300},
            {"Label1", "fr1", Kind::Label, "Select the backup archive you wish to restore:", 2400,
             840, 5800, 255},
            {"txtBackupSet", "fr1", Kind::DisabledBox, "", 2400, 1140, 5400, 315},
            {"cmdBrowseCatalogs", "fr1", Kind::FolderButton, "", 7860, 1140, 375, 315},
            {"Label3", "fr1", Kind::BoldLabel, "Step 1 of 3", 2400, 3960, 1800, 255},
            {"cmdPrev", "fr1", Kind::Button, "<  &Previous", 4440, 4440, 1155, 375},
            {"cmdNext", "fr1", Kind::Button, "&Next  >", 5700, 4440, 1155, 375},
            {"cmdCancel", "fr1", Kind::Button, "&Cancel", 7080, 4440, 1155, 375},

            {"Image2", "fr2", Kind::Picture, "", 120, 120, 1920, 1920},
            {"Line1(2)", "fr2", Kind::RuleDark, "", 2160, 120, 15, 4200},
            {"Line1(3)", "fr2", Kind::RuleLight, "", 2175, 120, 15, 4200},
            {"Label9", "fr2", Kind::TitleLabel, "Restore folder selection", 2400, 240, 5800, 300},
            {"Label6", "fr2", Kind::Label, "Where do you want to restore your files to?", 2400, 840,
             5800, 255},
            {"optOriginalLocation", "fr2", Kind::Option, "Original Location", 2400, 1260, 3000,
             255},
            {"optAltTree", "fr2", Kind::Option, "Alternate location", 2400, 1620, 3000, 255},
            {"txtAltTree", "fr2", Kind::DisabledBox, "", 2700, 1980, 5100, 315},
            {"cmdBrowseAltLocation", "fr2", Kind::FolderButton, "", 7860, 1980, 375, 315},
            {"Label5", "fr2", Kind::BoldLabel, "Step 2 of 3", 2400, 3960, 1800, 255},
            {"Command3", "fr2", Kind::Button, "<  &Previous", 4440, 4440, 1155, 375},
            {"Command2", "fr2", Kind::Button, "&Next  >", 5700, 4440, 1155, 375},

            {"Image3", "fr3", Kind::Picture, "", 120, 120, 1920, 1920},
            {"Line1(4)", "fr3", Kind::RuleDark, "", 2160, 120, 15, 4200},
            {"Line1(5)", "fr3", Kind::RuleLight, "", 2175, 120, 15, 4200},
            {"Label13", "fr3", Kind::TitleLabel, "Password", 2400, 240, 5800, 300},
            {"Label11", "fr3", Kind::Label, "Password:", 2400, 840, 3000, 255},
            {"txtPassword", "fr3", Kind::PasswordBox, "", 2400, 1140, 3600, 315},
            {"Label10", "fr3", Kind::BoldLabel, "Step 3 of 3", 2400, 3960, 1800, 255},
            {"Command5", "fr3", Kind::Button, "<  &Previous", 4440, 4440, 1155, 375},
            {"cmdRestore", "fr3", Kind::Button, "&Restore", 5700, 4440, 1155, 375},

            {"Label15", "frStatus", Kind::BoldLabel, "Event messages:", 120, 120, 3000, 255},
            {"lstSkipped", "frStatus", Kind::List, "", 120, 360, 8175, 2160},
            {"Label12", "frStatus", Kind::BoldLabel, "File being restored: ", 120, 2640, 3000, 255},
            {"lblFileName", "frStatus", Kind::Label, "", 120, 2880, 8175, 255},
            {"stbProgFile", "frStatus", Kind::Progress, "", 120, 3180, 8175, 255},
            {"Label14", "frStatus", Kind::BoldLabel, "Total Progress:", 120, 3540, 2000, 255},
            {"lblPercent", "frStatus", Kind::Label, "", 2160, 3540, 2000, 255},
            {"stbProg", "frStatus", Kind::Progress, "", 120, 3780, 8175, 255},
            {"cmdAbort", "frStatus", Kind::Button, "&Abort", 7080, 4440, 1155, 375},
            {"cmdClose", "frStatus", Kind::Button, "&Close", 7080, 4440, 1155, 375},
        }};
    return w;
}

using platform::gdi::twipsToWholePixels;

namespace {

// The wizard's picture: a dark blue field with a music player and an arrow going round,
// drawn here so that the program needs no image files.
QPixmap wizardPicture(QSize size) {
    QPixmap pm(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0, QColor(0x1f, 0x3c, 0x88));
    g.setColorAt(1, QColor(0x5b, 0x86, 0xe5));
    p.fillRect(pm.rect(), g);
    const int w = std::min(size.width(), 128) * 3 / 5;
    const QRect body((size.width() - w) / 2, std::min(size.height() / 2, 96) - w * 3 / 4, w,
                     w * 3 / 2);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(QColor(255, 255, 255, 40));
    p.drawRoundedRect(body, 8, 8);
    p.drawRect(body.adjusted(w / 6, w / 6, -w / 6, -w * 3 / 4));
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
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

QPixmap folderIcon(QWidget* w, bool drive) {
    return w->style()
        ->standardIcon(drive ? QStyle::SP_DriveHDIcon : QStyle::SP_DirOpenIcon)
        .pixmap(16, 16);
}

}  // namespace

QHash<QString, QWidget*> buildControls(QWidget* window, const Window& layout) {
    QHash<QString, QWidget*> controls;
    window->setWindowTitle(layout.caption);
    window->setFont(platform::gdi::makeFont("Tahoma", 8.25));
    platform::ui::setColours(window, QPalette::Window, Qt::white);
    window->setFixedSize(twipsToWholePixels(layout.width), twipsToWholePixels(layout.height));

    for (const Control& c : layout.controls) {
        QWidget* parent = *c.page ? controls.value(c.page) : window;
        QWidget* w = nullptr;
        const QString caption = QString::fromUtf8(c.caption);
        switch (c.kind) {
            case Kind::Page: {
                auto* frame = new QFrame(parent);
                frame->setAutoFillBackground(true);
                w = frame;
                break;
            }
            case Kind::Picture: {
                auto* label = new QLabel(parent);
                label->setPixmap(wizardPicture(
                    QSize(twipsToWholePixels(c.width), twipsToWholePixels(c.height))));
                w = label;
                break;
            }
            case Kind::RuleDark:
            case Kind::RuleLight: {
                auto* line = new QFrame(parent);
                platform::ui::setColours(
                    line, QPalette::Window,
                    c.kind == Kind::RuleDark ? QColor(0x80, 0x80, 0x80) : QColor(0xff, 0xff, 0xff));
                w = line;
                break;
            }
            case Kind::Label:
            case Kind::BoldLabel:
            case Kind::TitleLabel:
            case Kind::LinkLabel: {
                auto* label = new QLabel(caption, parent);
                label->setWordWrap(true);
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                label->setTextFormat(Qt::PlainText);
                QFont f = window->font();
                if (c.kind != Kind::Label) f.setBold(true);
                if (c.kind == Kind::TitleLabel || c.kind == Kind::LinkLabel) f.setUnderline(true);
                if (c.kind == Kind::TitleLabel) f.setPointSizeF(9.75);
                label->setFont(f);
                if (c.kind == Kind::LinkLabel) label->setCursor(Qt::PointingHandCursor);
                w = label;
                break;
            }
            case Kind::Button:
                w = new QPushButton(caption, parent);
                break;
            case Kind::FolderButton:
            case Kind::DriveButton: {
                auto* b = new QPushButton(parent);
                b->setIcon(folderIcon(window, c.kind == Kind::DriveButton));
                w = b;
                break;
            }
            case Kind::TextBox:
            case Kind::ReadOnlyBox:
            case Kind::DisabledBox:
            case Kind::PasswordBox: {
                auto* box = new QLineEdit(caption, parent);
                box->setReadOnly(c.kind == Kind::ReadOnlyBox);
                box->setEnabled(c.kind != Kind::DisabledBox);
                // Passwords are never shown in the clear.
                if (c.kind == Kind::PasswordBox) box->setEchoMode(QLineEdit::Password);
                w = box;
                break;
            }
            case Kind::Option: {
                auto* option = new WrappingOption(parent);
                // A long option text wraps under its button.
                auto* text = new QLabel(caption, option);
                text->setWordWrap(true);
                text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                text->setGeometry(18, 0, twipsToWholePixels(c.width) - 18,
                                  twipsToWholePixels(c.height));
                text->setAttribute(Qt::WA_TransparentForMouseEvents);
                option->setAccessibleName(caption);
                w = option;
                break;
            }
            case Kind::Check:
                w = new QCheckBox(caption, parent);
                break;
            case Kind::List:
                w = new QListWidget(parent);
                break;
            case Kind::Progress: {
                auto* bar = new QProgressBar(parent);
                bar->setRange(0, 100);
                bar->setValue(0);
                bar->setTextVisible(false);
                w = bar;
                break;
            }
        }
        w->setObjectName(c.name);
        w->setGeometry(twipsToWholePixels(c.left), twipsToWholePixels(c.top),
                       twipsToWholePixels(c.width), twipsToWholePixels(c.height));
        if (*c.tip) w->setToolTip(QString::fromUtf8(c.tip));
        controls.insert(c.name, w);
    }
    return controls;
}

}  // namespace wizardLayout
