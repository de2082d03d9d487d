/*
 * Moves the export folder, name layout and format between the panel and Mellowin.ini, and hands a
 * window's position and size to a store the caller supplies. Loading and saving address their
 * values through the same section and key constants, so what one writes the other finds. The
 * functions share no state but treat failure differently: loading stays silent, saving stops and
 * shows a message, and placement drops just the value that failed.
 */
#include "common/export_settings.h"

#include <QWidget>
#include <exception>

#include "common/ini.h"
#include "common/settings.h"
#include "common/settings_keys.h"
#include "platform/errors/errors.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/gdi/gdi.h"

namespace ModMainCode {

namespace {

using platform::gdi::kTwipsPerPixel;

// The cast comes first because the platform's own error carries its text in description(); for
// other exceptions what() is read as UTF-8.
QString descriptionOf(const std::exception& e) {
    if (auto* err = dynamic_cast<const platform::errors::Error*>(&e)) return err->description();
    return QString::fromUtf8(e.what());
}

}  // namespace

void LoadConfig(const QString& iPodRoot, ExportPanel& panel) {
    platform::errors::Procedure proc(QStringLiteral("Mellowin.ModMainCode.LoadConfig"),
                                     platform::errors::Procedure::Mode::Silent);
    clsIniFile ini;
    proc.step(2, [&] { ini.Create(SettingsFilePath(iPodRoot)); });
    // An empty text must not reach the panel: a bare "ExportLayout=" would otherwise wipe the
    // layout the window started with. The two steps below keep the same guard.
    proc.step(4, [&] {
        QString folder = ini.Text(settings::kExportFolder.section(), settings::kExportFolder.key());
        if (!folder.isEmpty()) panel.setExportFolder(folder);
    });
    proc.step(6, [&] {
        QString layout = ini.Text(settings::kExportLayout.section(), settings::kExportLayout.key());
        if (!layout.isEmpty()) panel.setNameLayout(layout);
    });
    proc.step(8, [&] {
        QString format = ini.Text(settings::kExportFormat.section(), settings::kExportFormat.key());
        if (!format.isEmpty()) panel.setExportFormat(format);
    });
}

void SaveConfig(const QString& iPodRoot, const ExportPanel& panel) {
    try {
        clsIniFile ini;
        // The codec values that follow are constants, so each call sets them again whatever the
        // file held; just the folder, layout and format come from the panel.
        ini.Create(SettingsFilePath(iPodRoot));
        ini.setText(settings::kMp3Bitrate.section(), settings::kMp3Bitrate.key(),
                    QStringLiteral("320"));
        ini.setText(settings::kMp3OpType.section(), settings::kMp3OpType.key(),
                    QStringLiteral("0"));
        ini.setText(settings::kOggQuality.section(), settings::kOggQuality.key(),
                    QStringLiteral("100"));
        ini.setText(settings::kWmaQuality.section(), settings::kWmaQuality.key(),
                    QStringLiteral("100"));
        ini.setText(settings::kAacQuality.section(), settings::kAacQuality.key(),
                    QStringLiteral("100"));
        ini.setText(settings::kSkipVideoConversion.section(), settings::kSkipVideoConversion.key(),
                    QStringLiteral("True"));
        // The panel is asked between the writes, not up front, so a getter that throws leaves the
        // earlier values in the file and the later ones unwritten.
        ini.setText(settings::kExportFolder.section(), settings::kExportFolder.key(),
                    panel.exportFolder());
        ini.setText(settings::kDebugLevel.section(), settings::kDebugLevel.key(),
                    QStringLiteral("1"));
        ini.setText(settings::kCreateITunesImportFiles.section(),
                    settings::kCreateITunesImportFiles.key(), QStringLiteral("False"));
        ini.setText(settings::kExportLayout.section(), settings::kExportLayout.key(),
                    panel.nameLayout());
        ini.setText(settings::kExportFormat.section(), settings::kExportFormat.key(),
                    panel.exportFormat());
    } catch (const std::exception& e) {
        platform::ui::MsgBox(
            QStringLiteral("Mellowin was unable to save the config file. The error was '") +
                descriptionOf(e) + QLatin1Char('\''),
            platform::ui::mb::OkOnly, QStringLiteral("Mellowin"));
    }
}

void SaveFormPlacement(const QWidget& window, const SaveSettingFunction& saveSetting) {
    if (window.isMinimized() || !saveSetting) return;
    // The frame counts the title bar and borders, which QWidget::geometry() would leave out.
    const QRect frame = window.frameGeometry();
    const QString name = window.objectName();
    const std::pair<const char*, int> values[] = {{"top", frame.y()},
                                                  {"left", frame.x()},
                                                  {"width", frame.width()},
                                                  {"height", frame.height()}};
    for (const auto& [suffix, pixels] : values) {
        try {
            // The key is the window's name and the suffix run together, such as "frmMaintop". At
            // 15 twips a pixel, a width of 640 is stored as "9600".
            saveSetting(QString::fromLatin1(settings::kUserStoreApplication),
                        QString::fromLatin1(settings::kSettingsSection),
                        name + QLatin1String(suffix), QString::number(pixels * kTwipsPerPixel));
        } catch (...) {
            // Each value is stored on its own; one that cannot be stored does not stop the rest.
        }
    }
}

}  // namespace ModMainCode
