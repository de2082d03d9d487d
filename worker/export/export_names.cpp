#include "worker/export/export_names.h"

#include <QFile>
#include <QStringList>
#include <filesystem>
#include <fstream>

#include "common/name_helpers.h"
#include "platform/fs/fs.h"
#include "worker/export/export_encoding.h"

namespace modExportNames {

namespace {

std::filesystem::path nativeOf(const QString& windowsPath) {
    auto native = platform::fs::toNative(windowsPath.toStdString());
    return native ? *native : std::filesystem::path();
}

// Tags come from outside: a control character has no place in a file name.
QString withoutControlCharacters(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7f) out.append(c);
    return out;
}

// A tag value as a path part. A value of nothing but dots would name the folder itself
// or the one above it, so it counts as missing.
QString tagPart(const QString& value, Use use) {
    QString v = ModMainCode::StripNameChars(withoutControlCharacters(value).trimmed());
    if (use == Use::Convert) v = SanitizePath(v, false);
    bool onlyDots = !v.isEmpty();
    for (QChar c : v)
        if (c != QLatin1Char('.') && c != QLatin1Char(' ')) onlyDots = false;
    return onlyDots ? QString() : v;
}

// Replaces each placeholder of the pattern once; a tag value is never searched again.
QString fillPlaceholders(const QString& layout, const Target& t, const QString* rowText) {
    QString out;
    // Grown once, not at every character: thousands of songs are named in a run.
    out.reserve(layout.size() + t.title.size() + t.album.size() + t.trackNbr.size() +
                t.genre.size() + t.artist.size() + (rowText ? rowText->size() : 0));
    for (qsizetype i = 0; i < layout.size(); ++i) {
        const QChar c = layout[i];
        if (c == QChar(0xE000) && rowText) {
            out += *rowText;
            continue;
        }
        if (c == QLatin1Char('%') && i + 1 < layout.size()) {
            const QChar p = layout[i + 1];
            const QString* value = p == QLatin1Char('t')   ? &t.title
                                   : p == QLatin1Char('l') ? &t.album
                                   : p == QLatin1Char('n') ? &t.trackNbr
                                   : p == QLatin1Char('g') ? &t.genre
                                   : p == QLatin1Char('a') ? &t.artist
                                                           : nullptr;
            if (value) {
                out += *value;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// No part of the path may climb out of the folder it names.
QString withoutClimbingParts(const QString& path) {
    QStringList parts = path.split(QLatin1Char('\\'));
    for (qsizetype i = parts.size() - 1; i >= 1; --i)
        if (parts[i] == QLatin1String(".") || parts[i] == QLatin1String("..")) parts.removeAt(i);
    return parts.join(QLatin1Char('\\'));
}

// True when two dots stand four characters apart, as in a doubled extension: only then is
// one looked for, letter case aside, which costs more than this look.
bool hasDotsFourApart(const QString& path) {
    for (qsizetype at = path.indexOf(QLatin1Char('.')); at >= 0 && at + 4 < path.size();
         at = path.indexOf(QLatin1Char('.'), at + 1))
        if (path[at + 4] == QLatin1Char('.')) return true;
    return false;
}

// Every name along the path cut to what a file system takes, in bytes, keeping its extension:
// a title or an album long in bytes (letters beyond ASCII take two to four) is cut, not
// refused. Names that fit are left as they are.
QString withFittingNames(const QString& path) {
    QStringList parts = path.split(QLatin1Char('\\'));
    bool cut = false;
    for (QString& part : parts) {
        if (std::size_t(part.size()) * 3 <= platform::fs::kMaxNameBytes) continue;
        const QByteArray utf8 = part.toUtf8();
        if (std::size_t(utf8.size()) <= platform::fs::kMaxNameBytes) continue;
        part = QString::fromStdString(platform::fs::fitFileName(utf8.toStdString()));
        cut = true;
    }
    return cut ? parts.join(QLatin1Char('\\')) : path;
}

QString replaceLastFour(const QString& path, const QString& extension) {
    return path.left(std::max<qsizetype>(0, path.size() - 4)) + extension;
}

// The extension of the file a conversion writes: the one the encoder's format branch
// gives, so a file's name never says another format than the sound it holds.
QString conversionExtension(const QString& formatText) {
    return modExportEncoding::ExtensionOf(modExportEncoding::BranchOf(formatText));
}

}  // namespace

QString FallbackWord(const QString& sourceFile) {
    QString word = QStringLiteral("Uknown");
    for (const char* ext : {".m4v", ".mp4", ".mov"})
        if (sourceFile.contains(QLatin1String(ext))) word = QStringLiteral("Video");
    for (const char* ext : {".wav", ".mp3", ".m4p", ".m4a", ".m4b", ".aac"})
        if (sourceFile.contains(QLatin1String(ext))) word = QStringLiteral("Audio");
    return word;
}

QString SanitizePath(const QString& name, bool keepColon) {
    QString out = name;
    static const char* reserved[] = {"CON",  "AUX",  "COM1", "COM2", "COM3", "COM4",
                                     "LPT1", "LPT2", "LPT3", "PRN",  "NUL"};
    const QString upper = out.size() <= 4 ? out.toUpper() : QString();
    for (const char* r : reserved)
        if (upper == QLatin1String(r)) {
            out += QLatin1Char('_');
            break;
        }
    // Removed one character at a time, each in one pass: thousands of songs are named in a
    // run, and the escaped brackets are looked for only where an ampersand is.
    for (char gone : {'?', '"', '/'}) out.remove(QLatin1Char(gone));
    if (out.contains(QLatin1Char('&')))
        for (const char* gone : {"&lt;", "&gt;"})
            out.remove(QLatin1String(gone), Qt::CaseInsensitive);
    out.replace(QLatin1Char('>'), QLatin1Char('-'));
    out.replace(QLatin1Char('<'), QLatin1Char('-'));
    for (char gone : {'*', '|', ';', '[', ']', '='}) out.remove(QLatin1Char(gone));
    out.replace(QLatin1String(".\\"), QLatin1String("\\"));
    out.replace(QLatin1String("\\."), QLatin1String("\\"));
    const bool driveLetter = out.size() >= 2 && out[1] == QLatin1Char(':');
    if (!driveLetter && !keepColon) out.remove(QLatin1Char(':'));
    return out;
}

Target BuildTarget(const TargetInputs& in, const SongRow& row, Use use) {
    Target t;
    t.sourceFile = in.iPodRoot + row.filename;
    t.title = tagPart(row.title, use);
    t.album = tagPart(row.album, use);
    t.trackNbr = tagPart(row.trackNbr, use);
    t.genre = tagPart(row.genre, use);
    t.artist = tagPart(row.artist, use);
    const QString word = FallbackWord(t.sourceFile);
    if (t.title.isEmpty()) t.title = word;
    if (t.album.isEmpty() || t.album == QLatin1String("Album")) t.album = word;
    if (t.trackNbr.isEmpty()) t.trackNbr = word;
    if (t.genre.isEmpty()) t.genre = word;
    if (t.artist.isEmpty() || t.artist == QLatin1String("Artist")) t.artist = word;

    QString layout = in.pattern.toLower().trimmed();
    const QString rowText = withoutControlCharacters(row.title);
    if (!layout.contains(QLatin1String("%t"))) {
        // The plain copy names the file by the row text as the list shows it.
        layout +=
            use == Use::Convert ? QStringLiteral("\\%t") : QStringLiteral("\\") + QChar(0xE000);
    }
    t.layout = fillPlaceholders(layout, t, &rowText);

    QString path = in.exportFolder + QLatin1Char('\\') + t.layout;
    path.replace(QLatin1String(".."), QLatin1String("."));
    if (use == Use::Convert) {
        path.replace(QLatin1String(".mp3.mp3"), QLatin1String(".mp3"), Qt::CaseInsensitive);
    } else if (hasDotsFourApart(path)) {
        for (const char* ext : {".mov", ".mp4", ".m4p"})
            path.replace(QLatin1String(ext) + QLatin1String(ext), QLatin1String(ext),
                         Qt::CaseInsensitive);
    }
    path.replace(QLatin1String("\\\\\\"), QLatin1String("\\"));
    path.replace(QLatin1String("\\\\"), QLatin1String("\\"));
    t.displayPath = path;
    path += row.filename.right(4);
    if (use == Use::Convert) {
        const QString extension = conversionExtension(in.formatText);
        if (!extension.isEmpty()) path = replaceLastFour(path, extension);
        path.replace(QLatin1String(".."), QLatin1String("."));
        path.replace(QLatin1String("\\."), QLatin1String("\\"));
    } else {
        path = SanitizePath(path, true);
    }
    t.targetFile = withFittingNames(withoutClimbingParts(path));
    return t;
}

QString FinishConversionTarget(const QString& targetFile, const QString& formatText) {
    QString path = targetFile;
    const QString extension = conversionExtension(formatText);
    if (!extension.isEmpty()) path = replaceLastFour(path, extension);
    CreateFolderPath(path);
    path.replace(QLatin1String(".."), QLatin1String("."));
    path.replace(QLatin1String("\\."), QLatin1String("."));
    return withoutClimbingParts(path);
}

QString CreateFolderPath(const QString& path) {
    qsizetype position = 0;
    while (true) {
        const qsizetype at = path.indexOf(QLatin1Char('\\'), position);
        if (at < 0) break;
        const QString folder = path.left(at + 1);
        if (!platform::fs::exists(folder.toStdString())) {
            const auto native = nativeOf(folder);
            std::error_code ec;
            if (!native.empty()) std::filesystem::create_directory(native, ec);
        }
        position = at + 1;
    }
    return path;
}

bool FileLocked(const QString& fileName) {
    const auto native = nativeOf(fileName);
    if (native.empty()) return true;
    std::error_code ec;
    if (std::filesystem::exists(native, ec)) {
        std::fstream stream(native, std::ios::in | std::ios::out | std::ios::binary);
        return !stream.is_open();
    }
    // A missing file: the folder must take a new file. Tried under a name of our own,
    // so the target itself is not left behind as an empty file.
    const auto folder = native.parent_path();
    if (!std::filesystem::is_directory(folder, ec)) return true;
    const auto probe =
        folder / platform::fs::fitFileName(".mlw-probe-" + native.filename().string());
    {
        std::ofstream out(probe, std::ios::binary);
        if (!out.is_open()) return true;
    }
    std::filesystem::remove(probe, ec);
    return false;
}

}  // namespace modExportNames
