/*
 * Lists the widgets of a window that lack an accessible name or a readable value. unnamedControls
 * walks all descendants, drops hidden ones and the inner parts of compound controls, then asks
 * each remaining widget's accessible interface for its role, name and value.
 */
#include "platform/testing/accessible_names.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QTextEdit>
#include <QWidget>

namespace testing_support {

namespace {

// The line of a list box or a list's header is read with its control.
bool insideAControl(const QWidget* w, const QWidget* window) {
    // Starts at the parent, so a list box itself is still checked while its inner line isn't.
    for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
        if (qobject_cast<const QComboBox*>(p) || qobject_cast<const QAbstractSpinBox*>(p) ||
            qobject_cast<const QAbstractItemView*>(p) || qobject_cast<const QTextEdit*>(p))
            return true;
    return false;
}

QString labelledBy(QAccessibleInterface* a) {
    // The first related object with a non-blank name wins; without one the empty result counts as
    // no name.
    for (const auto& [other, relation] : a->relations(QAccessible::Label))
        if (other && !other->text(QAccessible::Name).trimmed().isEmpty())
            return other->text(QAccessible::Name);
    return QString();
}

}  // namespace

QStringList unnamedControls(QWidget* window) {
    QStringList out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // A child dialog is its own window and is left out. isVisibleTo lets the window be checked
        // before it is shown.
        if (w->window() != window || !w->isVisibleTo(window) || insideAControl(w, window)) continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        if (!a) continue;
        const QAccessible::Role role = a->role();
        const bool valued = role == QAccessible::ProgressBar || role == QAccessible::Slider;
        const bool field = valued || role == QAccessible::EditableText ||
                           role == QAccessible::ComboBox || role == QAccessible::List ||
                           role == QAccessible::Table || role == QAccessible::Tree ||
                           role == QAccessible::SpinBox;
        // Fields count even when Tab can't reach them, as with a progress bar; other widgets count
        // only if their focus policy includes Tab.
        if (!field && !(w->focusPolicy() & Qt::TabFocus)) continue;
        const QString what = QStringLiteral("%1 (%2)").arg(
            w->objectName(), QLatin1String(w->metaObject()->className()));
        // A list box's name is the entry it shows: its caption comes by its label.
        const QString name =
            role == QAccessible::ComboBox ? labelledBy(a) : a->text(QAccessible::Name).trimmed();
        if (name.isEmpty()) out << what + QStringLiteral(": no name");
        if (valued && (!a->valueInterface() || !a->valueInterface()->currentValue().isValid()))
            out << what + QStringLiteral(": no value");
    }
    return out;
}

}  // namespace testing_support
