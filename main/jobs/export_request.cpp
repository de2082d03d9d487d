/*
 * Holds the steps of an export request that work without a window. Song rows are cleaned and
 * turned into job records, the quality text becomes a number, the target folder is tried out with
 * a real write, and the choices are stored before a worker is started by its switch. The functions
 * share no state of their own and report failure through return values and optional error texts,
 * so the caller decides the order and whether to go on.
 */
#include "main/jobs/export_request.h"

#include <QFile>
#include <filesystem>
#include <utility>

#include "common/ini.h"
#include "common/settings.h"
#include "common/settings_keys.h"
#include "job-files/job_files.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/registry/settings_store.h"

namespace modExportRequest {

namespace {

// Gives an empty path when the text maps to no native path; TrialWrite takes that as a failed
// trial.
std::filesystem::path nativeOf(const QString& windowsPath) {
    auto native = platform::fs::toNative(windowsPath.toStdString());
    return native ? *native : std::filesystem::path();
}

}  // namespace

QString CleanNameText(const QString& text) {
    QString out = text;
    // The entities must go before the lone ";" is removed below, or "&lt;" would be left behind as
    // "&lt".
    for (const char* gone : {"?", "\"", "/", "&lt;", "&gt;"})
        out.remove(QLatin1String(gone), Qt::CaseInsensitive);
    out.replace(QLatin1Char('>'), QLatin1Char('-'));
    out.replace(QLatin1Char('<'), QLatin1Char('-'));
    for (const char* gone : {"*", "|", ";", "[", "]", "="})
        out.remove(QLatin1String(gone), Qt::CaseInsensitive);
    // The pairs come last because earlier removals can create them: "a.?\b" first becomes "a.\b"
    // and then "a-b". A backslash with no dot beside it stays.
    out.replace(QLatin1String(".\\"), QLatin1String("-"));
    out.replace(QLatin1String("\\."), QLatin1String("-"));
    return out;
}

namespace {

using Row = library::SongGridRow;
using Record = modJobFiles::ExportRecord;
// Each cell of the row and the field of the record it becomes.
constexpr std::pair<QString Row::*, QString Record::*> kRecordOfRow[] = {
    {&Row::title, &Record::title},       {&Row::artist, &Record::artist},
    {&Row::album, &Record::album},       {&Row::genre, &Record::genre},
    {&Row::length, &Record::length},     {&Row::filesize, &Record::filesize},
    {&Row::trackNbr, &Record::trackNbr}, {&Row::comments, &Record::comments},
    {&Row::rating, &Record::rating},     {&Row::filetype, &Record::filetype},
    {&Row::filename, &Record::filename}, {&Row::index, &Record::index},
    {&Row::year, &Record::year}};

}  // namespace

// Cleans the row first and copies it afterwards, so the list and the job hold the same text. The
// stricter name cleaning is kept to title, artist, album and genre; on the filename it would
// damage the path, and comments may keep their quotes. The bit rate is no cell of the row and is
// therefore passed in.
modJobFiles::ExportRecord RecordOfRow(library::SongGridRow& row, const QString& bitrate) {
    for (const auto& [cell, field] : kRecordOfRow) row.*cell = modJobFiles::CleanJobCell(row.*cell);
    for (QString* name : {&row.title, &row.artist, &row.album, &row.genre})
        *name = CleanNameText(*name);
    Record record;
    for (const auto& [cell, field] : kRecordOfRow) record.*field = row.*cell;
    record.bitrate = bitrate;
    record.fieldsRead = modJobFiles::kExportFields;
    return record;
}

int QualityNumber(QualityList visible, const QString& text, bool* ok) {
    if (ok) *ok = true;
    int quality = 0;
    // Matches by substring, and the last hit in the list's order wins: a text with both 192 and
    // 128 gives 128. With no hit the quality stays 0, as for "256 kbps", and `ok` stays true.
    auto lastFound = [&](std::initializer_list<int> numbers) {
        for (int n : numbers)
            if (text.contains(QString::number(n))) quality = n;
    };
    switch (visible) {
        case QualityList::None:
            break;
        case QualityList::Mp3:
            lastFound({320, 192, 160, 128, 96, 64});
            break;
        case QualityList::Aac:
            lastFound({152, 128, 96, 64});
            break;
        case QualityList::Ogg:
        case QualityList::Wma: {
            const QString t = text.trimmed();
            if (t.isEmpty() || t.compare(QLatin1String("MAX"), Qt::CaseInsensitive) == 0)
                return 100;
            bool number = false;
            const int value = t.toInt(&number);
            if (!number) {
                if (ok) *ok = false;
                return 0;
            }
            quality = value;
            break;
        }
    }
    return quality;
}

// "D:\Music" becomes "D:\Music\", while a text that already ends in a backslash gets no second
// one.
QString ExportFolderWithBackslash(const QString& folderText) {
    QString folder = folderText.trimmed();
    if (!folder.endsWith(QLatin1Char('\\'))) folder += QLatin1Char('\\');
    return folder;
}

bool TrialWrite(const QString& folderText) {
    namespace fs = std::filesystem;
    const QString folder = ExportFolderWithBackslash(folderText);
    const fs::path base = nativeOf(folder);
    if (base.empty()) return false;
    std::error_code ec;
    // Only what the trial itself makes is removed again; the export folder stays.
    fs::create_directories(base, ec);
    const fs::path tmp = base / "tmp";
    const fs::path tmp1 = tmp / "tmp1";
    // What exists must be noted before create_directories runs, since afterwards the trial's own
    // folders could not be told from earlier ones.
    const bool hadTmp = fs::exists(tmp, ec);
    const bool hadTmp1 = fs::exists(tmp1, ec);
    fs::create_directories(tmp1, ec);
    const fs::path test = tmp1 / "test.txt";
    const bool hadTest = fs::exists(test, ec);
    bool written = false;
    {
        QFile file(QString::fromStdString(test.string()));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            const QByteArray line("test write\r\n");
            written = file.write(line) == line.size();
            file.close();
            // The write is buffered, so a full disk may show only when close flushes it; the error
            // is therefore read after closing.
            written = written && file.error() == QFileDevice::NoError;
        }
    }
    // Removal runs from the inside out, because fs::remove deletes a folder only when it is empty.
    // Errors here land in `ec` and do not change the result.
    if (!hadTest) fs::remove(test, ec);
    if (!hadTmp1) fs::remove(tmp1, ec);
    if (!hadTmp) fs::remove(tmp, ec);
    return written;
}

bool StoreExportChoices(const QString& iPodRoot, const QString& folderText,
                        const QString& layoutText, const QString& formatText, int quality,
                        QString* error) {
    Ambertrail::INI ini;
    const QString path = ModMainCode::SettingsFilePath(iPodRoot);
    ini.setFileName(path);
    bool written = ini.WriteValue(settings::kExportFolder.section(), settings::kExportFolder.key(),
                                  folderText.trimmed());
    // The write stands left of && so that it runs even after an earlier one failed; with `written`
    // first, one failure would skip the remaining keys.
    written = ini.WriteValue(settings::kExportLayout.section(), settings::kExportLayout.key(),
                             layoutText.trimmed()) &&
              written;
    written = ini.WriteValue(settings::kExportFormat.section(), settings::kExportFormat.key(),
                             formatText.trimmed()) &&
              written;
    written = ini.WriteValue(settings::kExportQuality.section(), settings::kExportQuality.key(),
                             QString::number(quality)) &&
              written;
    // The per-user values are stored even when the settings file failed, and they have no part in
    // the returned result.
    settings::setUserValue(settings::kUserExportQuality, QString::number(quality));
    settings::setUserValue(settings::kUserExportFormat, formatText.trimmed());
    if (!written && error)
        *error = QStringLiteral("The export settings cannot be saved in ") + path;
    return written;
}

// The program is resolved first, so a missing file gives its own message and leaves `pid`
// untouched. The program folder is handed over as the folder to start in.
bool StartWorker(const QString& workerSwitch, QString* error, qint64* pid) {
    const auto program = platform::process::resolveProgram(QStringLiteral("Quillane.exe"));
    if (!program) {
        if (error) *error = QStringLiteral("File not found: Quillane.exe");
        return false;
    }
    return platform::process::startDetached(*program, {workerSwitch},
                                            platform::process::programFolderNative(), pid, error);
}

}  // namespace modExportRequest
