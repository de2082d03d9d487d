#include "main/shell/frm_main.h"

frmMain::frmMain(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Mellowin"));
}

frmMain::~frmMain() = default;

void frmMain::Form_Load() {
    show();
}
