#pragma once
// Access to ini files (above all Mellowin.ini on the iPod root) for every program of
// the suite. File names are Windows paths, resolved through the drive map.
#include <QString>
#include <QStringList>
#include <cstdint>

namespace Ambertrail {

// One instance per file; every read and write goes to the file, nothing is cached.
// A caller of ReadValue presets its variable with the default: it is overwritten only
// when something was read.
class INI {
public:
    INI();
    ~INI();

    QString FileName() const;
    void setFileName(const QString& fileName);
    QString LastErrorDescription() const;

    bool ReadValue(const QString& section, const QString& key, QString& value);
    bool WriteValue(const QString& section, const QString& key, const QString& value);
    // Several values in their order, as that many WriteValue calls would leave the file, in
    // one replace of it: all of them or none. Each replace of a file on the iPod is waited
    // onto its disk, which a close that writes many values paid once a value.
    struct Entry {
        QString section, key, value;
    };
    bool WriteValues(const QList<Entry>& entries);
    // Kept for callers that name them; they read, write and delete nothing.
    bool ReadSection(const QString& section, QStringList& keys, QStringList& values);
    bool WriteSection(const QString& section, const QStringList& keys, const QStringList& values);
    bool Enum_SectionNames(QStringList& sectionNames);
    bool DeleteKey(const QString& section, const QString& key);
    bool DeleteSection(const QString& section);
    // True for an existing file or folder; a trailing backslash is removed from the
    // caller's variable first.
    bool FileExists(QString& path);

private:
    bool HaveFileName();
    void GetTheLastError();
    void WritedebugLog(const QString& number, const QString& source, const QString& description);

    QString fileName_;
    std::int32_t lastErrorCode_ = 0;
    QString lastErrorDescription_;
};

}  // namespace Ambertrail

// The lighter class used by the export settings: integer and text values by section
// and key, without error handling of its own.
class clsIniFile {
public:
    void Create(const QString& fileName) { fileName_ = fileName; }

    // -1 for a missing key; a stored number outside the 16-bit range throws.
    std::int16_t Data(const QString& section, const QString& key) const;
    void setData(const QString& section, const QString& key, std::int16_t value);
    // The empty text for a missing key; at most 254 characters.
    QString Text(const QString& section, const QString& key) const;
    void setText(const QString& section, const QString& key, const QString& text);

private:
    QString fileName_;
};

namespace ModMainCode {
// Writes one line into the dated debug log in the program folder, only while a file
// "debug.txt" exists there.
void WriteDebugLogLine(const QString& text);
}  // namespace ModMainCode
