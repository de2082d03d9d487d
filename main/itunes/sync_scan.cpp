/*
 * Works out which songs on the iPod the iTunes library lacks and where each would be stored on the
 * computer. ScanMissingSongs passes each song whose file is present through InLibrary, builds a
 * target path with ExpectedPath and TargetPathOf, and turns the remaining songs into list rows.
 * SyncJobRecord later turns the cells of such a row into a job record, so both depend on the same
 * column indexes. FileTests answers whether a file exists from folder listings it keeps, so that
 * many questions about one folder cost one reading of the disk.
 */
#include "main/itunes/sync_scan.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/name_helpers.h"
#include "job-files/job_files.h"
#include "platform/fs/fs.h"
#include "platform/fs/native_path.h"
#include "platform/fs/target_names.h"

namespace modSyncScan {

using modFindiTunesXML::DecodeNumericEntities;
using modFindiTunesXML::KeyPart;

// Captions and widths are matched by position, 15 of each, so a column added or moved here needs
// the same change in SyncColumnWidths and in the column indexes used by makeRow and SyncJobRecord.
const QStringList& SyncColumnCaptions() {
    static const QStringList c = {
        QStringLiteral("Title"),    QStringLiteral("Artist"),   QStringLiteral("Album"),
        QStringLiteral("Genre"),    QStringLiteral("Length"),   QStringLiteral("Filesize"),
        QStringLiteral("TrackNbr"), QStringLiteral("Comments"), QStringLiteral("Rating"),
        QStringLiteral("Filetype"), QStringLiteral("Filename"), QStringLiteral("Index"),
        QStringLiteral("Status"),   QStringLiteral("Year"),     QStringLiteral("iTunesPath")};
    return c;
}

// Filename and Index get a width of 1: they are there to carry data with the row, and
// SyncJobRecord reads both back.
const std::vector<int>& SyncColumnWidths() {
    static const std::vector<int> w = {2500, 3000, 3000, 3000, 1000, 1000, 1000, 1000,
                                       800,  1100, 1,    1,    3000, 1000, 7000};
    return w;
}

// The steps run once each, in table order, and later ones rely on earlier ones. A slash becomes a
// dash before "\- " is shortened, so "\/ Live" turns into "\- Live" and then "\Live". Double dots
// shrink before the doubled extensions are sought, so "a.mp3..mp3" ends as "a.mp3". Brackets go
// before the spaces around backslashes, so "Hits ()\x" ends as "Hits\x".
QString CleanTargetPath(const QString& path) {
    static const std::pair<const char*, const char*> kSteps[] = {{"\\\\", "\\"},
                                                                 {"  ", " "},
                                                                 {"/", "-"},
                                                                 {"[", ""},
                                                                 {"]", ""},
                                                                 {"(", ""},
                                                                 {")", ""},
                                                                 {"..", "."},
                                                                 {".mp3.mp3", ".mp3"},
                                                                 {".m4a.m4a", ".m4a"},
                                                                 {".aac.aac", ".aac"},
                                                                 {".m4b.m4b", ".m4b"},
                                                                 {".wav.wav", ".wav"},
                                                                 {" \\ ", "\\"},
                                                                 {" \\", "\\"},
                                                                 {"\\ ", "\\"},
                                                                 {"\\- ", "\\"},
                                                                 {"'", ""},
                                                                 {"?", ""},
                                                                 {"#", ""},
                                                                 {";", ""},
                                                                 {"!", ""},
                                                                 {"\"", ""}};
    QString p = path;
    for (const auto& [find, with] : kSteps) {
        // Only the doubled extensions hold letters; the rest compare the same either way,
        // and a step whose text is not there costs one search, not a copy.
        const QLatin1String f(find);
        const bool letters = std::any_of(f.begin(), f.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
        const Qt::CaseSensitivity cs = letters ? Qt::CaseInsensitive : Qt::CaseSensitive;
        if (p.contains(f, cs)) p.replace(f, QLatin1String(with), cs);
    }
    // The drive's colon stays; every later one goes.
    if (p.size() > 3) p = p.left(3) + p.mid(3).remove(QLatin1Char(':'));
    return p.trimmed();
}

// Empty artist and album names get a placeholder, so the path built from them keeps its folder
// levels. A title holding a backslash is treated as a file path: "C:\Music\Song.mp3" becomes
// "Song". The ending is cut only there and only when the dot is fourth from the end, so a plain
// title "Song.mp3" stays as it is.
AdjustedNames AdjustNames(const clsDbSong& song) {
    AdjustedNames n{song.title, song.artist, song.album};
    if (n.album.isEmpty()) n.album = QStringLiteral("Album");
    if (n.artist.isEmpty()) n.artist = QStringLiteral("Artist");
    if (const int cut = n.title.lastIndexOf(QLatin1Char('\\')); cut >= 0) {
        n.title = n.title.mid(cut + 1);
        if (n.title.size() >= 4 && n.title.at(n.title.size() - 4) == QLatin1Char('.'))
            n.title.chop(4);
    }
    return n;
}

// The folder must end with a backslash, since the next part is appended directly. With folder
// "D:\Music\", artist "Abba", album "Gold", title "SOS" and an .mp3 file the result is built from
// "D:\Music\Abba\Gold\SOS.mp3". A podcast has "Podcast" in place of the artist.
QString ExpectedPath(const QString& folder, const clsDbSong& song) {
    const AdjustedNames n = AdjustNames(song);
    const QString ext = song.FileName.right(4);
    QString p = folder;
    if (song.genre.compare(QLatin1String("Podcast"), Qt::CaseInsensitive) == 0)
        p += QStringLiteral("Podcast\\");
    else
        p += n.artist + QLatin1Char('\\');
    p += n.album + QLatin1Char('\\') + n.title + ext;
    return TargetPathOf(CleanTargetPath(p), nullptr, ext);
}

QString TargetPathOf(const QString& path, const std::function<QString(const QString&)>& cleanName,
                     const QString& extension) {
    if (path.isEmpty()) return path;
    const qsizetype cut = path.lastIndexOf(QLatin1Char('\\'));
    // With no backslash the cut is -1, and left(-1) would return the whole text. The limit of 0
    // makes the folder empty instead, while mid(0) keeps everything as the name.
    QString folder = path.left(std::max<qsizetype>(cut, 0));
    QString name = path.mid(cut + 1);
    if (cleanName) {
        // Folder and name are cleaned in separate calls, and only the name is then fitted by
        // targetFileName together with its extension.
        folder = cleanName(folder);
        name = cleanName(name);
    }
    const std::string fitted =
        platform::fs::targetFileName(name.toStdString(), extension.toStdString());
    return (cut >= 0 ? folder + QLatin1Char('\\') : QString()) + QString::fromStdString(fitted);
}

namespace {

// The extension of a song's file on the iPod (".mp3"); nothing when its name has none.
QString extensionOf(const QString& file) {
    const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
    // The dot must come after the last backslash, so a dot in a folder name does not count. With
    // neither present both positions are -1 and the result is empty.
    return dot > file.lastIndexOf(QLatin1Char('\\')) ? file.mid(dot) : QString();
}

}  // namespace

// Tests run from strict to loose, and the looser ones apply only when the song itself lacks the
// data. A song with an album but no artist must match the full key; one with an artist but no
// album needs title and artist. A song with no names at all counts as present if the index holds
// anything. The index keys must be built with the same KeyPart and separator.
bool InLibrary(const modFindiTunesXML::LibraryIndex& index, const clsDbSong& song) {
    // The separator keeps the parts apart: without it "ab" and "c" would give the same key as "a"
    // and "bc".
    const QChar sep(0x1F);
    const QString t = KeyPart(song.title), a = KeyPart(song.artist), al = KeyPart(song.album);
    if (t.isEmpty() && a.isEmpty() && al.isEmpty()) return index.any;
    if (index.fullKeys.contains(t + sep + a + sep + al)) return true;
    // A song the iPod knows without its album (or artist) is the library's track of that
    // title and artist, whatever album the library gives it.
    if (al.isEmpty() && index.titleArtist.contains(t + sep + a)) return true;
    if (al.isEmpty() && a.isEmpty() && index.titles.contains(t)) return true;
    return false;
}

// Pads to two digits: "3" gives "03", "105" stays "105" and "2.5" rounds to "03". Text that is not
// a number, the empty text included, comes back unchanged.
QString TrackNumberText(const QString& songnum) {
    bool ok = false;
    const double v = songnum.trimmed().toDouble(&ok);
    if (!ok) return songnum;
    return QStringLiteral("%1").arg(qint64(std::llround(v)), 2, 10, QLatin1Char('0'));
}

namespace {

void dropPrefix(QString& text, const QString& prefix) {
    if (text.startsWith(prefix)) text.remove(0, prefix.size());
}

SyncListRow makeRow(const clsDbSong& song, const AdjustedNames& n, long index,
                    const QString& path) {
    // Cells are assigned by index, which does not grow a QStringList, so a new SyncListRow must
    // already have all its columns. The Status cell is not filled here.
    SyncListRow r;
    QStringList& c = r.cells;
    c[sTitle] = DecodeNumericEntities(n.title);
    c[sArtist] = DecodeNumericEntities(n.artist);
    c[sAlbum] = DecodeNumericEntities(n.album);
    c[sGenre] = DecodeNumericEntities(song.genre);
    c[sLength] = lengthText(song.lengthMs);
    // An unknown size is passed on as NaN rather than 0, which keeps it apart from a file that is
    // really empty.
    c[sFilesize] =
        modFindiTunesXML::FormatByteSize(song.sizeBytes ? static_cast<double>(*song.sizeBytes)
                                                        : std::numeric_limits<double>::quiet_NaN());
    c[sTrackNbr] = TrackNumberText(songNumberText(song.trackNumber));
    c[sComments] = DecodeNumericEntities(song.comment);
    c[sRating] = starsText(song.rating);
    c[sFiletype] = song.fdesc;
    c[sFilename] = song.FileName;
    c[sIndex] = QString::number(index);
    c[sYear] = QString::number(song.year);
    c[sITunesPath] = path;
    r.icon = ModMainCode::FileTypeCode(song.FileName, QString());
    return r;
}

}  // namespace

// Songs count from 1 and entry 0 is not read. Without the exists hook each song is taken as
// present on the iPod, and the library's locations alone decide whether the target is taken. If
// the progress hook returns false, the scan stops and the rows found so far are returned.
std::vector<SyncListRow> ScanMissingSongs(const std::vector<clsDbSong>& songs, long count,
                                          const QString& ipodRoot,
                                          const modFindiTunesXML::LibraryIndex& index,
                                          const QString& musicFolder, const ScanHooks& hooks) {
    std::vector<SyncListRow> rows;
    // The size is cast to a signed type before 1 is taken off, so an empty vector gives -1 and the
    // loop does not run.
    const long n = std::min<long>(count, long(songs.size()) - 1);
    int bar = 0;
    for (long i = 1; i <= n; ++i) {
        const clsDbSong& song = songs[size_t(i)];
        // Two characters of the root, the drive and its colon, go before the stored file name. A
        // song whose file is gone is skipped, and no progress is reported for it.
        if (hooks.exists && !hooks.exists(ipodRoot.left(2) + song.FileName)) continue;
        if (!InLibrary(index, song)) {
            AdjustedNames names = AdjustNames(song);
            QString path = ExpectedPath(musicFolder, song);
            path = TargetPathOf(path, hooks.cleanName, extensionOf(song.FileName));
            // A song that matched by no name is still left out when its target path is a known
            // library location or a file is already there. The locations must be held in lower
            // case for this lookup.
            const bool listed =
                !index.locations.contains(path.toLower()) && !(hooks.exists && hooks.exists(path));
            // This changes only the names shown in the row, as the path is already built. Dash
            // goes before slash, so "- / X" becomes "X" but "/ - X" becomes "- X".
            for (const QString& prefix : {QStringLiteral("- "), QStringLiteral("/ ")}) {
                dropPrefix(names.title, prefix);
                dropPrefix(names.album, prefix);
                dropPrefix(names.artist, prefix);
            }
            if (listed) rows.push_back(makeRow(song, names, i, path));
        }
        // Progress is reported on even songs until it first rounds to 100. With 5 songs the hook
        // gets 40 and 80; with 1000, song 996 already gives 100, and the hook is not asked again
        // after that.
        if (bar < 100 && i % 2 == 0) {
            bar = int(std::lround(100.0 * double(i) / double(n)));
            if (hooks.progress && !hooks.progress(bar)) break;
        }
    }
    return rows;
}

modJobFiles::SyncRecord SyncJobRecord(const QStringList& cells, const QString& bitrate,
                                      const std::function<QString(const QString&)>& cleanName) {
    // QStringList::value gives an empty text for a column that is not there, so a short row yields
    // empty fields instead of an out-of-range access.
    auto cell = [&](int k) { return modJobFiles::CleanJobCell(cells.value(k)); };
    auto name = [&](int k) { return cleanName ? cleanName(cell(k)) : cell(k); };
    modJobFiles::SyncRecord r;
    r.title = name(sTitle);
    r.artist = name(sArtist);
    r.album = name(sAlbum);
    r.genre = cell(sGenre);
    r.length = cell(sLength);
    r.filesize = cell(sFilesize);
    r.trackNbr = cell(sTrackNbr);
    r.comments = cell(sComments);
    r.rating = cell(sRating);
    r.filetype = cell(sFiletype);
    r.filename = cell(sFilename);
    r.index = cell(sIndex);
    r.status = cell(sStatus);
    r.bitrate = bitrate;
    // The path skips CleanJobCell and goes through TargetPathOf, so its folder and file name get
    // the same cleanName as the title, artist and album.
    r.iTunesPath = TargetPathOf(cells.value(sITunesPath), cleanName, extensionOf(cell(sFilename)));
    return r;
}

// Returns the folder's entry names in folded case; no value means it is not a folder that can be
// listed, while an empty set is an existing empty folder. For "D:\Music\Abba" it first asks for
// "D:\Music", which asks for "D:", so below a missing folder the disk is not touched. Both callers
// finish with the returned reference before another folder is added.
const std::optional<QSet<QString>>& FileTests::folder(const QString& folderPath) {
    const QString key = folderPath.toCaseFolded();
    if (auto it = folders_.constFind(key); it != folders_.constEnd()) return it.value();
    std::optional<QSet<QString>> names;
    const int cut = folderPath.lastIndexOf(QLatin1Char('\\'));
    // A folder whose parent does not list it is not there: no need to ask the disk.
    const bool listed = cut < 0 || [&] {
        const auto& parent = folder(folderPath.left(cut));
        return parent && parent->contains(folderPath.mid(cut + 1).toCaseFolded());
    }();
    if (listed) {
        // Asked with the path as the song names it; the drive map finds the folder
        // whatever its letter case.
        const QString native = platform::fs::nativePath(folderPath + QLatin1Char('\\'));
        if (!native.isEmpty() && QFileInfo(native).isDir()) {
            names.emplace();
            // Folders must be in the listing because the parent check above looks for them there.
            // Hidden and system entries are included since a name left out would count as missing.
            const QStringList entries = QDir(native).entryList(
                QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                QDir::Unsorted);
            names->reserve(entries.size());
            for (const QString& e : entries) names->insert(e.toCaseFolded());
        }
    }
    // Missing folders are stored too, so they are not looked up again. Neither method refreshes an
    // entry, so files created after the first question about their folder are not seen.
    return folders_.insert(key, std::move(names)).value();
}

// Letter case does not matter, and a folder's name counts as existing just like a file's. A path
// without a backslash, or one ending in a backslash, gives false.
bool FileTests::exists(const QString& windowsPath) {
    const int cut = windowsPath.lastIndexOf(QLatin1Char('\\'));
    if (cut < 0) return false;
    const auto& names = folder(windowsPath.left(cut));
    return names && names->contains(windowsPath.mid(cut + 1).toCaseFolded());
}

}  // namespace modSyncScan
