/*
 * Builds the path of the settings file on the iPod and fills a new file with its first values.
 * CreateDefaultSettingsFile takes the path from SettingsFilePath, stops if a file is there,
 * collects the defaults in a table and hands them to the profile writer in one call. The export
 * folder is the one default worked out at run time, through DefaultExportFolder.
 */
#include "common/settings.h"

#include <filesystem>
#include <vector>

#include "common/paths.h"
#include "common/settings_keys.h"
#include "platform/fs/fs.h"
#include "platform/fs/native_path.h"
#include "platform/profile/profile.h"

namespace ModMainCode {

QString DefaultExportFolder() {
    return QString::fromStdString(platform::fs::specialFolder("music"));
}

// The root is joined as it stands, with no separator added: "E:" gives "E:Mellowin.ini".
QString SettingsFilePath(const QString& iPodRoot) {
    return iPodRoot + QStringLiteral("Mellowin.ini");
}

bool CreateDefaultSettingsFile(const QString& iPodRoot) {
    QString path = SettingsFilePath(iPodRoot);
    // A file already there ends the work, so the user's choices are not overwritten, and false
    // here does not mean a failure.
    if (PathExists(path)) return false;
    struct Default {
        const char* section;
        const char* key;
        QString value;
    };
    // Section and key names come from the declarations in settings_keys.h where a row uses one.
    // The order of the rows is the order handed to the writer.
    const Default defaults[] = {
        {settings::kNoCDRmsg.sectionName, settings::kNoCDRmsg.keyName, QStringLiteral("True")},
        {settings::kSkipVideoConversion.sectionName, settings::kSkipVideoConversion.keyName,
         QStringLiteral("1")},
        {settings::kExportFolder.sectionName, settings::kExportFolder.keyName,
         DefaultExportFolder()},
        {settings::kBackupFolder.sectionName, settings::kBackupFolder.keyName,
         QStringLiteral("c:\\Stowfolds")},
        {settings::kExportLayout.sectionName, settings::kExportLayout.keyName,
         QStringLiteral("%A\\%L\\%T")},
        {settings::kExportFormat.sectionName, settings::kExportFormat.keyName,
         QStringLiteral("No Conversion")},
        {settings::kAutoStartStream.sectionName, settings::kAutoStartStream.keyName,
         QStringLiteral("False")},
        {settings::kMP3random.sectionName, settings::kMP3random.keyName, QStringLiteral("0")},
        {settings::kMp3Bitrate.sectionName, settings::kMp3Bitrate.keyName,
         QStringLiteral("Best Quality (320 kbps)")},
        {settings::kAacBitrate.sectionName, settings::kAacBitrate.keyName,
         QStringLiteral("High Quality (152 kbps)")},
        {settings::kOggQuality.sectionName, settings::kOggQuality.keyName, QStringLiteral("100")},
        {settings::kWmaQuality.sectionName, settings::kWmaQuality.keyName, QStringLiteral("100")},
        {settings::kStreamName.sectionName, settings::kStreamName.keyName,
         QStringLiteral("Mellowin Radio")},
        {settings::kStreamUrl.sectionName, settings::kStreamUrl.keyName,
         QString::fromLatin1(kMakerWebAddress)},
        {"STREAM", "Genre", QStringLiteral("Other")},
        {"STREAM", "BitRate", QStringLiteral("320")},
        {settings::kStreamPort.sectionName, settings::kStreamPort.keyName, QStringLiteral("5555")},
    };
    // Written in one replace of the file, as the values one at a time would leave it: on the
    // iPod each replace is a file written, flushed to the disk and renamed.
    std::vector<platform::profile::Value> values;
    for (const auto& d : defaults) values.push_back({d.section, d.key, d.value.toStdString()});
    // The path is in Windows form until here; an empty native path means there is nowhere to
    // write, and the function returns false without calling the writer.
    const std::filesystem::path file = platform::fs::nativePath(path).toStdString();
    return !file.empty() && platform::profile::writeStrings(file, values);
}

}  // namespace ModMainCode
