/*
 * Keeps named values in a list, finds them by name without regard to case, and turns the list into
 * bytes and back. A value equal to its default is not stored, so a reader must pass the same
 * default to get it back. The saved form is a header of magic, version and entry count, then the
 * name and value pairs; save and load must agree on the order and width of every field.
 */
#include "platform/ui/property_bag/property_bag.h"

#include <QImage>

#include <QDataStream>
#include <QFont>
#include <QIODevice>

namespace platform::ui {

namespace {

constexpr quint32 kMagic = 0x5A4F4C42;  // "ZOLB"
// load accepts this number alone, so a change to the layout needs a new one, or older data would
// be misread.
constexpr quint16 kVersion = 1;

bool isNone(const QVariant& v) {
    if (!v.isValid() || v.isNull()) return true;
    // In Qt 6 a QVariant that holds a null image is not itself null, so the image has to be asked.
    if (v.metaType() == QMetaType::fromType<QImage>()) return v.value<QImage>().isNull();
    return false;
}

bool sameValue(const QVariant& a, const QVariant& b) {
    // Nothing against nothing (an unset picture, say) stores nothing; anything against no
    // default at all is always stored.
    if (isNone(a) && isNone(b)) return true;
    if (!a.isValid() || !b.isValid()) return false;
    if (a.metaType() == QMetaType::fromType<QImage>() ||
        b.metaType() == QMetaType::fromType<QImage>())
        return a.value<QImage>() == b.value<QImage>();
    if (a.metaType() == QMetaType::fromType<QFont>() ||
        b.metaType() == QMetaType::fromType<QFont>()) {
        if (a.metaType() != b.metaType()) return false;
        const QFont fa = a.value<QFont>(), fb = b.value<QFont>();
        // Only family, size and these four styles count; fonts that differ in anything else are
        // taken as equal.
        return fa.family().compare(fb.family(), Qt::CaseInsensitive) == 0 &&
               qFuzzyCompare(fa.pointSizeF(), fb.pointSizeF()) && fa.bold() == fb.bold() &&
               fa.italic() == fb.italic() && fa.underline() == fb.underline() &&
               fa.strikeOut() == fb.strikeOut();
    }
    if (a.metaType() == b.metaType()) return a == b;
    // Numbers and flags compare by value whatever type the host handed in.
    bool okA = false, okB = false;
    // An int 1 thus equals a double 1.0 or a true flag.
    const double da = a.toDouble(&okA), db = b.toDouble(&okB);
    if (okA && okB) return da == db;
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
    // The old entry goes before the default is tested, so writing the default clears an earlier
    // value. A rewritten name moves to the end of the list.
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

QByteArray PropertyBag::save() const {
    QByteArray data;
    QDataStream s(&data, QIODevice::WriteOnly);
    // The fixed stream version keeps the bytes the same under later Qt releases; load sets the
    // same one.
    s.setVersion(QDataStream::Qt_6_4);
    s << kMagic << kVersion << quint32(entries_.size());
    for (const auto& [key, value] : entries_) s << key << value;
    return data;
}

bool PropertyBag::load(const QByteArray& data, PropertyBag& out, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    QDataStream s(data);
    s.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0, count = 0;
    quint16 version = 0;
    s >> magic >> version >> count;
    // A header cut short fails the status check and gets the same message as foreign data.
    if (s.status() != QDataStream::Ok || magic != kMagic)
        return fail(QStringLiteral("not a property bag"));
    if (version != kVersion)
        return fail(QStringLiteral("property bag version %1 is not supported").arg(version));
    PropertyBag bag;
    // The count comes from the data; if it is too large, the first read past the end stops the
    // loop.
    for (quint32 i = 0; i < count; ++i) {
        QString key;
        QVariant value;
        s >> key >> value;
        if (s.status() != QDataStream::Ok)
            return fail(QStringLiteral("property bag is damaged at entry %1").arg(i + 1));
        bag.entries_.append({key, value});
    }
    if (!s.atEnd()) return fail(QStringLiteral("property bag has trailing bytes"));
    // The entries were gathered in a local bag, so a failed load leaves out as it was.
    out = bag;
    return true;
}

}  // namespace platform::ui
