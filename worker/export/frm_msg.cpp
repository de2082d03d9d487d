#include "worker/export/frm_msg.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/gdi/gdi.h"

frmMsg::frmMsg(QWidget* parent) : QDialog(parent) {
    using platform::gdi::twipsToWholePixels;
    setWindowTitle(QStringLiteral("Error messages"));
    setFont(platform::gdi::makeFont(QStringLiteral("Tahoma"), 8.25));
    Text = new QPlainTextEdit(this);
    Text->setReadOnly(true);
    Text->setGeometry(twipsToWholePixels(120), twipsToWholePixels(120), twipsToWholePixels(6855),
                      twipsToWholePixels(3015));
    cmdOk = new QPushButton(QStringLiteral("OK"), this);
    cmdOk->setGeometry(twipsToWholePixels(5760), twipsToWholePixels(3240), twipsToWholePixels(1215),
                       twipsToWholePixels(375));
    connect(cmdOk, &QPushButton::clicked, this, &QDialog::accept);
    setFixedSize(twipsToWholePixels(7095), twipsToWholePixels(3735));
}

void frmMsg::ShowText(const QString& text, QWidget* parent) {
    if (auto* log =
            dynamic_cast<platform::ui::LoggingDialogs*>(&platform::ui::Dialogs::instance())) {
        log->logWindow(QStringLiteral("Error messages"), text);
        return;
    }
    frmMsg window(parent);
    window.Text->setPlainText(text);
    window.exec();
}
