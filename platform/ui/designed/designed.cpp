#include "platform/ui/designed/designed.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <algorithm>

#include "platform/ui/gdi/gdi.h"

namespace designed {

using platform::gdi::twipsToWholePixels;

QRect toPixels(const Place& p) {
    return QRect(twipsToWholePixels(p.left), twipsToWholePixels(p.top), twipsToWholePixels(p.width),
                 twipsToWholePixels(p.height));
}

void place(QWidget* w, const Place& p) {
    const QRect r = toPixels(p);
    w->move(r.topLeft());
    w->resize(p.width > 0 ? r.width() : w->sizeHint().width(),
              p.height > 0 ? r.height() : w->sizeHint().height());
}

void placeFitted(QWidget* w, const Place& p, int labelHeight, bool keepTextWidth) {
    QRect r = toPixels(p);
    if (p.height == 0) r.setHeight(labelHeight);
    if (keepTextWidth)
        if (auto* label = qobject_cast<QLabel*>(w))
            r.setWidth(std::max(r.width(), label->sizeHint().width()));
    w->setGeometry(r);
}

void sizeClient(QWidget* window, int widthTwips, int heightTwips) {
    window->setFixedSize(twipsToWholePixels(widthTwips), twipsToWholePixels(heightTwips));
}

namespace {

// Whether any of the widget shows within every container up to the window.
bool showsInWindow(const QWidget* w, const QWidget* window) {
    QRect r = w->rect();
    for (const QWidget* c = w; c != window; c = c->parentWidget()) {
        r = r.translated(c->pos()).intersected(c->parentWidget()->rect());
        if (r.isEmpty()) return false;
    }
    return true;
}

}  // namespace

void keepFocusInView(QWidget* window) {
    for (QWidget* w : window->findChildren<QWidget*>())
        if (w->focusPolicy() != Qt::NoFocus && w->window() == window && !showsInWindow(w, window))
            w->setFocusPolicy(Qt::NoFocus);
}

void dress(QWidget* w, const Control& c) {
    w->setObjectName(QString::fromLatin1(c.name));
    if (c.tip) w->setToolTip(QString::fromUtf8(c.tip));
    w->setGeometry(toPixels(c.place));
    const QString caption = QString::fromUtf8(c.caption);
    if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(caption);
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(caption);
    else if (auto* g = qobject_cast<QGroupBox*>(w))
        g->setTitle(caption);
    else if (!caption.isEmpty() && w->metaObject()->indexOfProperty("Caption") >= 0)
        w->setProperty("Caption", caption);
    if (!c.visible) w->hide();
}

}  // namespace designed
