/*
 * Reads and writes values in ini files through platform::profile, after turning the Windows file
 * name into a native path. Two classes share that route: INI answers with true or false and keeps
 * a description of the last failure, while clsIniFile hands back the value itself. Both work on
 * the file name stored beforehand through setFileName or Create. A separate function appends lines
 * to a debug log in the program folder.
 */
#include "common/ini.h"

#include <QDateTime>
#include <QFile>
#include <filesystem>

#include "common/date_format.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/fs/native_path.h"
#include "platform/profile/profile.h"

namespace {

// ReadValue and WriteValues take an empty path from here as having no file and skip the profile
// call.
std::filesystem::path nativeOf(const QString& windowsPath) {
    return platform::fs::nativePath(windowsPath).toStdString();
}

constexpr int kReadValueLimit = 511;  // the reader's buffer holds 512 characters with its NUL
// Shorter than the limit in ReadValue: a stored text of 300 characters comes back as 254 from
// clsIniFile::Text, but whole from INI::ReadValue.
constexpr int kTextLimit = 254;

}  // namespace

namespace ModMainCode {

void WriteDebugLogLine(const QString& text) {
    std::filesystem::path folder = platform::fs::programFolderNative();
    // Looked up on every call, so creating or removing debug.txt turns the log on or off while the
    // program runs.
    if (!std::filesystem::exists(folder / "debug.txt")) return;
    // One reading of the clock serves both the file name and the line, so a line written near
    // midnight lands in the file of its own date. On 7 March 2026 that is debug-20260307.txt.
    QDateTime now = QDateTime::currentDateTime();
    QString name = QStringLiteral("debug-") + now.toString(QStringLiteral("yyyyMMdd")) +
                   QStringLiteral(".txt");
    QFile log(QString::fromStdString((folder / name.toStdString()).string()));
    // Append creates the day's file with its first line. If it can't be opened the text is dropped
    // and the caller isn't told.
    if (!log.open(QIODevice::Append)) return;
    log.write((GeneralDate(now) + QStringLiteral("> ") + text + QStringLiteral("\r\n")).toUtf8());
}

}  // namespace ModMainCode

namespace Ambertrail {

INI::INI() = default;

INI::~INI() = default;

QString INI::FileName() const {
    return fileName_;
}

void INI::setFileName(const QString& fileName) {
    fileName_ = fileName;
}

QString INI::LastErrorDescription() const {
    return lastErrorDescription_;
}

// The callers in this class use it for the description it stores, not for its result. A name that
// is set leaves an older description in place.
bool INI::HaveFileName() {
    if (fileName_.isEmpty()) {
        lastErrorDescription_ = QStringLiteral("No filename specified");
        return false;
    }
    return true;
}

// Belongs directly after the failed profile call whose error it fetches. Code 0 carries no reason,
// so it gets a fixed text.
void INI::GetTheLastError() {
    lastErrorCode_ = static_cast<std::int32_t>(platform::profile::lastError());
    if (lastErrorCode_ == 0) {
        lastErrorDescription_ = QStringLiteral("An Unknown error has occured");
        return;
    }
    lastErrorDescription_ = QString::fromStdString(
        platform::profile::errorText(static_cast<platform::profile::ErrorCode>(lastErrorCode_)));
}

bool INI::ReadValue(const QString& section, const QString& key, QString& value) {
    HaveFileName();
    std::filesystem::path file = nativeOf(fileName_);
    std::optional<std::string> got;
    if (!file.empty())
        got = platform::profile::readString(file, section.toStdString(), key.toStdString());
    // Nothing read (no file, section or key, or an empty value) leaves the caller's default.
    if (!got || got->empty()) {
        GetTheLastError();
        return false;
    }
    // The cut comes after the conversion, so it counts QString characters and not the bytes in the
    // file.
    value = QString::fromStdString(*got).left(kReadValueLimit);
    return true;
}

bool INI::WriteValue(const QString& section, const QString& key, const QString& value) {
    // A list of one entry, so that single and grouped writes share the same error handling.
    return WriteValues({{section, key, value}});
}

bool INI::WriteValues(const QList<Entry>& entries) {
    HaveFileName();
    std::filesystem::path file = nativeOf(fileName_);
    std::vector<platform::profile::Value> values;
    values.reserve(static_cast<size_t>(entries.size()));
    for (const Entry& e : entries)
        values.push_back({e.section.toStdString(), e.key.toStdString(), e.value.toStdString()});
    // The empty path is tested first, so writeStrings never sees it.
    if (file.empty() || !platform::profile::writeStrings(file, values)) {
        GetTheLastError();
        return false;
    }
    return true;
}

// False comes back whatever the file holds, and both lists stay as they were, so the result says
// nothing about whether the section exists.
bool INI::ReadSection(const QString&, QStringList&, QStringList&) {
    HaveFileName();
    return false;
}

bool INI::WriteSection(const QString&, const QStringList&, const QStringList&) {
    HaveFileName();
    return false;
}

bool INI::Enum_SectionNames(QStringList&) {
    HaveFileName();
    return false;
}

bool INI::DeleteKey(const QString&, const QString&) {
    HaveFileName();
    return false;
}

bool INI::DeleteSection(const QString&) {
    HaveFileName();
    return false;
}

bool INI::FileExists(QString& path) {
    if (path.endsWith(QLatin1Char('\\'))) path.chop(1);
    // Chopping turns "E:\" into "E:", which on Windows means the drive's current folder, so the
    // probe gets its backslash back. The caller's variable stays "E:".
    QString probe = path.size() == 2 && path[1] == QLatin1Char(':') ? path + '\\' : path;
    return platform::fs::exists(probe.toStdString());
}

void INI::WritedebugLog(const QString& number, const QString& source, const QString& description) {
    ModMainCode::WriteDebugLogLine(number + source + description);
}

}  // namespace Ambertrail

// The -1 is the default handed to readInt, so a stored -1 can't be told from a missing key.
std::int16_t clsIniFile::Data(const QString& section, const QString& key) const {
    long long n = platform::profile::readInt(nativeOf(fileName_), section.toStdString(),
                                             key.toStdString(), -1);
    // Must come before the cast, which would turn 40000 into -25536 without notice.
    if (n < -32768 || n > 32767)
        throw platform::errors::Error(6, QStringLiteral("Mellowin.clsIniFile.Data"),
                                      QStringLiteral("Overflow"));
    return static_cast<std::int16_t>(n);
}

void clsIniFile::setData(const QString& section, const QString& key, std::int16_t value) {
    platform::profile::writeString(nativeOf(fileName_), section.toStdString(), key.toStdString(),
                                   std::to_string(value));
}

QString clsIniFile::Text(const QString& section, const QString& key) const {
    auto got = platform::profile::readString(nativeOf(fileName_), section.toStdString(),
                                             key.toStdString());
    // A missing key gives a null QString, which compares equal to "", so callers that compare
    // texts see no difference from an empty value.
    return got ? QString::fromStdString(*got).left(kTextLimit) : QString();
}

void clsIniFile::setText(const QString& section, const QString& key, const QString& text) {
    platform::profile::writeString(nativeOf(fileName_), section.toStdString(), key.toStdString(),
                                   text.toStdString());
}
