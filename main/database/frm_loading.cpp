#include "main/database/frm_loading.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QVBoxLayout>
#include <QWindow>
#include <utility>
#include <vector>

#include "drawn/xp_progress_bar.h"
#include "platform/ui/timer/timer.h"

namespace {

// Set on the windows whose close is passed on (frmLoading::PassesClose).
constexpr char kPassesClose[] = "mlwPassesClose";

// One read of the model, as the windows see it. The windows open when it began may show
// songs by the numbers the read replaces: they take no input until it ends, and a press
// there is refused with a beep under the busy cursor (replayed later, it could land on
// another song). Windows opened during the read (its progress window, a question it asks)
// stay live. The timers' ticks wait for the read's end. A close the window manager asks of a
// held window is no press on a song: it is kept, and carried out once the read is over.
class ReadHold : public QObject {
public:
    ReadHold() {
        for (QWidget* w : QApplication::topLevelWidgets()) held_.emplace_back(w);
        qApp->installEventFilter(this);
        QApplication::setOverrideCursor(Qt::BusyCursor);
    }
    ~ReadHold() override {
        QApplication::restoreOverrideCursor();
        // Queued: the read's caller finishes its step first, and the window's own close then
        // waits for whatever write is still under way.
        for (const QPointer<QWidget>& w : closesAsked_)
            if (w) QMetaObject::invokeMethod(w, &QWidget::close, Qt::QueuedConnection);
    }

protected:
    bool eventFilter(QObject* target, QEvent* e) override {
        switch (e->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::KeyPress:
            case QEvent::Shortcut:
            case QEvent::ContextMenu:
            case QEvent::Wheel:
            case QEvent::Drop:
                if (!isHeld(target)) return false;
                if (e->type() != QEvent::Wheel) QApplication::beep();
                return true;
            case QEvent::MouseButtonRelease:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::DragEnter:
            case QEvent::DragMove:
                return isHeld(target);
            case QEvent::Close:
                // The window manager's close; the program's own closes go on. A progress
                // window's close is the user's close of the window it works for, which it
                // passes on itself: kept for it, it would only close the progress window.
                if (!e->spontaneous() || !isHeld(target)) return false;
                if (QWidget* top = topOf(target); top && top->property(kPassesClose).toBool())
                    return false;
                e->ignore();
                keepClose(target);
                return true;
            default:
                return false;
        }
    }

private:
    // The window a close is for: the window a widget lies in, or the one a native window
    // belongs to.
    static QWidget* topOf(QObject* target) {
        if (auto* w = qobject_cast<QWidget*>(target)) return w->window();
        if (auto* window = qobject_cast<QWindow*>(target))
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->windowHandle() == window) return w;
        return nullptr;
    }
    void keepClose(QObject* target) {
        QWidget* top = topOf(target);
        if (top && !closesAsked_.contains(top)) closesAsked_.push_back(top);
    }
    bool isHeld(QObject* target) const {
        for (QObject* o = target; o; o = o->parent())
            if (auto* w = qobject_cast<QWidget*>(o)) return heldWindow(w->window());
        if (auto* window = qobject_cast<QWindow*>(target)) {
            for (const QPointer<QWidget>& w : held_)
                if (w && w->windowHandle() == window) return true;
            return false;
        }
        return true;  // a shortcut no window owns
    }
    bool heldWindow(const QWidget* top) const {
        for (const QPointer<QWidget>& w : held_)
            if (w == top) return true;
        return false;
    }

    platform::ui::TickHold ticks_;
    std::vector<QPointer<QWidget>> held_;
    QList<QPointer<QWidget>> closesAsked_;
};

class LoadingView : public modDB::ProgressView {
public:
    explicit LoadingView(QWidget* owner) : window_(take(owner)) { window_->show(); }
    ~LoadingView() override {
        if (!window_) return;
        window_->hide();
        if (!kept())
            kept() = window_;
        else
            frmLoading::Retire(std::unique_ptr<QWidget>(window_.data()));
    }
    void setLabel(const QString& text) override {
        if (window_) window_->Label1()->setText(text);
    }
    void setValue(int percent) override {
        if (window_) window_->progReadIpod()->setValue(percent);
    }
    void repaintNow() override {
        if (window_) window_->repaint();
    }

private:
    // One window serves the reads and writes one after another, hidden between them: the
    // window manager may still send it the close the user asked just as the work ended,
    // and a window gone with its work would take that close with it.
    static QPointer<frmLoading>& kept() {
        static QPointer<frmLoading> window;
        return window;
    }
    static frmLoading* take(QWidget* owner) {
        // Kept with the owner it was made for: moved to another, its native window would be
        // made anew, and a close the window manager sent the old one would be lost.
        frmLoading* window = std::exchange(kept(), nullptr);
        if (!window) return new frmLoading(owner);
        window->Label1()->clear();
        window->progReadIpod()->setValue(0);
        return window;
    }

    QPointer<frmLoading> window_;
};

}  // namespace

frmLoading::frmLoading(QWidget* owner)
    : QDialog(owner ? owner : QApplication::activeWindow(),
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle(QStringLiteral("Updating, please wait..."));
    setModal(false);
    PassesClose(*this);
    auto* layout = new QVBoxLayout(this);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("Label1"));
    label_->setAlignment(Qt::AlignCenter);
    QFont big = label_->font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    label_->setFont(big);
    bar_ = new XP_ProgressBar(this);
    bar_->setObjectName(QStringLiteral("progReadIpod"));
    bar_->setMin(0);
    bar_->setMax(100);
    bar_->setShowText(true);
    bar_->setMinimumHeight(18);
    layout->addWidget(bar_);
    layout->addWidget(label_);
    setFixedSize(360, 110);
}

void frmLoading::closeEvent(QCloseEvent* e) {
    // Comes up in front of the window the user works in as an edit is written.
    if (!PassClose(*this, e)) QDialog::closeEvent(e);
}

void frmLoading::PassesClose(QWidget& progress) {
    progress.setProperty(kPassesClose, true);
}

bool frmLoading::WorkShown() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->property(kPassesClose).toBool()) return true;
    return false;
}

bool frmLoading::PassClose(QWidget& progress, QCloseEvent* e) {
    // The program's own closes (the work's end) close the window itself.
    if (!e->spontaneous()) return false;
    e->ignore();
    // The window it was shown over may be gone from the screen since (a deletion's progress
    // window, hidden as the write begins), and the window manager may still send a close to
    // one already hidden: passed to a hidden window, the close would be lost. The nearest
    // window still shown of those it was shown over takes it.
    QWidget* worksFor = nullptr;
    for (QWidget* w = progress.parentWidget(); w && !worksFor; w = w->window()->parentWidget())
        if (w->window()->isVisible() && !w->window()->property(kPassesClose).toBool())
            worksFor = w->window();
    // Shown while no window was in front (a question just answered): the program's main
    // window, its one plain window.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (!worksFor && w != &progress && w->isVisible() && w->windowType() == Qt::Window)
            worksFor = w;
    if (worksFor) QMetaObject::invokeMethod(worksFor, &QWidget::close, Qt::QueuedConnection);
    return true;
}

void frmLoading::Retire(std::unique_ptr<QWidget> progress) {
    static QPointer<QWidget> last;
    if (!progress) return;
    progress->hide();
    if (last) last->deleteLater();
    last = progress.release();
}

std::shared_ptr<void> frmLoading::HoldInput() {
    return std::make_shared<ReadHold>();
}

std::unique_ptr<modDB::ProgressView> frmLoading::Open(QWidget* owner) {
    return std::make_unique<LoadingView>(owner);
}
