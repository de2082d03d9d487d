/*
 * Offers the choice between backup and restore and hands over to the window picked. Form_Load
 * creates the shared tag object, which lives until closeEvent drops it, so this window hides
 * itself when it hands over and is not closed.
 */
#include "backup/wizard/frm_start.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QUrl>

#include "backup/tags/modAudioGenie.h"
#include "backup/wizard/forms.h"
#include "backup/wizard/frm_backup.h"
#include "backup/wizard/frm_restore.h"
#include "backup/wizard/layout.h"
#include "backup/wizard/wizard_support.h"
#include "common/ini.h"
#include "common/paths.h"
#include "common/settings_keys.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"

frmStart::frmStart(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    wizardLayout::build(*this, static_cast<Controls&>(*this));
    connect(Command1, &QPushButton::clicked, this, &frmStart::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &frmStart::Command2_Click);
    // A QLabel has no clicked signal, so eventFilter watches for the mouse release on it.
    lblHome->installEventFilter(this);
}

void frmStart::Form_Load() {
    platform::errors::Procedure proc("Stowfold.frmStart.Form_Load");
    QString skinPath;
    proc.step(100, [&] {
        // There is no skin framework here: the setting is read and its file checked, and
        // the wizard runs with the desktop's own look.
        Ambertrail::INI ini;
        ini.setFileName("Mellowin.ini");
        ini.ReadValue(settings::kSkin.section(), settings::kSkin.key(), skinPath);
        if (!ModMainCode::PathExists(skinPath))
            skinPath = QString::fromStdString(platform::fs::programFolder()) + "\\Mlw1.sk";
    });
    proc.step(102, [&] { modAudioGenie::gAudioGenie = std::make_unique<clsAudioGenie>(); });
    if (auto* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
}

void frmStart::Command1_Click() {
    frmBackup& backup = modForms::backupForm();
    // Shown before this window hides, so that one window stays visible throughout.
    backup.show();
    hide();
}

void frmStart::Command2_Click() {
    frmRestore& restore = modForms::restoreForm();
    restore.show();
    hide();
}

void frmStart::lblHome_Click() {
    // The label's own text is the address opened, so changing its caption in the layout table
    // changes the destination too.
    QDesktopServices::openUrl(QUrl(lblHome->text()));
}

bool frmStart::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lblHome && event->type() == QEvent::MouseButtonRelease) {
        lblHome_Click();
        // Returning true ends the event here and the label does not see the release. The mouse
        // button is not checked, so a right click opens the page as well.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void frmStart::closeEvent(QCloseEvent* event) {
    // The tag object goes before gEndProgram is called, while the program is still in its normal
    // state.
    modAudioGenie::gAudioGenie.reset();
    event->accept();
    modWizard::gEndProgram();
}
