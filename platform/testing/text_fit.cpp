#include "platform/testing/text_fit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

#include <algorithm>

namespace testing_support {

namespace {

// An ampersand marks an access key and is not drawn; a doubled one is drawn once.
QString shownText(const QString& text) {
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

QString describe(const QWidget& w, const QString& text, QSize need, QSize have) {
    const QString name = w.objectName().isEmpty() ? QString::fromLatin1(w.metaObject()->className())
                                                  : w.objectName();
    return QStringLiteral("%1 in %2: \"%3\" needs %4 x %5 pixels, has %6 x %7")
        .arg(name, w.window()->objectName(), text)
        .arg(need.width())
        .arg(need.height())
        .arg(have.width())
        .arg(have.height());
}

}  // namespace

QStringList clippedTexts(const QWidget& root) {
    QStringList out;
    QList<const QWidget*> all{&root};
    for (const QWidget* w : root.findChildren<QWidget*>()) all << w;
    for (const QWidget* w : all) {
        // A control hidden on its own, or of no size, shows nothing; one inside a hidden panel
        // shows when its mode does.
        if ((w != &root && w->isHidden()) || w->width() <= 0 || w->height() <= 0) continue;
        // Nor does one placed wholly outside its window.
        if (w != &root &&
            !QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()).intersects(w->window()->rect()))
            continue;
        // Every container up to the window cuts off what lies beyond its right edge: a panel
        // that reaches past the window's edge cuts its texts there, however wide their boxes.
        int parentRoom = w->width();
        if (!w->isWindow()) {
            const QWidget* window = w->window();
            const int left = w->mapTo(window, QPoint(0, 0)).x();
            for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
                const int right =
                    p == window ? p->width() : p->mapTo(window, QPoint(0, 0)).x() + p->width();
                parentRoom = std::min(parentRoom, right - left);
                if (p == window) break;
            }
        }
        if (auto* label = qobject_cast<const QLabel*>(w)) {
            const QString text = label->text();
            if (text.isEmpty() || label->textFormat() == Qt::RichText ||
                (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text)))
                continue;
            if (label->wordWrap()) {
                // A wrapped text is as wide as its box; it is cut off at the bottom, where, as
                // below any line, the descenders may touch the edge.
                const int needed = label->heightForWidth(label->width());
                if (needed - QFontMetrics(label->font()).descent() > label->height())
                    out << describe(*w, text, QSize(label->width(), needed), label->size());
                continue;
            }
            const QString shown =
                label->textFormat() == Qt::PlainText || !label->buddy() ? text : shownText(text);
            const QFontMetrics fm(label->font());
            const QRect box = label->contentsRect();
            const int room = std::min(box.width(), parentRoom - box.left()) - 2 * label->margin() -
                             std::max(0, label->indent());
            // Each line of a text of several lines needs the width; all of them the height.
            const QStringList lines = shown.split(QLatin1Char('\n'));
            int widest = 0;
            for (const QString& line : lines) widest = std::max(widest, fm.horizontalAdvance(line));
            const int lastLineTop = fm.lineSpacing() * (static_cast<int>(lines.size()) - 1);
            const QSize need(widest, lastLineTop + fm.height());
            const QSize have(room, box.height() - 2 * label->margin());
            // Ascenders and descenders may touch the edge; a line cut in half may not.
            if (need.width() > have.width() || lastLineTop + fm.ascent() > have.height())
                out << describe(*w, text, need, have);
        } else if (auto* button = qobject_cast<const QAbstractButton*>(w)) {
            const QString text = shownText(button->text());
            if (text.isEmpty()) continue;
            const QFontMetrics fm(button->font());
            int need = fm.horizontalAdvance(text);
            if (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w)) {
                const bool check = qobject_cast<const QCheckBox*>(w) != nullptr;
                const QStyle* style = button->style();
                need += style->pixelMetric(
                            check ? QStyle::PM_IndicatorWidth : QStyle::PM_ExclusiveIndicatorWidth,
                            nullptr, w) +
                        style->pixelMetric(check ? QStyle::PM_CheckBoxLabelSpacing
                                                 : QStyle::PM_RadioButtonLabelSpacing,
                                           nullptr, w);
            } else if (qobject_cast<const QPushButton*>(w)) {
                // The style's frame each side.
                need += 4;
                if (!button->icon().isNull()) need += button->iconSize().width() + 4;
            }
            if (need > std::min(button->width(), parentRoom) || fm.ascent() > button->height())
                out << describe(*w, text, QSize(need, fm.height()), button->size());
        }
    }
    return out;
}

}  // namespace testing_support
