#include "main/shell/frm_message.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include "common/paths.h"
#include "platform/ui/designed/designed.h"
#include "platform/ui/gdi/gdi.h"

namespace {

struct Layout {
    int width = 10080, height = 3480;
    designed::Place Text{120, 120, 9855, 2655};
    designed::Place cmdOk{8640, 3000, 1335, 375};
    designed::Place cmdInstall{7200, 3000, 1335, 375};
};
const Layout kLayout;

QPointer<frmMessage>& theInstance() {
    static QPointer<frmMessage> p;
    return p;
}

}  // namespace

frmMessage::frmMessage(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("frmMessage"));
    setWindowTitle(QStringLiteral("Important information"));
    setFont(platform::gdi::makeFont(QStringLiteral("Tahoma"), 8.25, true));
    designed::sizeClient(this, kLayout.width, kLayout.height);
    Text_ = new QPlainTextEdit(this);
    Text_->setObjectName(QStringLiteral("Text"));
    Text_->setFont(platform::gdi::makeFont(QStringLiteral("Tahoma"), 8.25));
    Text_->setReadOnly(true);
    Text_->setFrameShape(QFrame::NoFrame);
    Text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Text_->setBackgroundRole(QPalette::Button);
    Text_->viewport()->setBackgroundRole(QPalette::Button);
    designed::place(Text_, kLayout.Text);
    cmdOk_ = new QPushButton(QStringLiteral("&Close"), this);
    cmdOk_->setObjectName(QStringLiteral("cmdOk"));
    designed::place(cmdOk_, kLayout.cmdOk);
    cmdInstall_ = new QPushButton(QStringLiteral("&Install"), this);
    cmdInstall_->setObjectName(QStringLiteral("cmdInstall"));
    designed::place(cmdInstall_, kLayout.cmdInstall);
    cmdInstall_->hide();
    connect(cmdOk_, &QPushButton::clicked, this, &frmMessage::cmdOk_Click);
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

void frmMessage::setText(const QString& text) {
    text_ = text;
    // The text keeps its CR LF line breaks; the box shows each as one break.
    QString shown = text;
    Text_->setPlainText(shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}
QString frmMessage::text() const {
    return text_;
}

void frmMessage::cmdOk_Click() {
    if (Tag == QLatin1String("INSTALL")) {
        if (endProgram()) endProgram()();
        return;
    }
    done(QDialog::Accepted);
}

void frmMessage::Form_Resize() {
    Text_->resize(width() - platform::gdi::twipsToWholePixels(300), Text_->height());
}

void frmMessage::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    Form_Resize();
}

void frmMessage::keyPressEvent(QKeyEvent* e) {
    // The window has no control box: Esc does not close it, only "Close" does.
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

std::function<void()>& frmMessage::endProgram() {
    static std::function<void()> end;
    return end;
}

QString frmMessage::Getpath_TEMP() {
    return ModMainCode::GetTempFolder();
}

frmMessage& frmMessage::instance() {
    auto& p = theInstance();
    if (!p) p = new frmMessage();
    return *p;
}

void frmMessage::unload() {
    auto& p = theInstance();
    delete p.data();
    p = nullptr;
}
