#pragma once
// The burn window's rules that need no window: the row pictures by file type, the names of
// songs on a data disc, the status texts of a write, and the texts of engine and recorder
// errors.
#include <QString>

#include "platform/disc/disc.h"

namespace modMutex {

// 0 unknown, 1 WAV, 2 MP4, 3 MOV, 4 MP3, 5 AAC (also "acc", M4A, M4B); the last match wins,
// the file name's tests after the type text's. The file name is lower-cased in place.
int GetBurnFileType(const QString& typeText, QString& fileName);

// The name of a song on a data disc: "\" and the title (the tag's when it has a usable one),
// trimmed, then the last four characters of the file name; ".." becomes ".", "/" becomes
// "-" and NUL characters go.
QString DataDiscName(const QString& rowTitle, bool tagRead, const QString& tagTitle,
                     const QString& fileNameColumn);

}  // namespace modMutex

namespace modBurnTexts {

// The status line for a write progress status; a null text leaves the line unchanged.
QString WriteStatusText(int status, int track);
QString GetWriteErrorMsg(const platform::disc::ErrorInfo& error);
QString RecorderErrorText(int code);
// The text of a number of sectors as a playing time, "mm:ss:ff".
QString TimeText(std::int64_t blocks);

inline const QString kWriteErrorCauses = QStringLiteral(
    "An error has been reported by the CD/DVD writer.\r\n\r\nCommon causes are: \r\n"
    "1. Dirty or scratched disk.\r\n"
    "2. You are trying to write more data to the CD than the disk is cabable of holding. For "
    "example writing 2 GB of data to a 750MB CD.\r\n"
    "3. Internal problem sending commands to the drive.");

}  // namespace modBurnTexts
