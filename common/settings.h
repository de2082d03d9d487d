#pragma once
// The settings file Mellowin.ini on the iPod root: so the settings travel with the iPod.
#include <QString>

namespace Ambertrail {
class INI;
}

namespace ModMainCode {

// The station's web address the stream settings start with.
inline constexpr const char* kMakerWebAddress = "https://mellowin.org";

// Where exported songs go unless the user chose a folder: the user's own music folder,
// in Windows form through the drive map (a "C:" of its own would name no folder here).
QString DefaultExportFolder();

// Root & "Mellowin.ini" for an iPod root such as "E:".
QString SettingsFilePath(const QString& iPodRoot);

// Writes the start-up defaults into a settings file that does not exist yet, in their fixed
// order, all at once: a failing write leaves no file, and the next start tries again. An
// existing file is never completed with missing keys. True when the file was created.
bool CreateDefaultSettingsFile(const QString& iPodRoot);

}  // namespace ModMainCode
