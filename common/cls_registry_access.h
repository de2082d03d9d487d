#pragma once
// Registry access by key paths written as text ("HKEY_LOCAL_MACHINE\SYSTEM\...", "HKCU\..."),
// with REGEDIT4 export and import files. Nothing is raised: failures show only in the
// results (0, False, the caller's default, or -1 from the enumerations), so callers can
// probe keys that may not exist. The suite's programs all see one registry, the shared
// store of platform/registry.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <cstdint>

class QLineEdit;

class clsRegistryAccess {
public:
    clsRegistryAccess() = default;

    // True when the three write members create a missing key first.
    void CreateKeyIfDoesntExists(bool value) { m_createKeyIfDoesntExists = value; }
    bool CreateKeyIfDoesntExists() const { return m_createKeyIfDoesntExists; }

    std::int32_t CreateKey(const QString& keyPath);
    // Removes the key with all its sub-keys; non-zero when the key existed.
    std::int32_t KillKey(const QString& keyPath);
    bool KeyExists(const QString& keyPath);
    // Count of sub-key names put into `names` (emptied first), or -1 for a missing key.
    std::int32_t EnumKeys(const QString& keyPath, QStringList& names);
    bool HaveSubkey(const QString& keyPath);

    // The name "@" is the key's default value here (and only here).
    std::int32_t WriteString(const QString& keyPath, const QString& valueName, const QString& text);
    QString ReadString(const QString& keyPath, const QString& valueName,
                       const QString& defaultText = {});
    std::int32_t WriteDWORD(const QString& keyPath, const QString& valueName, std::int32_t number);
    std::int32_t ReadDWORD(const QString& keyPath, const QString& valueName,
                           std::int32_t defaultNumber = 0);
    // `hexText` as "01 0A FF"; blanks are ignored, lower case is accepted.
    std::int32_t WriteBinary(const QString& keyPath, const QString& valueName,
                             const QString& hexText);
    QString ReadBinary(const QString& keyPath, const QString& valueName,
                       const QString& defaultText = {});
    // Non-zero when the key exists, whether or not the value did.
    std::int32_t KillValue(const QString& keyPath, const QString& valueName);
    bool ValueExists(const QString& keyPath, const QString& valueName);
    // Values of one type (1 string, 3 binary, 4 32-bit) or of every type (-1): names, and
    // values as QString, qint32, hexadecimal QString, or an empty QVariant for other types.
    // -1 for a missing key, with both lists left as they were.
    std::int32_t EnumValues(const QString& keyPath, QStringList& names, QVariantList& values,
                            std::int32_t valueType);

    // Writes `keyPath` (and its sub-keys, depth first) into a new REGEDIT4 file at
    // `filePath` (Windows form). 0 when the file exists already or the key does not.
    std::int32_t ExportToReg(const QString& keyPath, const QString& filePath, bool includeSubkeys,
                             QLineEdit* progress = nullptr);
    // Applies a REGEDIT4 file; 0 when it is missing or not in that form.
    std::int32_t ImportFromReg(const QString& filePath);

    // "01 0a ff" -> the bytes 1, 10, 255; writes the text without its blanks back.
    QByteArray StrToBin(QString& hexText);
    // The bytes 1, 10, 255 -> " 01 0A FF" (note the leading blank).
    QString BinToStr(const QByteArray& bytes);
    // True when the text without blanks is not empty and only hexadecimal digits.
    bool isBinValid(const QString& text);

private:
    bool exportKey(const QString& keyPath, const QString& nativeFile, bool includeSubkeys,
                   QLineEdit* progress);
    bool importLines(const QStringList& lines);

    bool m_createKeyIfDoesntExists = true;
};
