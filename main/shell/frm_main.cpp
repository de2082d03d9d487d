#include "main/shell/frm_main.h"

#include "main/database/frm_loading.h"
#include "main/library/library_browser.h"
#include "main/startup/globals.h"

frmMain::frmMain(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Mellowin"));
    // From now on the database's reads and writes show their progress window.
    frmLoading::Install();
    musicView_ = new library::LibraryBrowser(this);
}

frmMain::~frmMain() = default;

void frmMain::Form_Load() {
    resize(1100, 700);
    musicView_->setGeometry(rect());
    musicView_->BuildTree();
    // Only from here on may the database be edited and written.
    ModMainCode::gDbEditEnabled = true;
    show();
}

void frmMain::displayPlaylist(qint32& playlistNbr, qint32& t) {
    musicView_->displayPlaylist(playlistNbr, t);
}

void frmMain::resizeEvent(QResizeEvent*) {
    musicView_->setGeometry(rect());
}
