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

// The sections, spelt as the stores already hold them.
// Mellowin.ini's general choices.
inline constexpr char kGeneralSection[] = "General";
// Mellowin.ini: the station.
inline constexpr char kStreamSection[] = "STREAM";
inline constexpr char kMp3Section[] = "MP3";
inline constexpr char kAacSection[] = "AAC";
inline constexpr char kOggSection[] = "OGG";
inline constexpr char kWmaSection[] = "WMA";
// Mellowin.ini: the song list's column widths in twips, keyed 1, 2, ... by column.
inline constexpr char kMusicColumnsSection[] = "MUSIC";
// The per-user store's choices; also each window's last place, keyed by the window's
// name and "top", "left", "width" or "height", in twips.
inline constexpr char kSettingsSection[] = "Settings";
// The per-user store's hand-offs between the programs; emptied when the main program starts.
inline constexpr char kActionsSection[] = "Actions";
// The per-user store: the backup wizard's latest choices.
inline constexpr char kBackupSection[] = "Backup";

// The per-user store's text of the setting, or its default when it is not there; a store
// that cannot be read throws, as the store itself does.
QString userValue(const Key& key);
void setUserValue(const Key& key, const QString& text);
// For a write the caller goes on past either way: a store that cannot take it is told to the
// user (naming the setting and why) instead of thrown, and false returned.
bool setUserValueOrTell(const Key& key, const QString& text);
bool setUserValueOrTell(const QString& section, const QString& name, const QString& text);

// ---- Writing discs: the burn panel asks, the worker burns -----------------------------------
inline constexpr Key kWriteCDidx{Store::UserStore, kActionsSection, "WriteCDidx", "0"};
inline constexpr Key kWriteCDVolName{Store::UserStore, kActionsSection, "WriteCDVolName"};
inline constexpr Key kWriteCDspeed{Store::UserStore, kActionsSection, "WriteCDspeed", "0"};
inline constexpr Key kWriteDrive{Store::UserStore, kActionsSection, "WriteDrive", "drive 0"};
inline constexpr Key kWriteCDtest{Store::UserStore, kActionsSection, "WriteCDtest"};
inline constexpr Key kWriteCDdata{Store::UserStore, kActionsSection, "WriteCDdata"};
// "True" while a job writes with the writer of that index: key "D" & index.
inline constexpr Key kWriterBusy{Store::UserStore, kActionsSection, "D"};
QString writerBusyKey(int writer);

// ---- Exporting songs: the panel chooses, the worker exports ---------------------------------
inline constexpr Key kExportFolder{Store::IniFile, kGeneralSection, "defaultExtractFolder"};
inline constexpr Key kExportLayout{Store::IniFile, kGeneralSection, "ExportLayout"};
inline constexpr Key kExportFormat{Store::IniFile, kGeneralSection, "ExportFormat"};
inline constexpr Key kExportQuality{Store::IniFile, kGeneralSection, "ExportQuality"};
// The worker reads the format and quality from the per-user store, where the panel keeps
// a copy of them.
inline constexpr Key kUserExportFormat{Store::UserStore, kSettingsSection, "ExportFormat"};
inline constexpr Key kUserExportQuality{Store::UserStore, kSettingsSection, "ExportQuality", "96"};

// ---- The iTunes program and its library ----------------------------------------------------
inline constexpr Key kFlagITunes{Store::IniFile, kGeneralSection, "FlagiTunes"};
inline constexpr Key kITunesPath{Store::IniFile, kGeneralSection, "iTunesPath"};
inline constexpr Key kITunesScan{Store::IniFile, kGeneralSection, "iTunesScan"};
inline constexpr Key kITunesMusicPath{Store::IniFile, kGeneralSection, "iTunesMusicPath"};
inline constexpr Key kITunesProgram{Store::UserStore, kSettingsSection, "iTunes"};
// Where the library file was found, its working copy and the music folder it names.
inline constexpr Key kITunesLibraryFolder{Store::UserStore, kSettingsSection,
                                          "iTunesLibraryFolder"};
inline constexpr Key kITunesLibraryCopy{Store::UserStore, kSettingsSection, "iTunesPath"};
inline constexpr Key kITunesCopyPath{Store::UserStore, kSettingsSection, "iTunesCopyPath"};

// ---- The iPod and the main window ----------------------------------------------------------
inline constexpr Key kSkin{Store::IniFile, kGeneralSection, "Skin"};
inline constexpr Key kIPodName{Store::IniFile, kGeneralSection, "NAME"};
inline constexpr Key kIPodType{Store::UserStore, kSettingsSection, "Type"};
inline constexpr Key kModTime{Store::UserStore, kSettingsSection, "ModTime"};
inline constexpr Key kNoCDRmsg{Store::IniFile, kGeneralSection, "noCDRmsg"};
inline constexpr Key kAutoStartStream{Store::IniFile, kGeneralSection, "AutoStartStream"};
inline constexpr Key kMP3random{Store::IniFile, kGeneralSection, "MP3random"};
inline constexpr Key kEnableCoverFlow{Store::IniFile, kGeneralSection, "EnableCoverFlow"};
inline constexpr Key kCheckCDRDIS{Store::UserStore, kSettingsSection, "CheckCDRDIS"};
inline constexpr Key kEject{Store::UserStore, kSettingsSection, "Eject"};
inline constexpr Key kMainLeft{Store::UserStore, kSettingsSection, "Left"};
inline constexpr Key kMainTop{Store::UserStore, kSettingsSection, "Top"};
inline constexpr Key kMainWidth{Store::UserStore, kSettingsSection, "Width"};
inline constexpr Key kMainHeight{Store::UserStore, kSettingsSection, "Height"};

// ---- The station ---------------------------------------------------------------------------
inline constexpr Key kStreamPort{Store::IniFile, kStreamSection, "StreamPort"};
inline constexpr Key kStreamName{Store::IniFile, kStreamSection, "NAME"};
inline constexpr Key kStreamUrl{Store::IniFile, kStreamSection, "URL"};
inline constexpr Key kStreamGenre{Store::IniFile, kStreamSection, "GENRE"};
inline constexpr Key kStreamBitrate{Store::IniFile, kStreamSection, "BITRATE"};

// ---- The latest import ---------------------------------------------------------------------
inline constexpr Key kImportIsPostCast{Store::UserStore, kActionsSection, "ImportIsPostCast"};
inline constexpr Key kImportPlaylist{Store::UserStore, kActionsSection, "ImportPlaylist"};

// ---- Hand-offs between the programs while a job runs ------------------------------------------
inline constexpr Key kStopRefresh{Store::UserStore, kActionsSection, "StopRefresh"};
inline constexpr Key kLockWait{Store::UserStore, kActionsSection, "LockWait"};
inline constexpr Key kUpdateIPOD{Store::UserStore, kActionsSection, "UpdateIPOD"};

// ---- The backup wizard's latest choices -----------------------------------------------------
inline constexpr Key kBackupTo{Store::UserStore, kBackupSection, "BackupTo"};
inline constexpr Key kBackupName{Store::UserStore, kBackupSection, "BackupName", "iPod"};
inline constexpr Key kBackupType{Store::UserStore, kBackupSection, "BackupType", "0"};
inline constexpr Key kBackupCompression{Store::UserStore, kBackupSection, "BackupCompression", "0"};
inline constexpr Key kBackupVerify{Store::UserStore, kBackupSection, "BackupVerify", "False"};
inline constexpr Key kBackupSourceDrive{Store::UserStore, kBackupSection, "SourceDrive"};
inline constexpr Key kBackupSourceFolder{Store::UserStore, kBackupSection, "SourceFolder"};
inline constexpr Key kBackupPassword{Store::UserStore, kBackupSection, "Password"};

// ---- Converting songs: the encoders' choices --------------------------------------------------
inline constexpr Key kMp3Bitrate{Store::IniFile, kMp3Section, "BITRATE"};
inline constexpr Key kMp3OpType{Store::IniFile, kMp3Section, "OPTYPE"};
inline constexpr Key kAacBitrate{Store::IniFile, kAacSection, "BITRATE"};
inline constexpr Key kAacQuality{Store::IniFile, kAacSection, "SLD"};
inline constexpr Key kOggQuality{Store::IniFile, kOggSection, "SLD"};
inline constexpr Key kWmaQuality{Store::IniFile, kWmaSection, "SLD"};
inline constexpr Key kSkipVideoConversion{Store::IniFile, kGeneralSection, "SkipVideoConversion"};
inline constexpr Key kBackupFolder{Store::IniFile, kGeneralSection, "BackupFolder"};
// Written with the export settings; nothing in the suite reads them back.
inline constexpr Key kDebugLevel{Store::IniFile, kGeneralSection, "'debugLevel"};
inline constexpr Key kCreateITunesImportFiles{Store::IniFile, kGeneralSection,
                                              "createITunesImportFiles"};

}  // namespace settings
