/*
 * Maps application, section and key names to registry key paths under the current user's hive, and
 * reads or writes text values there. Each call builds its path anew and asks registry() for the
 * store, so nothing read is kept between calls. Names are checked while the path is built, before
 * the registry is asked to read, write or remove. Writes store plain strings, while reads also
 * accept expandable strings and pass over other types.
 */
#include "platform/registry/settings_store.h"

#include <stdexcept>

namespace platform::registry {

namespace {

// Application and section names become key names, so they cannot be empty; a backslash
// in a section reaches deeper, as it always has.
QStringList keyNames(const QString& what, const QString& name) {
    // Empty parts are kept by the split, so an empty name yields one empty part and "A\\B" with a
    // doubled backslash yields "A", "", "B"; both throw below.
    const QStringList names = name.split(QLatin1Char('\\'));
    for (const auto& n : names)
        if (n.isEmpty())
            throw std::invalid_argument("settings store: invalid " + what.toStdString() +
                                        " name \"" + name.toStdString() + "\"");
    return names;
}

bool isText(const Value& v) {
    return v.type == ValueType::String || v.type == ValueType::ExpandString;
}

}  // namespace

SettingsStore::SettingsStore(QString application, std::shared_ptr<Registry> registry)
    : application_(std::move(application)), registry_(std::move(registry)) {}

std::shared_ptr<Registry> SettingsStore::registry() const {
    return registry_ ? registry_ : Registry::shared();
}

KeyPath SettingsStore::applicationKey(const QString& application) {
    KeyPath key{Hive::CurrentUser,
                {QStringLiteral("Software"), QStringLiteral("VB and VBA Program Settings")}};
    key.names += keyNames(QStringLiteral("application"), application);
    return key;
}

KeyPath SettingsStore::sectionKey(const QString& application, const QString& section) {
    KeyPath key = applicationKey(application);
    key.names += keyNames(QStringLiteral("section"), section);
    return key;
}

KeyPath SettingsStore::sectionKey(const QString& section) const {
    return sectionKey(application_, section);
}

QString SettingsStore::value(const QString& section, const QString& key,
                             const QString& defaultValue) const {
    const auto v = registry()->value(sectionKey(section), key);
    // A stored empty text is returned as it is; the default stands in only for a missing value or
    // one of another type.
    if (!v || !isText(*v)) return defaultValue;
    return v->toString();
}

void SettingsStore::setValue(const QString& section, const QString& key, const QString& text) {
    if (key.isEmpty()) throw std::invalid_argument("settings store: empty key name");
    registry()->setValue(sectionKey(section), key, Value::fromString(text), true);
}

void SettingsStore::setValues(const QString& section,
                              const QList<QPair<QString, QString>>& keyTexts) {
    // The whole list is checked before the registry is touched, so an empty key at any position
    // leaves the section as it was.
    QList<NamedValue> values;
    for (const auto& [key, text] : keyTexts) {
        if (key.isEmpty()) throw std::invalid_argument("settings store: empty key name");
        values.append({key, Value::fromString(text)});
    }
    registry()->setValues(sectionKey(section), values, true);
}

bool SettingsStore::removeValue(const QString& section, const QString& key) {
    return registry()->removeValue(sectionKey(section), key);
}

bool SettingsStore::removeSection(const QString& section) {
    // An empty section throws while the path is built; otherwise the path would end at the
    // application's key and every section would go with it.
    return registry()->removeKey(sectionKey(section));
}

bool SettingsStore::removeApplication() {
    return registry()->removeKey(applicationKey(application_));
}

QList<QPair<QString, QString>> SettingsStore::values(const QString& section) const {
    QList<QPair<QString, QString>> result;
    const auto all = registry()->values(sectionKey(section));
    // A missing section and one without text values both give an empty list.
    if (!all) return result;
    for (const auto& nv : *all)
        if (isText(nv.value)) result.append({nv.name, nv.value.toString()});
    return result;
}

}  // namespace platform::registry
