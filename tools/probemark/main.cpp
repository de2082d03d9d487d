// Probemark: tries whether the disc-writing engine starts on this machine and leaves the
// verdict for the main program's options. Its window is never seen, so none is made; the
// program needs no display.
#include <QCoreApplication>

#include "common/settings_keys.h"
#include "platform/cli/command_line.h"
#include "platform/disc/disc.h"
#include "platform/registry/settings_store.h"
#include "tools/probemark/probe.h"

int main(int argc, char** argv) {
    const platform::cli::Program commandLine{
        .name = "probemark",
        .usage = "probemark",
        .about =
            "Probemark: tries whether the disc-writing engine starts and keeps the verdict for "
            "Mellowin's options.",
        .qt = true};
    if (const auto answered = platform::cli::answer(argc, argv, commandLine)) return *answered;
    QCoreApplication app(argc, argv);
    platform::registry::SettingsStore store(QString::fromLatin1(settings::kUserStoreApplication));
    probemark::Probe(
        [&](const QString& value) {
            try {
                store.setValue(settings::kCheckCDRDIS.section(), settings::kCheckCDRDIS.key(),
                               value);
            } catch (...) {
                // No message: the stored value is the only report.
            }
        },
        [](bool second) {
            platform::disc::Engine engine;
            return engine.start(second);
        });
    return 0;
}
