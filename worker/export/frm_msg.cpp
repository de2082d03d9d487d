/*
 * Lays out the error window from a table of positions, then either runs it modally or, under
 * logging dialogs, only logs its text.
 */
#include "worker/export/frm_msg.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include "platform/ui/designed/designed.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/dialogs/questions.h"
#include "platform/ui/gdi/gdi.h"

namespace {

// The designed window, in twips.
const designed::Row<MsgControls> kMsg[] = {
    {{"", {120, 120, 6855, 3015}}, designed::kept<&MsgControls::Text>},
    {{"", {5760, 3240, 1215, 375}, "OK"}, designed::kept<&MsgControls::cmdOk>},
};

}  // namespace

frmMsg::frmMsg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Error messages"));
    setFont(platform::gdi::makeFont(QStringLiteral("Tahoma"), 8.25));
    // Sets Text and cmdOk, which are null until then, so it must come before the lines that use
    // them.
    designed::build<MsgControls>(*this, this, kMsg);
    Text->setReadOnly(true);
    connect(cmdOk, &QPushButton::clicked, this, &QDialog::accept);
    // Leaves a margin of 120 twips: 120 + 6855 + 120 = 7095 across, 3240 + 375 + 120 = 3735 down.
    designed::sizeClient(this, 7095, 3735);
}

void frmMsg::ShowText(const QString& text, QWidget* parent) {
    if (auto* log =
            dynamic_cast<platform::ui::LoggingDialogs*>(&platform::ui::Dialogs::instance())) {
        log->logWindow(QStringLiteral("Error messages"), text);
        return;
    }
    const platform::ui::QuestionWait wait;
    if (wait.unanswered()) return;
    frmMsg window(parent);
    window.Text->setPlainText(text);
    window.exec();
}
