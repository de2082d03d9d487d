// registry_test_writer <name> <count>: writes <count> values into the shared store, each
// write its own transaction, under a key of its own and under one key that every writer
// shares, and through the settings store.
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "platform/registry/registry.h"
#include "platform/registry/settings_store.h"

namespace reg = platform::registry;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: registry_test_writer <name> <count>\n");
        return 2;
    }
    const QString name = QString::fromLocal8Bit(argv[1]);
    const int count = std::atoi(argv[2]);
    try {
        auto registry = reg::Registry::shared();
        const auto own = *reg::KeyPath::parse(QStringLiteral("HKCU\\Software\\Race\\") + name);
        const auto shared = *reg::KeyPath::parse(QStringLiteral("HKCU\\Software\\Race\\Shared"));
        reg::SettingsStore store(QStringLiteral("Race"));
        for (int i = 0; i < count; ++i) {
            const QString valueName = name + QLatin1Char('-') + QString::number(i);
            registry->setValue(own, valueName, reg::Value::fromDWord(i), true);
            registry->setValue(shared, valueName, reg::Value::fromString(valueName), true);
            store.setValue(QStringLiteral("Section"), valueName, QString::number(i));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
