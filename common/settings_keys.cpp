/*
 * Reads and writes the per-user settings through the declared keys. Every access opens the store
 * through userStore. Of the write functions, setUserValue lets the store's exception through,
 * while setUserValueOrTell turns it into a message box and false.
 */
#include "common/settings_keys.h"

#include "platform/registry/settings_store.h"
#include "platform/ui/dialogs/dialogs.h"

namespace settings {

namespace {
platform::registry::SettingsStore userStore() {
    return platform::registry::SettingsStore(QString::fromLatin1(kUserStoreApplication));
}
}  // namespace

// The key's store field is not checked here, so pass only keys declared with Store::UserStore.
QString userValue(const Key& key) {
    return userStore().value(key.section(), key.key(), key.fallback());
}

void setUserValue(const Key& key, const QString& text) {
    userStore().setValue(key.section(), key.key(), text);
}

bool setUserValueOrTell(const Key& key, const QString& text) {
    return setUserValueOrTell(key.section(), key.key(), text);
}

bool setUserValueOrTell(const QString& section, const QString& name, const QString& text) {
    try {
        userStore().setValue(section, name, text);
        return true;
    } catch (const std::exception& e) {
        platform::ui::MsgBox(QStringLiteral("Mellowin could not save the setting %1\\%2: %3")
                                 .arg(section, name, QString::fromUtf8(e.what())),
                             platform::ui::mb::OkOnly | platform::ui::mb::Exclamation,
                             QStringLiteral("Mellowin"));
        return false;
    }
}

// Writer 2 gives "D2".
QString writerBusyKey(int writer) {
    return kWriterBusy.key() + QString::number(writer);
}

}  // namespace settings
