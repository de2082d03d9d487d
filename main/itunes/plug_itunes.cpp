/*
 * Finds the iTunes program and ties the Sync panel to the main window. LocateITunes tries the path
 * stored in the iPod's settings file, then the registry, then two usual folders, and may end by
 * showing a dialog. Its outcome is spread over gITunesExePath, gITunesFound, the user setting, the
 * settings file and the Sync button's Tag. PlugITunes does not run that search itself: it installs
 * it as a window hook, and the click hook it installs beside it reads the Tag that the search has
 * set.
 */
#include "main/itunes/plug_itunes.h"

#include <QAbstractItemView>
#include <QLabel>
#include <QPushButton>

#include "common/cls_registry_access.h"
#include "common/globals.h"
#include "common/info_log.h"
#include "common/ini.h"
#include "common/mod_find_itunes_xml.h"
#include "common/paths.h"
#include "common/settings.h"
#include "common/settings_keys.h"
#include "drawn/active_button.h"
#include "main/database/db_globals.h"
#include "main/importing/frm_import_panel.h"
#include "main/itunes/frm_itunes.h"
#include "main/itunes/frm_sync_panel.h"
#include "main/itunes/itunes_import.h"
#include "main/shell/frm_main.h"
#include "main/shell/shell_layout.h"
#include "platform/ui/dialogs/dialogs.h"

namespace itunes {

namespace {

void storeProgramPath(const QString& path) {
    settings::setUserValueOrTell(settings::kITunesProgram, path);
}

void log(const QString& message) {
    ModMainCode::debugLog(QStringLiteral("Bramwyn_frmMain"), message, QString());
}

}  // namespace

// gITunesFound records a find made during this call, so a stored path that still exists is kept
// while the flag stays false. An empty stored flag forces a look in the usual folders even when a
// path is known. The button's Tag is set along with its enabled state because the click hook in
// PlugITunes tests the Tag.
void LocateITunes(frmMain& window, const std::function<void()>& hideSplash) {
    using ModMainCode::gITunesExePath;
    using ModMainCode::gITunesFound;
    ActiveButton* butSync = window.modeButtonControls().butSync;
    log(QStringLiteral("Look for iTunes"));
    // Cleared before the search, so that leaving without a path does not keep an old program path
    // in the user settings.
    storeProgramPath(QString());
    gITunesFound = false;

    Ambertrail::INI ini;
    ini.setFileName(ModMainCode::SettingsFilePath(window.ipod().root));
    QString flag, stored, scanSetting;
    ini.ReadValue(settings::kFlagITunes.section(), settings::kFlagITunes.key(), flag);
    ini.ReadValue(settings::kITunesPath.section(), settings::kITunesPath.key(), stored);
    gITunesExePath = stored;

    QString probe = gITunesExePath;
    // A stored path counts only while it exists on the disk. Otherwise it is dropped and the open
    // command registered for iTunes.exe is tried.
    if (probe.isEmpty() || !ModMainCode::PathExists(probe)) {
        gITunesExePath.clear();
        storeProgramPath(QString());
        const QString command = clsRegistryAccess().ReadString(
            QStringLiteral("HKEY_CLASSES_ROOT\\Applications\\iTunes.exe\\shell\\open\\command"),
            QString());
        if (!command.trimmed().isEmpty()) {
            const QString program = modFindiTunesXML::CleanOpenCommand(command);
            // A cleaned command that does not end in .exe, in whatever letter case, is not taken
            // as a program path, and the search goes on.
            if (program.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)) {
                gITunesExePath = program;
                gITunesFound = true;
            }
        }
    }

    bool skipToEnd = false;
    if (gITunesExePath.trimmed().isEmpty() || flag.isEmpty()) {
        // The loop has no break: with both files present the (x86) path wins. When the stored flag
        // was empty, a hit here also replaces a path that came from the settings file or the
        // registry.
        for (const char* p : {"C:\\Program Files\\iTunes\\iTunes.exe",
                              "C:\\Program Files (x86)\\iTunes\\iTunes.exe"}) {
            QString candidate = QLatin1String(p);
            if (ModMainCode::PathExists(candidate)) {
                gITunesExePath = QLatin1String(p);
                gITunesFound = true;
            }
        }
        if (!gITunesFound) {
            ini.ReadValue(settings::kITunesScan.section(), settings::kITunesScan.key(),
                          scanSetting);
            // A scan setting of True means nobody is asked. The button is disabled but its Tag is
            // left alone, and the early return below skips writing the settings file.
            if (scanSetting.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) {
                if (butSync) butSync->setEnabledProperty(false);
                skipToEnd = true;
            } else if (modFindiTunesXML::IsItunesInstalled()) {
                // Only a computer with an iTunes library is asked for the program.
                if (hideSplash) hideSplash();
                frmiTunes dialog(window.ipod(), &window);
                // With no one at the screen (prompts answered into a log, or a start that
                // only checks the program comes up) the dialog counts as closed without a
                // choice.
                if (auto* log = dynamic_cast<platform::ui::LoggingDialogs*>(
                        &platform::ui::Dialogs::instance()))
                    log->logWindow(dialog.windowTitle(), dialog.messageText());
                else if (!qEnvironmentVariableIsSet("MLW_QUIT_AFTER_START"))
                    dialog.exec();
                // The result of exec is not used; the answer is read from the globals. When the
                // dialog was only logged or skipped, the flag is still false and the button is
                // marked DIS.
                if (gITunesFound) {
                    log(QStringLiteral("iTunes located"));
                    storeProgramPath(gITunesExePath);
                } else {
                    log(QStringLiteral("iTunes not found"));
                    if (butSync) {
                        butSync->setEnabledProperty(false);
                        butSync->setProperty("Tag", QStringLiteral("DIS"));
                    }
                }
            } else {
                log(QStringLiteral("iTunes not found"));
                if (butSync) {
                    butSync->setEnabledProperty(false);
                    butSync->setProperty("Tag", QStringLiteral("DIS"));
                }
            }
        }
    }
    if (skipToEnd) return;
    // With both the flag and the path written, the next call needs only one existence check and
    // skips the registry and the folders.
    if (!gITunesExePath.trimmed().isEmpty()) {
        storeProgramPath(gITunesExePath);
        ini.WriteValue(settings::kFlagITunes.section(), settings::kFlagITunes.key(),
                       QStringLiteral("True"));
        ini.WriteValue(settings::kITunesPath.section(), settings::kITunesPath.key(),
                       gITunesExePath);
    }
    // A path that is known by now enables the button, and ENA replaces a DIS left by an earlier
    // call.
    if (!gITunesExePath.isEmpty() && butSync) {
        butSync->setEnabledProperty(true);
        butSync->setProperty("Tag", QStringLiteral("ENA"));
    }
}

// The hooks hold the window by reference and the panel by plain pointer, so both must be alive
// whenever a hook runs. hideSplash is copied into the LocateITunes hook because the parameter
// itself ends with this function.
frmSyncPanel* PlugITunes(frmMain& window, frmImportPanel* importPanel,
                         std::function<void()> hideSplash) {
    auto* panel = new frmSyncPanel(window.ipod(), window.songModel(), &window);
    window.plugList(window.syncControls().grdiTunes, panel->syncList());
    window.plugPanel(window.syncControls().picSync, panel);
    panel->hooks().songGridRows = [&window] {
        // The song grid is whichever view the library browser plugged in.
        auto* grid = qobject_cast<QAbstractItemView*>(window.syncControls().grdMusic);
        return grid && grid->model() ? grid->model()->rowCount() : 0;
    };
    panel->hooks().cleanNameText = &frmMain::CleanNameText;

    window.hooks().IsItunesInstalled = [] { return modFindiTunesXML::IsItunesInstalled(); };
    window.hooks().GetiTunesVer = [] { return modFindiTunesXML::GetiTunesVer(); };
    window.hooks().LocateITunes = [&window, hideSplash] { LocateITunes(window, hideSplash); };
    // A click is ignored while the mode buttons are held, when the Tag is DIS, or when the
    // button's value is already 1. Otherwise the mode is switched first, and a waiting scan is
    // left to the timer instead of running inside the click.
    window.hooks().butSync_Click = [&window, panel] {
        ActiveButton* b = window.modeButtonControls().butSync;
        if (window.modeButtonsHeld() || !b) return;
        if (b->property("Tag").toString().compare(QLatin1String("DIS"), Qt::CaseInsensitive) == 0)
            return;
        if (b->Value() == 1) return;
        window.ResetButtons(shell::ModeSync);
        if (panel->waitsForScan()) window.timers().tmrSync->setEnabled(true);
    };
    auto* tmrSync = window.timers().tmrSync;
    // The panel is the connection's context object, so Qt drops the connection when the panel is
    // destroyed and the lambda does not run with a dead pointer.
    QObject::connect(tmrSync, &platform::ui::IntervalTimer::Timer, panel, [tmrSync, panel] {
        // Stopped before the work starts, so one click gives one call; a running timer would fire
        // again at the next interval.
        tmrSync->setEnabled(false);
        panel->tmrSync_Timer();
    });

    if (importPanel) importPanel->hooks().readITunesRows = &modFindiTunesXML::LocateiTunesRows;
    return panel;
}

}  // namespace itunes
