#include "tools/quenchor/frm_quenchor.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QThread>

#include "common/shutdown.h"
#include "platform/process/process.h"
#include "platform/ui/control_support/control_support.h"
#include "platform/ui/gdi/gdi.h"

namespace {

using platform::gdi::twipsToWholePixels;

// The worker may be in the middle of writing a song: it gets time to finish that file or
// to remove what it wrote before it is made to stop.
constexpr int kWorkerGraceMs = 30000;
constexpr int kOtherGraceMs = 3000;

void endOwn(const QString& name, int graceMs) {
    QList<shell::RunningProgram> running = shell::runningPrograms();
    QList<qint64> pids;
    const QString folder = platform::process::programFolderNative();
    for (const auto& p : running) {
        if (p.pid == ::getpid()) continue;
        if (p.exeName.compare(name, Qt::CaseInsensitive) != 0) continue;
        if (QFileInfo(p.executablePath).absolutePath() != QDir::cleanPath(folder)) continue;
        pids << p.pid;
    }
    if (!pids.isEmpty()) platform::process::endProcesses(pids, graceMs);
}

void awaitOwnEnd(const QString& name, int ms) {
    const QString folder = QDir::cleanPath(platform::process::programFolderNative());
    for (int waited = 0; waited < ms; waited += 100) {
        bool any = false;
        for (const auto& p : shell::runningPrograms())
            any = any ||
                  (p.exeName.compare(name, Qt::CaseInsensitive) == 0 &&
                   QFileInfo(p.executablePath).absolutePath() == folder && p.pid != ::getpid());
        if (!any) return;
        QThread::msleep(100);
    }
}

}  // namespace

QString quenchorDrive(const QString& commandLine) {
    return commandLine.trimmed().left(2).trimmed();
}

frmmain::frmmain(const QString& commandLine, QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::Tool),
      Timer1(this, 500, false),
      drive_(quenchorDrive(commandLine)) {
    setObjectName(QStringLiteral("frmmain"));
    setWindowTitle(QStringLiteral("Quenchor"));
    setFixedSize(twipsToWholePixels(3315), twipsToWholePixels(420));
    platform::ui::setColours(this, QPalette::Window, Qt::black, Qt::white);
    Label1 = new QLabel(QStringLiteral("Shutting down Mellowin"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(11);
    f.setBold(true);
    Label1->setFont(f);
    Label1->adjustSize();
    Label1->move(twipsToWholePixels(600), twipsToWholePixels(105));
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());

    services_.wait = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
    services_.endPrograms = endOwn;
    services_.awaitEnd = awaitOwnEnd;
    services_.startHidden = [](const QString& original, const QStringList& args) {
        if (auto program = platform::process::resolveProgram(original))
            platform::process::startDetached(*program, args);
    };
    services_.endProgram = [] { QCoreApplication::exit(0); };
    connect(&Timer1, &platform::ui::IntervalTimer::Timer, this, &frmmain::Timer1_Timer);
}

bool frmmain::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate || e->type() == QEvent::Show) Form_Activate();
    return QWidget::event(e);
}

void frmmain::paintEvent(QPaintEvent* e) {
    QWidget::paintEvent(e);
    QPainter p(this);
    QLinearGradient g(0, 0, width(), 0);
    g.setColorAt(0, QColor(57, 67, 103));
    g.setColorAt(1, Qt::black);
    p.fillRect(QRect(0, 0, 32, height()), g);
}

void frmmain::Form_Activate() {
    Timer1.setEnabled(true);
}

void frmmain::Timer1_Timer() {
    Timer1.setEnabled(false);
    // Drawn before the waits below, which hold the window's thread.
    repaint();
    services_.wait(1000);
    try {
        // The main program that started us is in its own close: it ends by itself, and
        // ending it here could cut short its write-back. Another copy is the user's.
        services_.awaitEnd(QStringLiteral("Mellowin.exe"), 10000);
        services_.endPrograms(QStringLiteral("Quillane.exe"), kWorkerGraceMs);
        services_.endPrograms(QStringLiteral("Stowfold.exe"), kOtherGraceMs);
        services_.endPrograms(QStringLiteral("Brindle.exe"), kOtherGraceMs);
    } catch (...) {
        // A program that cannot be ended is left running; the unmount is tried all the same.
    }
    services_.wait(1000);
    try {
        services_.startHidden(QStringLiteral("unmount.exe"), {drive_});
    } catch (...) {
        // Nothing is left to tell it to: the window closes next, and the iPod stays mounted.
    }
    services_.endProgram();
}
