#pragma once
// The per-user settings store: text values addressed by application, section and key,
// kept where the suite's programs have always looked for them, the current user's
// "Software\VB and VBA Program Settings\<application>\<section>" key of the registry.
// Every program of the suite sees the same values at once.
#include <QList>
#include <QPair>
#include <QString>
#include <memory>

#include "platform/registry/registry.h"

namespace platform::registry {

class SettingsStore {
public:
    // `registry` is the shared store (MELLOWIN_REGISTRY or the default file) when empty,
    // looked up at each call.
    explicit SettingsStore(QString application, std::shared_ptr<Registry> registry = {});

    // The text of the value, or `defaultValue` when it is not there (or is not text).
    // A store that cannot be read throws StoreError: a damaged store is not an empty one.
    QString value(const QString& section, const QString& key,
                  const QString& defaultValue = {}) const;
    // Creates the application and the section as needed.
    void setValue(const QString& section, const QString& key, const QString& text);
    // Several of one section at once, as (key, text) pairs: all are written or none.
    void setValues(const QString& section, const QList<QPair<QString, QString>>& keyTexts);
    // Removing what is not there is no error; the result tells whether anything went.
    bool removeValue(const QString& section, const QString& key);
    bool removeSection(const QString& section);
    bool removeApplication();
    // Every text value of a section, as (key, text) pairs in the order they were first
    // written; empty when the section is not there.
    QList<QPair<QString, QString>> values(const QString& section) const;

    const QString& application() const { return application_; }
    // HKEY_CURRENT_USER\Software\VB and VBA Program Settings\<application>[\<section>].
    static KeyPath applicationKey(const QString& application);
    static KeyPath sectionKey(const QString& application, const QString& section);

private:
    std::shared_ptr<Registry> registry() const;
    KeyPath sectionKey(const QString& section) const;

    QString application_;
    std::shared_ptr<Registry> registry_;
};

}  // namespace platform::registry
