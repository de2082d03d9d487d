#include "platform/ui/designed/designed.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QTextEdit>
#include <algorithm>
#include <climits>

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
        if (w->focusPolicy() != Qt::NoFocus && w->window() == window && !showsInWindow(w, window)) {
            w->setFocusPolicy(Qt::NoFocus);
            w->hide();
        }
}

namespace {

// A part of a control made of several (the line of a list box, a list's header) is named with
// its control, not alone.
bool isPartOfAControl(const QWidget* w, const QWidget* window) {
    for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (qobject_cast<const QComboBox*>(p) || qobject_cast<const QAbstractSpinBox*>(p) ||
            qobject_cast<const QAbstractItemView*>(p) || qobject_cast<const QTextEdit*>(p))
            return true;
    return false;
}

// What a screen reader presents as a value a user sets or reads, rather than as text or a
// button that carries its own words.
bool isField(QWidget* w) {
    if (qobject_cast<QAbstractItemView*>(w) || qobject_cast<QComboBox*>(w)) return true;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    if (!a) return false;
    switch (a->role()) {
        case QAccessible::EditableText:
        case QAccessible::ComboBox:
        case QAccessible::List:
        case QAccessible::Table:
        case QAccessible::Tree:
        case QAccessible::ProgressBar:
        case QAccessible::Slider:
        case QAccessible::SpinBox:
        case QAccessible::Dial:
            return true;
        default:
            return false;
    }
}

// The words of a caption as the window shows them: without the mark of its Alt key, and
// without the colon and spaces around them.
QString captionWords(QString text) {
    text.replace(QLatin1String("&&"), QLatin1String("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1String("\x01"), QLatin1String("&"));
    text = text.simplified();
    if (text.endsWith(QLatin1Char(':'))) text.chop(1);
    return text.trimmed();
}

// The label standing as the field's caption: on its line to its left, nearest first, else
// just above it (no further than its own height) and across its left part. A label with
// words goes before one still empty (a prompt its window fills in when it opens).
QLabel* captionBeside(const QWidget* field) {
    const QWidget* parent = field->parentWidget();
    if (!parent) return nullptr;
    const QRect f = field->geometry();
    for (const bool withWords : {true, false}) {
        QLabel* left = nullptr;
        QLabel* above = nullptr;
        int leftGap = INT_MAX, aboveGap = INT_MAX;
        for (QObject* o : parent->children()) {
            auto* label = qobject_cast<QLabel*>(o);
            if (!label || label->isHidden() || !label->pixmap().isNull() ||
                captionWords(label->text()).isEmpty() == withWords)
                continue;
            // A caption already another field's stays its, unless that field stands in this
            // one's place (the lists shown one at a time under one caption).
            if (label->buddy() && label->buddy() != field && label->buddy()->geometry() != f)
                continue;
            const QRect l = label->geometry();
            const int middle = l.center().y();
            if (middle >= f.top() && middle <= f.bottom() && l.right() <= f.left() + 2) {
                const int gap = f.left() - l.right();
                if (gap < leftGap) leftGap = gap, left = label;
            } else if (l.bottom() <= f.top() + 4 && l.left() < f.left() + f.width() / 2 &&
                       l.right() > f.left()) {
                const int gap = f.top() - l.bottom();
                if (gap <= std::max(f.height(), l.height()) && gap < aboveGap)
                    aboveGap = gap, above = label;
            }
        }
        if (left || above) return left ? left : above;
    }
    return nullptr;
}

// Of fields stacked under one caption, the one shown is its buddy: its Alt key reaches the
// field that can take it, and a screen reader reads the caption with that field.
class BuddyWhenShown : public QObject {
public:
    static void follow(QLabel* caption, QWidget* field) {
        const QString mark = QStringLiteral("mlwBuddyWhenShown");
        if (!field->findChild<QObject*>(mark, Qt::FindDirectChildrenOnly))
            new BuddyWhenShown(caption, field, mark);
    }
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Show && caption_)
            caption_->setBuddy(static_cast<QWidget*>(watched));
        return false;
    }

private:
    BuddyWhenShown(QLabel* caption, QWidget* field, const QString& mark)
        : QObject(field), caption_(caption) {
        setObjectName(mark);
        field->installEventFilter(this);
    }
    QPointer<QLabel> caption_;
};

}  // namespace

void nameAfterCaptions(QWidget* root) {
    const QWidget* window = root->window();
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->accessibleName().isEmpty() || isPartOfAControl(w, window) || !isField(w)) continue;
        QString words;
        if (QLabel* caption = captionBeside(w)) {
            if (caption->buddy() && caption->buddy() != w) {
                BuddyWhenShown::follow(caption, caption->buddy());
                BuddyWhenShown::follow(caption, w);
                if (!w->isHidden()) caption->setBuddy(w);
            } else {
                caption->setBuddy(w);
            }
            words = captionWords(caption->text());
        } else if (auto* frame = qobject_cast<QGroupBox*>(w->parentWidget())) {
            // A field in a frame with no caption of its own is named by the frame's title.
            words = captionWords(frame->title());
        }
        // With no caption, the tip the window gives the field says what it is.
        if (words.isEmpty()) words = captionWords(w->toolTip());
        // A buddy names most fields as its text reads then; a list, or a field that shares its
        // caption, is given the caption's words.
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        const bool named = a && a->role() != QAccessible::ComboBox &&
                           !a->text(QAccessible::Name).trimmed().isEmpty();
        if (!named && !words.isEmpty()) w->setAccessibleName(words);
    }
}

namespace {

// The key a caption's "&" marks, lower case; none for "&&" alone.
QChar altKeyOf(const QString& text) {
    for (int i = 0; i + 1 < text.size(); ++i)
        if (text[i] == QLatin1Char('&')) {
            if (text[i + 1] == QLatin1Char('&')) {
                ++i;
                continue;
            }
            return text[i + 1].toLower();
        }
    return QChar();
}

// The part of the window a control is shown with: the window's child it lies in.
const QWidget* layerOf(const QWidget* w, const QWidget* window) {
    while (w->parentWidget() && w->parentWidget() != window) w = w->parentWidget();
    return w;
}

}  // namespace

void giveAltKeys(QWidget* window) {
    // Each key with the layers whose controls hold it.
    QHash<QChar, QList<const QWidget*>> taken;
    QList<QAbstractButton*> keyless;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->window() != window) continue;
        QString text;
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            text = b->text();
        else if (auto* l = qobject_cast<QLabel*>(w); l && l->buddy())
            text = l->text();
        else
            continue;
        if (const QChar key = altKeyOf(text); !key.isNull())
            taken[key] << layerOf(w, window);
        else if (auto* b = qobject_cast<QAbstractButton*>(w);
                 b && std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetter(); }))
            keyless << b;
    }
    // Two layers clash unless they are panels standing in one place, shown one at a time.
    const auto clashes = [](const QWidget* a, const QWidget* b) {
        return a == b || a->geometry() != b->geometry();
    };
    for (QAbstractButton* b : keyless) {
        const QWidget* layer = layerOf(b, window);
        const QString text = b->text();
        QList<int> order;  // word initials first, then the other letters
        for (int i = 0; i < text.size(); ++i)
            if (text[i].isLetterOrNumber() && (i == 0 || !text[i - 1].isLetterOrNumber()))
                order << i;
        for (int i = 0; i < text.size(); ++i)
            if (text[i].isLetterOrNumber() && !order.contains(i)) order << i;
        for (int i : order) {
            const QChar key = text[i].toLower();
            const QList<const QWidget*>& holders = taken[key];
            if (std::any_of(holders.begin(), holders.end(),
                            [&](const QWidget* other) { return clashes(layer, other); }))
                continue;
            taken[key] << layer;
            b->setText(text.left(i) + QLatin1Char('&') + text.mid(i));
            break;
        }
    }
}

namespace {

bool takesTab(const QWidget* w, const QWidget* window) {
    return (w->focusPolicy() & Qt::TabFocus) && !isPartOfAControl(w, window);
}

// Whether `w` is, or holds, a control Tab reaches.
bool holdsTabStop(const QWidget* w, const QWidget* window) {
    if (takesTab(w, window)) return true;
    const auto inside = w->findChildren<QWidget*>();
    return std::any_of(inside.begin(), inside.end(), [&](const QWidget* c) {
        return c->window() == window && takesTab(c, window);
    });
}

// Whether `a` is read before `b`, of two controls of one container.
bool readBefore(const QRect& a, const QRect& b) {
    const bool acrossWidth = a.left() <= b.right() && b.left() <= a.right();
    const bool acrossHeight = a.top() <= b.bottom() && b.top() <= a.bottom();
    return (acrossWidth && a.bottom() < b.top()) || (acrossHeight && a.right() < b.left());
}

void collectInReadingOrder(QWidget* container, const QWidget* window, QList<QWidget*>& out) {
    QList<QWidget*> rest;
    for (QObject* o : container->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow() && holdsTabStop(w, window))
            rest << w;
    while (!rest.isEmpty()) {
        // The first in reading order: nothing left is read before it; of several, the top and
        // then the left one.
        const auto free = [&](const QWidget* w) {
            return std::none_of(rest.begin(), rest.end(), [&](const QWidget* o) {
                return o != w && readBefore(o->geometry(), w->geometry());
            });
        };
        const auto earlier = [](const QWidget* a, const QWidget* b) {
            return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
        };
        QWidget* next = nullptr;
        for (QWidget* w : rest)
            if (free(w) && (!next || earlier(w, next))) next = w;
        if (!next) next = *std::min_element(rest.begin(), rest.end(), earlier);
        rest.removeOne(next);
        if (takesTab(next, window))
            out << next;
        else
            collectInReadingOrder(next, window, out);
    }
}

}  // namespace

void tabInReadingOrder(QWidget* window) {
    QList<QWidget*> order;
    collectInReadingOrder(window, window, order);
    for (int i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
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
