#include "main/shell/frm_main.h"

#include "main/database/frm_loading.h"

frmMain::frmMain(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Mellowin"));
    // From now on the database's reads and writes show their progress window.
    frmLoading::Install();
}

frmMain::~frmMain() = default;

void frmMain::Form_Load() {
    show();
}
