#include "common/settings.h"

#include "common/ini.h"
#include "common/paths.h"
#include "common/settings_keys.h"
#include "platform/fs/fs.h"

namespace ModMainCode {

QString DefaultExportFolder() {
    return QString::fromStdString(platform::fs::specialFolder("music"));
}

QString SettingsFilePath(const QString& iPodRoot) {
    return iPodRoot + QStringLiteral("Mellowin.ini");
}

bool CreateDefaultSettingsFile(const QString& iPodRoot) {
    QString path = SettingsFilePath(iPodRoot);
    if (PathExists(path)) return false;
    struct Default {
        const char* section;
        const char* key;
        QString value;
    };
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
    Ambertrail::INI ini;
    ini.setFileName(SettingsFilePath(iPodRoot));
    for (const auto& d : defaults)
        ini.WriteValue(QString::fromLatin1(d.section), QString::fromLatin1(d.key), d.value);
    return true;
}

}  // namespace ModMainCode
