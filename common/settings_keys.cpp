#include "common/settings_keys.h"

#include "platform/registry/settings_store.h"

namespace settings {

namespace {
platform::registry::SettingsStore userStore() {
    return platform::registry::SettingsStore(QString::fromLatin1(kUserStoreApplication));
}
}  // namespace

QString userValue(const Key& key) {
    return userStore().value(key.section(), key.key(), key.fallback());
}

void setUserValue(const Key& key, const QString& text) {
    userStore().setValue(key.section(), key.key(), text);
}

QString writerBusyKey(int writer) {
    return kWriterBusy.key() + QString::number(writer);
}

}  // namespace settings
