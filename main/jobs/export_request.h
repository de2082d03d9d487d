#pragma once
// What the export request does that needs no window: the export record of a song row,
// the quality number of the visible quality list, the trial write in the export folder,
// the stored choices and the start of the worker.
#include <QString>
#include <QStringList>

#include "job-files/export_record.h"
#include "main/library/song_rows.h"

namespace modExportRequest {

// The main window's file-name cleaner: ? " / "&lt;" "&gt;" removed, > and < turned into
// -, * | ; [ ] = removed, ".\" and "\." turned into - (letter case ignored).
QString CleanNameText(const QString& text);

// The export record of one song list row: `cells` are the row's text and its cells 1 to
// 12, cleaned here in place as the list is to show them afterwards; `bitrate` is the song
// model's bit rate for the row's Index.
modJobFiles::ExportRecord RecordOfRow(library::SongGridRow& row, const QString& bitrate);

// The quality lists, in the order the request tests them.
enum class QualityList { None, Mp3, Aac, Ogg, Wma };
// The quality number of the list's text; for a text of the Ogg or WMA list that is not a
// number, 0 with `ok` False (the caller reports it).
int QualityNumber(QualityList visible, const QString& text, bool* ok = nullptr);

// The export folder as the request works with it: trimmed, with a closing backslash.
QString ExportFolderWithBackslash(const QString& folderText);

// Tries out the export folder: makes the folders along folder & "tmp\tmp1\", writes a
// one-line test file there and removes the test file and the folders the trial made (a
// "tmp" folder that was there before stays, with what it holds). The export folder itself
// stays when the trial made it. True when the test file could be written.
bool TrialWrite(const QString& folderText);

// Writes the four export keys of Mellowin.ini's General section on the iPod root and the
// two of the per-user settings store's Settings section. False, with `error` set, when the
// settings file cannot take them: the worker reads the job's folder, pattern and format
// there, and would export by an earlier request's.
bool StoreExportChoices(const QString& iPodRoot, const QString& folderText,
                        const QString& layoutText, const QString& formatText, int quality,
                        QString* error = nullptr);

// Starts Quillane from the program folder with the switch, minimised, without waiting.
// False with `error` set when it could not be started.
bool StartWorker(const QString& workerSwitch, QString* error = nullptr, qint64* pid = nullptr);

}  // namespace modExportRequest
