#pragma once
// Every setting the suite keeps, declared once: which store holds it, its section, its key
// and what a missing value reads as. Both programs and the tools name settings only
// through these, so a key written by one program is the key the other reads.
#include <QString>

namespace settings {

// Mellowin.ini on the iPod root travels with the iPod; the per-user settings store stays
// with the computer and is shared by every program of the suite at once.
enum class Store { IniFile, UserStore };

struct Key {
    Store store;
    const char* sectionName;
    const char* keyName;
    const char* defaultText = "";

    QString section() const { return QString::fromLatin1(sectionName); }
    QString key() const { return QString::fromLatin1(keyName); }
    QString fallback() const { return QString::fromLatin1(defaultText); }
};

// The application the per-user settings store files the suite's values under.
inline constexpr char kUserStoreApplication[] = "Mellowin";

// The per-user store's text of the setting, or its default when it is not there; a store
// that cannot be read throws, as the store itself does.
QString userValue(const Key& key);
void setUserValue(const Key& key, const QString& text);

// ---- Writing discs: the burn panel asks, the worker burns -----------------------------------
inline constexpr Key kWriteCDidx{Store::UserStore, "Actions", "WriteCDidx", "0"};
inline constexpr Key kWriteCDVolName{Store::UserStore, "Actions", "WriteCDVolName"};
inline constexpr Key kWriteCDspeed{Store::UserStore, "Actions", "WriteCDspeed", "0"};
inline constexpr Key kWriteDrive{Store::UserStore, "Actions", "WriteDrive", "drive 0"};
inline constexpr Key kWriteCDtest{Store::UserStore, "Actions", "WriteCDtest"};
inline constexpr Key kWriteCDdata{Store::UserStore, "Actions", "WriteCDdata"};
// "True" while a job writes with the writer of that index: key "D" & index.
inline constexpr Key kWriterBusy{Store::UserStore, "Actions", "D"};
QString writerBusyKey(int writer);

// ---- Exporting songs: the panel chooses, the worker exports ---------------------------------
inline constexpr Key kExportFolder{Store::IniFile, "General", "defaultExtractFolder"};
inline constexpr Key kExportLayout{Store::IniFile, "General", "ExportLayout"};
inline constexpr Key kExportFormat{Store::IniFile, "General", "ExportFormat"};
inline constexpr Key kExportQuality{Store::IniFile, "General", "ExportQuality"};
// The worker reads the format and quality from the per-user store, where the panel keeps
// a copy of them.
inline constexpr Key kUserExportFormat{Store::UserStore, "Settings", "ExportFormat"};
inline constexpr Key kUserExportQuality{Store::UserStore, "Settings", "ExportQuality", "96"};

// ---- The iTunes program and its library ----------------------------------------------------
inline constexpr Key kFlagITunes{Store::IniFile, "General", "FlagiTunes"};
inline constexpr Key kITunesPath{Store::IniFile, "General", "iTunesPath"};
inline constexpr Key kITunesScan{Store::IniFile, "General", "iTunesScan"};
inline constexpr Key kITunesMusicPath{Store::IniFile, "General", "iTunesMusicPath"};
inline constexpr Key kITunesProgram{Store::UserStore, "Settings", "iTunes"};
// Where the library file was found, its working copy and the music folder it names.
inline constexpr Key kITunesLibraryFolder{Store::UserStore, "Settings", "iTunesLibraryFolder"};
inline constexpr Key kITunesLibraryCopy{Store::UserStore, "Settings", "iTunesPath"};
inline constexpr Key kITunesCopyPath{Store::UserStore, "Settings", "iTunesCopyPath"};

// ---- The iPod and the main window ----------------------------------------------------------
inline constexpr Key kSkin{Store::IniFile, "General", "Skin"};
inline constexpr Key kIPodName{Store::IniFile, "General", "NAME"};
inline constexpr Key kIPodType{Store::UserStore, "Settings", "Type"};
inline constexpr Key kModTime{Store::UserStore, "Settings", "ModTime"};
inline constexpr Key kNoCDRmsg{Store::IniFile, "General", "noCDRmsg"};
inline constexpr Key kAutoStartStream{Store::IniFile, "General", "AutoStartStream"};
inline constexpr Key kMP3random{Store::IniFile, "General", "MP3random"};
inline constexpr Key kEnableCoverFlow{Store::IniFile, "General", "EnableCoverFlow"};
inline constexpr Key kCheckCDRDIS{Store::UserStore, "Settings", "CheckCDRDIS"};
inline constexpr Key kEject{Store::UserStore, "Settings", "Eject"};
inline constexpr Key kMainLeft{Store::UserStore, "Settings", "Left"};
inline constexpr Key kMainTop{Store::UserStore, "Settings", "Top"};
inline constexpr Key kMainWidth{Store::UserStore, "Settings", "Width"};
inline constexpr Key kMainHeight{Store::UserStore, "Settings", "Height"};

// ---- The station ---------------------------------------------------------------------------
inline constexpr Key kStreamPort{Store::IniFile, "STREAM", "StreamPort"};
inline constexpr Key kStreamName{Store::IniFile, "STREAM", "NAME"};
inline constexpr Key kStreamUrl{Store::IniFile, "STREAM", "URL"};
inline constexpr Key kStreamGenre{Store::IniFile, "STREAM", "GENRE"};
inline constexpr Key kStreamBitrate{Store::IniFile, "STREAM", "BITRATE"};

// ---- The latest import ---------------------------------------------------------------------
inline constexpr Key kImportIsPostCast{Store::UserStore, "Actions", "ImportIsPostCast"};
inline constexpr Key kImportPlaylist{Store::UserStore, "Actions", "ImportPlaylist"};

// ---- Hand-offs between the programs while a job runs ------------------------------------------
inline constexpr Key kStopRefresh{Store::UserStore, "Actions", "StopRefresh"};
inline constexpr Key kLockWait{Store::UserStore, "Actions", "LockWait"};
inline constexpr Key kUpdateIPOD{Store::UserStore, "Actions", "UpdateIPOD"};

// ---- The backup wizard's latest choices -----------------------------------------------------
inline constexpr Key kBackupTo{Store::UserStore, "Backup", "BackupTo"};
inline constexpr Key kBackupName{Store::UserStore, "Backup", "BackupName", "iPod"};
inline constexpr Key kBackupType{Store::UserStore, "Backup", "BackupType", "0"};
inline constexpr Key kBackupCompression{Store::UserStore, "Backup", "BackupCompression", "0"};
inline constexpr Key kBackupVerify{Store::UserStore, "Backup", "BackupVerify", "False"};
inline constexpr Key kBackupSourceDrive{Store::UserStore, "Backup", "SourceDrive"};
inline constexpr Key kBackupSourceFolder{Store::UserStore, "Backup", "SourceFolder"};
inline constexpr Key kBackupPassword{Store::UserStore, "Backup", "Password"};

// ---- Converting songs: the encoders' choices --------------------------------------------------
inline constexpr Key kMp3Bitrate{Store::IniFile, "MP3", "BITRATE"};
inline constexpr Key kMp3OpType{Store::IniFile, "MP3", "OPTYPE"};
inline constexpr Key kAacBitrate{Store::IniFile, "AAC", "BITRATE"};
inline constexpr Key kAacQuality{Store::IniFile, "AAC", "SLD"};
inline constexpr Key kOggQuality{Store::IniFile, "OGG", "SLD"};
inline constexpr Key kWmaQuality{Store::IniFile, "WMA", "SLD"};
inline constexpr Key kSkipVideoConversion{Store::IniFile, "General", "SkipVideoConversion"};
inline constexpr Key kBackupFolder{Store::IniFile, "General", "BackupFolder"};
// Written for the older programs that read them; nothing here reads them back.
inline constexpr Key kDebugLevel{Store::IniFile, "General", "'debugLevel"};
inline constexpr Key kCreateITunesImportFiles{Store::IniFile, "General", "createITunesImportFiles"};

}  // namespace settings
