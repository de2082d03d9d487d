/*
 * Shows a long text in a dialog with a read-only box and a "Close" button. The constructor sizes
 * the window and builds the controls from kLayout, which fills the MessageControls members that
 * setText, Form_Resize and the button's slot then rely on. Callers can share one window through
 * instance, and the tag set on it decides whether "Close" accepts the dialog or calls the function
 * kept in endProgram.
 */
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

using designed::kept;
using Window = MessageControls;
using Row = designed::Row<Window>;

// The text reads on the window's own grey, in the window's font without its bold.
QWidget* textBox(Window& w, QWidget* container) {
    w.Text = new QPlainTextEdit(container);
    w.Text->setFont(platform::gdi::makeFont(QStringLiteral("Tahoma"), 8.25));
    w.Text->setReadOnly(true);
    w.Text->setFrameShape(QFrame::NoFrame);
    w.Text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    w.Text->setBackgroundRole(QPalette::Button);
    // The viewport is a widget of its own with its own background role, so setting the role on the
    // box alone would not recolour the area behind the text.
    w.Text->viewport()->setBackgroundRole(QPalette::Button);
    return w.Text;
}

// The designed window, in twips.
constexpr int kWidth = 10080, kHeight = 3480;
const Row kLayout[] = {
    {{"Text", {120, 120, 9855, 2655}}, textBox},
    {{"cmdOk", {8640, 3000, 1335, 375}, "&Close"}, kept<&Window::cmdOk>},
    {{"cmdInstall", {7200, 3000, 1335, 375}, "&Install", nullptr, false},
     kept<&Window::cmdInstall>},
};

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
    designed::sizeClient(this, kWidth, kHeight);
    designed::build<Window>(*this, this, kLayout);
    connect(cmdOk, &QPushButton::clicked, this, &frmMessage::cmdOk_Click);
    // Centring reads the window's size, so it has to come after sizeClient.
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

void frmMessage::setText(const QString& text) {
    text_ = text;
    // The text keeps its CR LF line breaks; the box shows each as one break.
    QString shown = text;
    // The replace works in place, hence the copy: for "a\r\nb" the box gets "a\nb" while text()
    // still returns all four characters.
    Text->setPlainText(shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}
QString frmMessage::text() const {
    return text_;
}

void frmMessage::cmdOk_Click() {
    if (Tag == QLatin1String("INSTALL")) {
        // Calling an empty std::function throws, so it is tested first. This path never reaches
        // done().
        if (endProgram()) endProgram()();
        return;
    }
    done(QDialog::Accepted);
}

void frmMessage::Form_Resize() {
    // With the box 120 twips from the left, 180 remain on the right: a 10080-twip window gives a
    // 9780-twip box.
    Text->resize(width() - platform::gdi::twipsToWholePixels(300), Text->height());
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
    // The QPointer also turns null when the window is deleted elsewhere, so the next call makes a
    // fresh one with no text or tag.
    if (!p) p = new frmMessage();
    return *p;
}

// References obtained from instance() before this call dangle after it.
void frmMessage::unload() {
    auto& p = theInstance();
    delete p.data();
    p = nullptr;
}
