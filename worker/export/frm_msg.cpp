#include "worker/export/frm_msg.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/gdi/gdi.h"

frmMsg::frmMsg(QWidget* parent) : QDialog(parent) {
    using platform::gdi::twipsToPixels;
    setWindowTitle(QStringLiteral("Error messages"));
    setFont(platform::gdi::makeFont(QStringLiteral("Tahoma"), 8.25));
    Text = new QPlainTextEdit(this);
    Text->setReadOnly(true);
    Text->setGeometry(int(twipsToPixels(120)), int(twipsToPixels(120)), int(twipsToPixels(6855)),
                      int(twipsToPixels(3015)));
    cmdOk = new QPushButton(QStringLiteral("OK"), this);
    cmdOk->setGeometry(int(twipsToPixels(5760)), int(twipsToPixels(3240)), int(twipsToPixels(1215)),
                       int(twipsToPixels(375)));
    connect(cmdOk, &QPushButton::clicked, this, &QDialog::accept);
    setFixedSize(int(twipsToPixels(7095)), int(twipsToPixels(3735)));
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
