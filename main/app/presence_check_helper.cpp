// A program that waits for a slow writer tool on drive E: while the iPod presence check
// runs, and pulls the iPod away from itself meanwhile: the check must end it without
// taking the writer down halfway. Arguments: the iPod folder, where to move it.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <filesystem>

#include "common/extraction.h"
#include "common/globals.h"
#include "main/app/mod_main_code.h"
#include "platform/ui/dialogs/dialogs.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) return 2;
    auto dialogs = std::make_unique<platform::ui::ScriptedDialogs>();
    dialogs->expectMessage(QStringLiteral("The iPod has been disconnected from the PC."));
    platform::ui::Dialogs::setInstance(std::move(dialogs));
    ModMainCode::iPodForTests().root = QStringLiteral("E:");
    QWidget mainWindow;
    ModMainCode::StartPresenceCheck(&mainWindow);
    const std::string from = argv[1], to = argv[2];
    QTimer::singleShot(300, [&] { std::filesystem::rename(from, to); });
    // The program waits for the writer as the program's own loop runs, as it waits for its jobs.
    const auto writer = ModMainCode::ShellHidden(QStringLiteral("E:mlwU.bat"));
    if (!writer) return 2;
    QObject::connect(writer.get(), &platform::process::Started::finished, &app,
                     &QCoreApplication::quit);
    if (writer->running()) app.exec();
    return 0;  // the writer ended before the check noticed anything
}
