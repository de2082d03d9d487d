#pragma once
// The rule that turns one song of an export job into the full path of the file the
// export writes: export folder, the lower-cased name pattern with its placeholders, the
// song's tags cleaned for use as path parts, a fallback word for missing tags, and the
// extension of the output format. Plus the two small file helpers every export step uses.
#include <QString>

namespace modExportNames {

// The cells of a song row that the naming reads.
struct SongRow {
    QString title;     // the row text
    QString artist;    // sub-item 1
    QString album;     // sub-item 2
    QString genre;     // sub-item 3
    QString trackNbr;  // sub-item 6
    QString filename;  // sub-item 10: the path on the iPod, from its root
};

struct TargetInputs {
    QString exportFolder;  // as read at window load ("C:\" when blank)
    QString pattern;       // General/ExportLayout, untouched
    QString formatText;    // General/ExportFormat
    QString iPodRoot;      // "E:"
};

struct Target {
    QString sourceFile;
    QString title, album, trackNbr, genre, artist;  // cleaned, fallbacks applied
    QString layout;                                 // the pattern with its placeholders filled
    QString displayPath;  // the path before the song's own extension was added
    QString targetFile;
};

// How a target is built: for a conversion (tags through both cleaners, the output
// format's extension) or for the plain copy (tags through the name cleaner only, the row
// text when the pattern names no title, the song's own extension, the whole path cleaned
// once more at the end).
enum class Use { Convert, CopyOnly };

// "Uknown", "Video" or "Audio", from the song's path on the iPod (letter case counts).
QString FallbackWord(const QString& sourceFile);

// The worker's path cleaner: as the main program's, but > and < become - .
QString SanitizePath(const QString& name, bool keepColon);

// The target of a song (folders not made). Whatever the tags hold, the result stays
// inside the export folder, and each placeholder is filled once, from the pattern.
Target BuildTarget(const TargetInputs& inputs, const SongRow& row, Use use);

// The extension of a conversion's format branch put on the target, then the final clean-up.
QString FinishConversionTarget(const QString& targetFile, const QString& formatText);

// Makes every missing folder along a Windows path up to its last backslash; folders that
// cannot be made are passed over. Returns the path unchanged.
QString CreateFolderPath(const QString& path);

// True when the file cannot be opened for reading and writing: held by another program,
// read-only, in a folder that does not exist or under a name the file system refuses. A
// missing file in a folder that can be written to is not locked; nothing is left behind.
bool FileLocked(const QString& fileName);

}  // namespace modExportNames
