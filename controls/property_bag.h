#pragma once
// The values a form stores for one placed control, by property name. A value equal to the
// default it is written against is left out, so that a later change of the default (the
// form's own colour or font) reaches every control that never set its own; names match
// whatever their case.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace corvalen {

class PropertyBag {
public:
    // The stored value, or `defaultValue` when the name is missing.
    QVariant ReadProperty(const QString& name, const QVariant& defaultValue = {}) const;
    // Stores the value unless it equals `defaultValue`; with no default it is always stored.
    void WriteProperty(const QString& name, const QVariant& value,
                       const QVariant& defaultValue = {});
    bool contains(const QString& name) const;
    QStringList names() const;  // in the order they were written
    bool isEmpty() const { return entries_.isEmpty(); }

    // The bag as a form file keeps it, and back. A damaged or foreign block is refused
    // rather than half read.
    QByteArray save() const;
    static bool load(const QByteArray& data, PropertyBag& out, QString* error = nullptr);

private:
    QList<QPair<QString, QVariant>> entries_;
};

}  // namespace corvalen
