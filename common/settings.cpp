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
        {"General", "noCDRmsg", QStringLiteral("True")},
        {"General", "SkipVideoConversion", QStringLiteral("1")},
        {settings::kExportFolder.sectionName, settings::kExportFolder.keyName,
         DefaultExportFolder()},
        {"General", "BackupFolder", QStringLiteral("c:\\Stowfolds")},
        {settings::kExportLayout.sectionName, settings::kExportLayout.keyName,
         QStringLiteral("%A\\%L\\%T")},
        {settings::kExportFormat.sectionName, settings::kExportFormat.keyName,
         QStringLiteral("No Conversion")},
        {"General", "AutoStartStream", QStringLiteral("False")},
        {"General", "MP3random", QStringLiteral("0")},
        {"MP3", "BITRATE", QStringLiteral("Best Quality (320 kbps)")},
        {"AAC", "BITRATE", QStringLiteral("High Quality (152 kbps)")},
        {"OGG", "SLD", QStringLiteral("100")},
        {"WMA", "SLD", QStringLiteral("100")},
        {"STREAM", "NAME", QStringLiteral("Mellowin Radio")},
        {"STREAM", "URL", QString::fromLatin1(kMakerWebAddress)},
        {"STREAM", "Genre", QStringLiteral("Other")},
        {"STREAM", "BitRate", QStringLiteral("320")},
        {"STREAM", "StreamPort", QStringLiteral("5555")},
    };
    Ambertrail::INI ini;
    ini.setFileName(SettingsFilePath(iPodRoot));
    for (const auto& d : defaults)
        ini.WriteValue(QString::fromLatin1(d.section), QString::fromLatin1(d.key), d.value);
    return true;
}

}  // namespace ModMainCode
