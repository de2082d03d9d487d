/*
 * Holds what user-drawn controls have in common: a small property store, the translation of Qt
 * mouse events into bit numbers, and the choice of a cursor by number. The store compares names
 * without regard to case and keeps just the values that differ from their default, so reading and
 * writing a property must use the same default to round-trip. The mouse and cursor helpers keep no
 * state.
 */
#include "main/drawn/control_support.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPixmap>
#include <QWidget>

namespace drawn {

namespace {

// A null QImage wrapped in a variant counts as no value too; the variant's own null test does not
// look inside the image, hence the separate check.
bool isNone(const QVariant& v) {
    if (!v.isValid() || v.isNull()) return true;
    if (v.metaType() == QMetaType::fromType<QImage>()) return v.value<QImage>().isNull();
    return false;
}

// Two missing values are equal whatever their types, so an empty picture matches an invalid
// default and is not stored.
bool sameValue(const QVariant& a, const QVariant& b) {
    if (isNone(a) || isNone(b)) return isNone(a) && isNone(b);
    if (a.metaType() == QMetaType::fromType<QImage>() ||
        b.metaType() == QMetaType::fromType<QImage>())
        return a.value<QImage>() == b.value<QImage>();
    return a == b;
}

}  // namespace

QVariant PropertyBag::ReadProperty(const QString& name, const QVariant& defaultValue) const {
    for (const auto& [key, value] : entries_)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return defaultValue;
}

void PropertyBag::WriteProperty(const QString& name, const QVariant& value,
                                const QVariant& defaultValue) {
    // The old entry goes first, even when the new value is the default: writing 5 and then the
    // default 0 leaves no entry. A rewritten name moves to the end of the list and takes its
    // newest spelling.
    entries_.removeIf([&](const QPair<QString, QVariant>& e) {
        return e.first.compare(name, Qt::CaseInsensitive) == 0;
    });
    if (sameValue(value, defaultValue)) return;
    entries_.append({name, value});
}

bool PropertyBag::contains(const QString& name) const {
    for (const auto& entry : entries_)
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

QStringList PropertyBag::names() const {
    QStringList out;
    for (const auto& entry : entries_) out << entry.first;
    return out;
}

// The bits add up, so left and right held together give 1 + 2 = 3; other buttons add nothing.
static short buttonsOf(Qt::MouseButtons b) {
    short out = 0;
    if (b & Qt::LeftButton) out |= 1;
    if (b & Qt::RightButton) out |= 2;
    if (b & Qt::MiddleButton) out |= 4;
    return out;
}

short mouseButton(const QMouseEvent& e) {
    return buttonsOf(e.button());
}
short mouseButtons(const QMouseEvent& e) {
    return buttonsOf(e.buttons());
}

short shiftState(const QMouseEvent& e) {
    short out = 0;
    if (e.modifiers() & Qt::ShiftModifier) out |= 1;
    if (e.modifiers() & Qt::ControlModifier) out |= 2;
    if (e.modifiers() & Qt::AltModifier) out |= 4;
    return out;
}

void applyMousePointer(QWidget* w, int pointer, const QImage& icon) {
    // Indexed directly by the pointer number, so the order is fixed. Entry 0 just holds the place,
    // because 0 takes the unset branch below.
    static const Qt::CursorShape shapes[] = {
        Qt::ArrowCursor,     Qt::ArrowCursor,   Qt::CrossCursor,     Qt::IBeamCursor,
        Qt::ArrowCursor,     Qt::SizeAllCursor, Qt::SizeBDiagCursor, Qt::SizeVerCursor,
        Qt::SizeFDiagCursor, Qt::SizeHorCursor, Qt::UpArrowCursor,   Qt::WaitCursor,
        Qt::ForbiddenCursor, Qt::BusyCursor,    Qt::WhatsThisCursor, Qt::SizeAllCursor,
    };
    if (pointer == 99 && !icon.isNull()) {
        w->setCursor(QCursor(QPixmap::fromImage(icon)));
    } else if (pointer > 0 && pointer < int(std::size(shapes))) {
        w->setCursor(shapes[pointer]);
    } else {
        // Reached by 0, negative numbers, 16 to 98, and 99 without a picture; the widget then
        // shows its parent's cursor again.
        w->unsetCursor();
    }
}

}  // namespace drawn
