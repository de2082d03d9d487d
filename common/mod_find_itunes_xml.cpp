/*
 * Locates an iTunes library, works on a private copy of it, and turns its XML into track records
 * and a set of match keys. Find_iTunesXML tries the configured folder and then the candidate music
 * folders; the first hit is copied to the temp folder and its paths land in the module's globals.
 * The parse functions share one streaming reader, parseLibraryAs, which gives back either a whole
 * result or a message. ReadiTunesXML chains LocateLibraryCopy, IndexLibraryCopyAt and
 * KeepLibraryTracks; the middle step works from its arguments alone, while the outer two use the
 * globals. So a threaded caller takes the paths first, indexes elsewhere, and stores the tracks
 * afterwards.
 */
#include "common/mod_find_itunes_xml.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <cmath>

#include "common/cls_registry_access.h"
#include "common/globals.h"
#include "common/settings_keys.h"
#include "platform/fs/fs.h"
#include "platform/fs/native_path.h"
#include "platform/registry/settings_store.h"

namespace modFindiTunesXML {

QString gITunesLibraryCopy;
QString gITunesLibraryFile;
QString gITunesFolder;
QString gITunesMusicFolder;
bool gStopSearch = false;
std::vector<clsiTunesDbSong> gITunesTracks;
// Set from the vector's size in KeepLibraryTracks and zeroed in Reset, so it has to change
// whenever gITunesTracks does.
long gITunesTrackCount = 0;

void Reset() {
    gITunesLibraryCopy.clear();
    gITunesLibraryFile.clear();
    gITunesFolder.clear();
    gITunesMusicFolder.clear();
    gStopSearch = false;
    gITunesTracks.clear();
    gITunesTrackCount = 0;
}

namespace {

// The order is the preference: checkLibraryFolder stops at the first name that exists, so a folder
// holding both files uses "iTunes Music Library.xml".
const QString kLibraryNames[] = {QStringLiteral("iTunes Music Library.xml"),
                                 QStringLiteral("iTunes Library.xml")};
// One name serves both library names, so making a new copy replaces the previous one.
const QString kCopyName = QStringLiteral("iTunes Music Library.tmp");

// Appends a backslash only where one is missing, so callers can join a name on, or chop exactly
// one character off, without looking first.
QString withBackslash(QString folder) {
    if (!folder.endsWith(QLatin1Char('\\'))) folder += QLatin1Char('\\');
    return folder;
}

// An empty native path counts as a missing file, and a folder of that name does not count as a
// file.
bool fileExists(const QString& windowsPath) {
    const QString native = platform::fs::nativePath(windowsPath);
    return !native.isEmpty() && QFileInfo(native).isFile();
}

bool folderExists(const QString& windowsPath) {
    const QString native = platform::fs::nativePath(windowsPath);
    return !native.isEmpty() && QFileInfo(native).isDir();
}

QString windowsForm(const QString& native) {
    return QString::fromStdString(platform::fs::toWindows(native.toStdString()));
}

// The settings store is the suite's shared one; a damaged store must not stop the search.
void storeSetting(const settings::Key& key, const QString& value) {
    try {
        settings::setUserValue(key, value);
    } catch (const std::exception&) {
        // Said above: the search goes on, and the next one finds the library again.
    }
}

QString readSetting(const settings::Key& key) {
    try {
        return settings::userValue(key);
    } catch (const std::exception&) {
        // A store that cannot be read looks the same as a setting that was never made, so the
        // search moves on to the candidate folders.
        return {};
    }
}

// Bytes outside the library decoded the suite's way: UTF-8 where valid, else Windows-1252.
QString decodeBytes(const QByteArray& bytes) {
    return QString::fromStdString(platform::fs::toUtf8(bytes.toStdString()));
}

using Field = QString clsiTunesDbSong::*;
// Maps a track's XML key to the member that receives its value, so another field needs one row
// here and no change in readTrack. The lookup is exact, case and spaces included. The table is
// built once on first use, which C++ makes safe between threads, and is only read after that.
const QHash<QString, Field>& fieldsByKey() {
    static const QHash<QString, Field> map = {
        {QStringLiteral("Name"), &clsiTunesDbSong::sName},
        {QStringLiteral("Artist"), &clsiTunesDbSong::sArtist},
        {QStringLiteral("Genre"), &clsiTunesDbSong::sGenre},
        {QStringLiteral("Album"), &clsiTunesDbSong::sAlbum},
        {QStringLiteral("Kind"), &clsiTunesDbSong::sKind},
        {QStringLiteral("Size"), &clsiTunesDbSong::sSize},
        {QStringLiteral("Total Time"), &clsiTunesDbSong::sTotal_Time},
        {QStringLiteral("Track Number"), &clsiTunesDbSong::sTrack_Number},
        {QStringLiteral("Date Modified"), &clsiTunesDbSong::sDate_Modified},
        {QStringLiteral("Date Added"), &clsiTunesDbSong::sDate_Added},
        {QStringLiteral("Bit Rate"), &clsiTunesDbSong::sBit_Rate},
        {QStringLiteral("Sample Rate"), &clsiTunesDbSong::sSample_Rate},
        {QStringLiteral("Persistent ID"), &clsiTunesDbSong::sPersistent_ID},
        {QStringLiteral("Track Type"), &clsiTunesDbSong::sTrack_Type},
        {QStringLiteral("Location"), &clsiTunesDbSong::sLocation},
        {QStringLiteral("File Folder Count"), &clsiTunesDbSong::sFile_Folder_Count},
        {QStringLiteral("Library Folder Count"), &clsiTunesDbSong::sLibrary_Folder_Count},
        {QStringLiteral("Year"), &clsiTunesDbSong::sYear},
    };
    return map;
}

// The text of a value element; containers are skipped and give nothing.
QString readValue(QXmlStreamReader& x) {
    const auto name = x.name();
    if (name == QLatin1String("true") || name == QLatin1String("false")) {
        // A property list writes a boolean as an empty element, so the element's name is the
        // value. It is copied before skipping, because x.name() describes the element the reader
        // stands on.
        const QString v = name.toString();
        x.skipCurrentElement();
        return v;
    }
    if (name == QLatin1String("dict") || name == QLatin1String("array")) {
        x.skipCurrentElement();
        return {};
    }
    // A child element inside plain text raises a reader error. That ends the callers' loops, and
    // parseLibraryAs reports it once they are done.
    return x.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
}

// A track is a flat run of key and value elements, so the last key is held until its value
// arrives. Values of unknown keys are still read, to move the reader past them, and then dropped.
// If a key occurs twice, the later value wins.
void readTrack(QXmlStreamReader& x, clsiTunesDbSong& track) {
    QString key;
    while (x.readNextStartElement()) {
        if (x.name() == QLatin1String("key")) {
            key = x.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            continue;
        }
        const QString value = readValue(x);
        if (const auto it = fieldsByKey().constFind(key); it != fieldsByKey().constEnd())
            track.*(it.value()) = value;
        // Forgetting the key keeps a second value with no key of its own from overwriting the
        // field just filled.
        key.clear();
    }
}

}  // namespace

// ---------------------------------------------------------------- text helpers

QString sClean(const QString& line, const QString& key) {
    // When the value equals the key, removing the key text below would take the value with it, so
    // these two lines are answered directly.
    if (line.contains(QLatin1String("<key>Artist</key><string>Artist</string>"),
                      Qt::CaseInsensitive))
        return QStringLiteral("Artist");
    if (line.contains(QLatin1String("<key>Album</key><string>Album</string>"), Qt::CaseInsensitive))
        return QStringLiteral("Album");
    QString out = line;
    // The order matters. With key "Name", "<key>Name</key><string>Blue</string>" first loses
    // ">Name<", which leaves "<key/key>" for the second entry to remove; then the string tags go
    // and "Blue" remains. The single "<" and ">" come last because removing them earlier would
    // stop the whole tags from matching.
    const QString removals[] = {QLatin1Char('>') + key + QLatin1Char('<'),
                                QStringLiteral("<key/key>"),
                                QStringLiteral("<Key>"),
                                QStringLiteral("</Key>"),
                                QStringLiteral("<string>"),
                                QStringLiteral("</string>"),
                                QStringLiteral("<integer>"),
                                QStringLiteral("</integer>"),
                                QStringLiteral("</date>"),
                                QStringLiteral("<date>"),
                                QStringLiteral("\t"),
                                QStringLiteral(","),
                                QStringLiteral(";"),
                                QStringLiteral("+"),
                                QStringLiteral("<"),
                                QStringLiteral(">")};
    for (const QString& r : removals)
        if (!r.isEmpty()) out.remove(r, Qt::CaseInsensitive);
    return out.trimmed();
}

QString CleanOpenCommand(const QString& command) {
    // Everything after "/open" is cut off, so a command without that switch gives an empty result.
    // For "\"C:\x\iTunes.exe\" /open \"%L\"" the part kept is "\"C:\x\iTunes.exe\" /", and
    // dropping the slash, the quotes and the outer blanks leaves C:\x\iTunes.exe.
    const int open = command.indexOf(QLatin1String("/open"), 0, Qt::CaseInsensitive);
    if (open < 0) return {};
    QString out = command.left(open + 1);
    for (const char* r : {"/open", "/", "%L", "\""})
        out.remove(QLatin1String(r), Qt::CaseInsensitive);
    return out.trimmed();
}

QString DecodeLocation(const QString& location) {
    static const QString kLocal = QStringLiteral("file://localhost/");
    static const QString kFile = QStringLiteral("file://");
    QString text = location.trimmed();
    if (text.startsWith(kLocal, Qt::CaseInsensitive)) {
        text = text.mid(kLocal.size());
        text = decodeBytes(QByteArray::fromPercentEncoding(text.toUtf8()));
        // A library made on a Unix system names a folder of the file system, not a drive.
        if (text.startsWith(QLatin1Char('/'))) return windowsForm(text);
        // Slashes are turned round after unescaping, so one written as %2F is converted as well.
        text.replace(QLatin1Char('/'), QLatin1Char('\\'));
        return text;
    }
    if (text.startsWith(kFile, Qt::CaseInsensitive)) {
        text = decodeBytes(QByteArray::fromPercentEncoding(text.mid(kFile.size()).toUtf8()));
        if (text.startsWith(QLatin1Char('/'))) return windowsForm(text);
        text.replace(QLatin1Char('/'), QLatin1Char('\\'));
        return text;
    }
    // Text with no file prefix is returned as it stands, apart from blanks at its ends and percent
    // escapes.
    if (text.contains(QLatin1Char('%')))
        text = decodeBytes(QByteArray::fromPercentEncoding(text.toUtf8()));
    return text;
}

// ---------------------------------------------------------------- reading

namespace {

// Reads the library at `source`; its messages name it `path`.
std::optional<LibraryFile> parseLibraryAs(const QString& source, const QString& path,
                                          QString* error, bool headerOnly,
                                          const TrackProgress& progress, qint64 maxBytes) {
    // Callers may pass a null error pointer when they do not want the message.
    auto fail = [&](const QString& why) -> std::optional<LibraryFile> {
        if (error) *error = why;
        return std::nullopt;
    };
    const QString native = platform::fs::nativePath(source);
    QFile file(native);
    if (native.isEmpty() || !QFileInfo(native).isFile())
        return fail(QStringLiteral("iTunes XML file not found."));
    // The size is checked before the file is opened, so a file over the limit is refused without
    // reading any of it.
    if (file.size() > maxBytes)
        return fail(QStringLiteral("The iTunes library %1 is too large to read (%2).")
                        .arg(path, FormatByteSize(double(file.size()))));
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("The iTunes library %1 could not be opened: %2")
                        .arg(path, file.errorString()));
    const QString damaged = QStringLiteral("The iTunes library %1 is damaged and was not read: %2");

    QXmlStreamReader x(&file);
    LibraryFile out;
    // Up to the root element: a document type may name the property-list DTD, but any
    // entity it declares is refused before it can be used.
    while (!x.atEnd()) {
        // The loop stops on the root element itself, leaving the reader there for the
        // property-list check that follows.
        const auto token = x.readNext();
        if (token == QXmlStreamReader::DTD) {
            if (!x.entityDeclarations().isEmpty() ||
                x.text().contains(QLatin1String("<!ENTITY"), Qt::CaseInsensitive))
                return fail(damaged.arg(path, QStringLiteral("it declares entities.")));
        } else if (token == QXmlStreamReader::EntityReference) {
            return fail(damaged.arg(path, QStringLiteral("it refers to entities.")));
        } else if (token == QXmlStreamReader::StartElement) {
            break;
        }
    }
    if (x.hasError()) return fail(damaged.arg(path, x.errorString()));
    // The order of these tests is part of the parsing: the middle one moves the reader from the
    // root to its first child, which the last one then examines. On success the reader stands
    // inside the library's top dict.
    if (x.name() != QLatin1String("plist") || !x.readNextStartElement() ||
        x.name() != QLatin1String("dict"))
        return fail(damaged.arg(path, QStringLiteral("it is not an iTunes library.")));

    QString key;
    long seen = 0;
    bool stopped = false;
    // The top dict alternates keys and values, as a track does. readNextStartElement returns false
    // both at the end of the dict and on an error, so the two are told apart only after the loop.
    while (!stopped && x.readNextStartElement()) {
        if (x.name() == QLatin1String("key")) {
            key = x.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            continue;
        }
        // With headerOnly this test fails and the tracks fall through to the skipping branch
        // below. The reader still passes over them, so a version or music folder written after the
        // tracks is found, and damage among the tracks is still reported.
        if (key == QLatin1String("Tracks") && x.name() == QLatin1String("dict") && !headerOnly) {
            while (x.readNextStartElement()) {
                if (x.name() != QLatin1String("dict")) {
                    x.skipCurrentElement();  // the track's number
                    continue;
                }
                clsiTunesDbSong track;
                readTrack(x, track);
                out.tracks.push_back(std::move(track));
                ++seen;
                // The callback runs after the track is stored, so its first call passes 1. An
                // empty callback means no reporting and no way to stop.
                if (progress && !progress(seen)) {
                    // The break leaves only the track loop; this flag ends the outer one as well.
                    stopped = true;
                    break;
                }
            }
        } else if (key == QLatin1String("Application Version")) {
            out.applicationVersion = readValue(x);
        } else if (key == QLatin1String("Music Folder")) {
            out.musicFolder = readValue(x);
        } else {
            x.skipCurrentElement();
        }
        key.clear();
    }
    // Checked before errors, so a read the caller stopped is reported as stopped. The tracks
    // gathered so far are dropped.
    if (stopped) return fail(QStringLiteral("Reading the iTunes library was stopped."));
    // A file cut off halfway ends up here, so the caller gets the message with its line number and
    // no partial track list.
    if (x.hasError()) {
        const QString at = QStringLiteral("%1 (line %2)").arg(x.errorString()).arg(x.lineNumber());
        return fail(damaged.arg(path, at));
    }
    return out;
}

}  // namespace

std::optional<LibraryFile> ParseLibrary(const QString& path, QString* error, bool headerOnly,
                                        const TrackProgress& progress, qint64 maxBytes) {
    return parseLibraryAs(path, path, error, headerOnly, progress, maxBytes);
}

QString LibraryCopyShownAs() {
    // The copy is the suite's own: the user knows the library by the file it was made from.
    return gITunesLibraryFile.isEmpty() ? gITunesLibraryCopy : gITunesLibraryFile;
}

std::optional<LibraryFile> ParseLibraryCopy(QString* error, bool headerOnly,
                                            const TrackProgress& progress) {
    return parseLibraryAs(gITunesLibraryCopy, LibraryCopyShownAs(), error, headerOnly, progress,
                          kMaxLibraryBytes);
}

std::optional<LibraryFile> ParseLibraryCopyAt(const QString& copy, const QString& shown,
                                              QString* error, const TrackProgress& progress) {
    // headerOnly is fixed at false, since this form serves IndexLibraryCopyAt, which needs the
    // tracks.
    return parseLibraryAs(copy, shown, error, false, progress, kMaxLibraryBytes);
}

QString KeyPart(const QString& text) {
    QString s = text;
    if (s.contains(QLatin1String("&#"))) {
        // The closing semicolon is optional, and seven digits are enough for the highest code
        // point, 1114111, while still fitting an unsigned int.
        static const QRegularExpression ref(QStringLiteral("&#(\\d{1,7});?"));
        QString decoded;
        qsizetype last = 0;
        // `last` is where the previous reference ended. Text between references is copied
        // unchanged, and the tail is added after the loop: "Rock &#38; Roll" becomes "Rock &
        // Roll".
        for (auto it = ref.globalMatch(s); it.hasNext();) {
            const auto m = it.next();
            decoded += s.mid(last, m.capturedStart() - last);
            const uint code = m.captured(1).toUInt();
            // A reference to zero or to a number past the Unicode range adds nothing, so it
            // disappears from the key.
            if (code > 0 && code <= 0x10FFFF)
                decoded += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
            last = m.capturedEnd();
        }
        s = decoded + s.mid(last);
    }
    // Decoding comes before this step and the filter below, so an encoded character is treated
    // like a typed one: "&#65;" ends as "a", and "&#59;" is dropped as a semicolon.
    s = s.trimmed().toLower();
    QString out;
    out.reserve(s.size());
    for (QChar c : s) {
        switch (c.unicode()) {
            case 0:
            case '\t':
            case ',':
            case ';':
            case '+':
            case '<':
            case '>':
                break;
            // Slashes become dashes rather than vanishing, so "AC/DC" gives "ac-dc".
            case '/':
            case '\\':
                out += QLatin1Char('-');
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::optional<IndexedLibrary> IndexLibraryCopyAt(const QString& copy, const QString& shown,
                                                 QString* error, const TrackProgress& progress) {
    // On failure the message was already set by the parser, and the caller gets nothing rather
    // than a partial index.
    auto library = ParseLibraryCopyAt(copy, shown, error, progress);
    if (!library) return std::nullopt;
    IndexedLibrary read;
    LibraryIndex& index = read.index;
    std::vector<clsiTunesDbSong>& kept = read.tracks;
    kept.reserve(library->tracks.size());
    // A control character joins the parts so that different splits stay different: title "ab" with
    // artist "c" would otherwise give the same key as title "a" with artist "bc".
    const QChar sep(0x1F);
    for (clsiTunesDbSong& t : library->tracks) {
        // A track without a name or a location is left out of both the index and the kept list,
        // which keeps the two in step.
        if (t.sName.trimmed().isEmpty() || t.sLocation.trimmed().isEmpty()) continue;
        t.sLocation = DecodeLocation(t.sLocation);
        const QString name = KeyPart(t.sName), artist = KeyPart(t.sArtist),
                      album = KeyPart(t.sAlbum);
        // All three title keys are stored for each kept track, whichever fields are empty. Tracks
        // with equal keys share one entry in the sets, yet each stays in the kept list.
        index.fullKeys.insert(name + sep + artist + sep + album);
        index.titleArtist.insert(name + sep + artist);
        index.titles.insert(name);
        index.locations.insert(t.sLocation.trimmed().toLower());
        // The move comes last because the lines above still read the track's fields.
        kept.push_back(std::move(t));
    }
    index.any = !kept.empty();
    return read;
}

std::optional<QString> LocateLibraryCopy() {
    // The search runs only when no copy is known. If a known copy's file has gone, the result is
    // nothing and no new search starts.
    if (gITunesLibraryCopy.trimmed().isEmpty()) Find_iTunesXML();
    if (gITunesLibraryCopy.trimmed().isEmpty() || !fileExists(gITunesLibraryCopy))
        return std::nullopt;
    return gITunesLibraryCopy;
}

// Consumes its argument: the tracks move into the globals and the index goes to the caller. It
// writes shared state, so it belongs on the thread that owns the globals.
LibraryIndex KeepLibraryTracks(IndexedLibrary&& read) {
    gITunesTracks = std::move(read.tracks);
    gITunesTrackCount = long(gITunesTracks.size());
    return std::move(read.index);
}

std::optional<LibraryIndex> ReadiTunesXML(QString* error, const TrackProgress& progress) {
    const auto copy = LocateLibraryCopy();
    // Having no library is not an error: the empty index has `any` false, which sets it apart from
    // the missing result of a failed read.
    if (!copy) return LibraryIndex{};
    auto read = IndexLibraryCopyAt(*copy, LibraryCopyShownAs(), error, progress);
    // Returning before KeepLibraryTracks leaves the tracks of the last successful read in place.
    if (!read) return std::nullopt;
    return KeepLibraryTracks(std::move(*read));
}

// ---------------------------------------------------------------- locating

QStringList CandidateMusicFolders() {
    // The order of the add calls is the order of the search. The configured folder is not among
    // them, because Find_iTunesXML tries it separately beforehand.
    QStringList out;
    auto add = [&](const QString& nativeFolder) {
        // Folders that do not exist are dropped here. The rest are cleaned and compared without
        // regard to case, so two spellings of one path are searched once.
        if (nativeFolder.isEmpty() || !QFileInfo(nativeFolder).isDir()) return;
        const QString w = windowsForm(QDir::cleanPath(nativeFolder));
        if (!out.contains(w, Qt::CaseInsensitive)) out << w;
    };
    const QString music =
        platform::fs::nativePath(QString::fromStdString(platform::fs::specialFolder("music")));
    add(music);
    // A Windows iTunes run under Wine keeps its library in the prefix's user folders.
    QString prefix = qEnvironmentVariable("WINEPREFIX");
    // This is Wine's default prefix when the environment names none.
    if (prefix.isEmpty()) prefix = QDir::homePath() + QStringLiteral("/.wine");
    const QString users = prefix + QStringLiteral("/drive_c/users/");
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty()) user = QDir::home().dirName();
    add(users + QStringLiteral("Public/Music"));
    add(users + user + QStringLiteral("/Music"));
    add(users + user + QStringLiteral("/My Music"));
    add(users + user + QStringLiteral("/Documents/My Music"));
    add(users + user + QStringLiteral("/My Documents/My Music"));
    const QString documents =
        platform::fs::nativePath(QString::fromStdString(platform::fs::specialFolder("documents")));
    if (!documents.isEmpty()) add(documents + QStringLiteral("/My Music"));
    return out;
}

namespace {

// The check of a folder that holds the library itself: makes the private copy.
bool checkLibraryFolder(const QString& itunesFolder) {
    // Clearing first means that after a failed check an empty gITunesLibraryCopy reliably says no
    // library was found.
    gITunesLibraryCopy.clear();
    if (itunesFolder.trimmed().isEmpty() || !folderExists(itunesFolder)) return false;
    const QString folder = withBackslash(itunesFolder);
    for (const QString& name : kLibraryNames) {
        const QString library = folder + name;
        if (!fileExists(library)) continue;
        // The copy is a temp file of ours: it lives in the private temp folder, never
        // beside the user's library.
        const QString copy = QString::fromStdString(platform::fs::tempFolder()) + kCopyName;
        const QString nativeCopy = platform::fs::nativePath(copy);
        // QFile::copy does not overwrite an existing file, so a copy from an earlier run has to go
        // first.
        QFile::remove(nativeCopy);
        QFile::copy(platform::fs::nativePath(library), nativeCopy);
        gITunesLibraryCopy = copy;
        gITunesLibraryFile = library;
        // withBackslash guaranteed the closing backslash, so exactly that one character is
        // removed.
        gITunesFolder = folder.chopped(1);
        return true;
    }
    return false;
}

}  // namespace

bool IsItunes(const QString& folder) {
    // Cleared here as well, because the early return below would skip the clearing done in
    // checkLibraryFolder.
    gITunesLibraryCopy.clear();
    if (folder.trimmed().isEmpty() || !folderExists(folder)) return false;
    return checkLibraryFolder(withBackslash(folder) + QStringLiteral("iTunes"));
}

// Looks for the program and the library independently: either can be found without the other, and
// the return value speaks only for the library.
QString Find_iTunesXML() {
    using ModMainCode::gITunesExePath;
    using ModMainCode::gITunesFound;
    gITunesExePath.clear();
    gITunesFound = false;
    const QString command = clsRegistryAccess().ReadString(
        QStringLiteral("HKEY_CLASSES_ROOT\\Applications\\iTunes.exe\\shell\\open\\command"),
        QString());
    // The registry's answer is taken only if it ends in ".exe"; otherwise the usual install
    // folders are tried.
    if (!command.trimmed().isEmpty()) {
        const QString program = CleanOpenCommand(command);
        if (program.endsWith(QLatin1String(".exe"))) {
            gITunesExePath = program;
            gITunesFound = true;
        }
    }
    if (!gITunesFound) {
        // The loop does not stop at a hit, so where both files exist the "(x86)" one is kept.
        for (const char* p : {"C:\\Program Files\\iTunes\\iTunes.exe",
                              "C:\\Program Files (x86)\\iTunes\\iTunes.exe"})
            if (fileExists(QLatin1String(p))) {
                gITunesExePath = QLatin1String(p);
                gITunesFound = true;
            }
    }
    bool found = false;
    const QString configured = readSetting(settings::kITunesLibraryFolder);
    // The configured folder must hold the library file itself, whereas each candidate further down
    // is expected to have an "iTunes" subfolder, which IsItunes adds.
    if (!configured.trimmed().isEmpty()) found = checkLibraryFolder(configured.trimmed());
    if (!found) {
        for (const QString& folder : CandidateMusicFolders()) {
            QString checked = folder;
            checked.remove(QChar(0));
            checked.replace(QRegularExpression(QStringLiteral(" {2,}")), QStringLiteral(" "));
            if (IsItunes(checked)) {
                found = true;
                break;
            }
        }
    }
    if (!found) {
        gITunesLibraryCopy.clear();
        return {};
    }
    gITunesMusicFolder.clear();
    // GetITunesMusicFolder starts a search itself when no copy is known. The copy is already set
    // at this point, so the two functions do not call each other endlessly; this call must stay
    // after the search above.
    gITunesMusicFolder = GetITunesMusicFolder();
    // A music folder recorded by the library may not exist here, for example when the library came
    // from another machine, so such a path is not kept.
    if (!gITunesMusicFolder.isEmpty() && !folderExists(gITunesMusicFolder))
        gITunesMusicFolder.clear();
    storeSetting(settings::kITunesLibraryCopy, gITunesLibraryCopy);
    storeSetting(settings::kITunesCopyPath, gITunesMusicFolder);
    return gITunesLibraryCopy;
}

// Goes by the library, not the program: a known copy is enough, and otherwise a full search runs
// with its effects on the globals and the settings.
bool IsItunesInstalled() {
    if (!gITunesLibraryCopy.isEmpty()) return true;
    return !Find_iTunesXML().isEmpty();
}

QString GetiTunesVer() {
    // "0" means that no library was found. An empty string means that one was found but could not
    // be read or names no version.
    if (!IsItunesInstalled()) return QStringLiteral("0");
    QString error;
    const auto header = ParseLibraryCopy(&error, true);
    return header ? header->applicationVersion : QString();
}

// Reads the copy afresh on each call and returns the folder without checking that it exists;
// Find_iTunesXML makes that check before storing it.
QString GetITunesMusicFolder() {
    if (gITunesLibraryCopy.trimmed().isEmpty()) Find_iTunesXML();
    if (gITunesLibraryCopy.trimmed().isEmpty()) return {};
    QString error;
    const auto header = ParseLibraryCopy(&error, true);
    if (!header || header->musicFolder.trimmed().isEmpty()) return {};
    QString folder = DecodeLocation(header->musicFolder);
    // A colon marks a path with a drive letter, which gets its closing backslash: "D:\Music"
    // becomes "D:\Music\".
    if (folder.contains(QLatin1Char(':')) && !folder.endsWith(QLatin1Char('\\')))
        folder += QLatin1Char('\\');
    return folder;
}

}  // namespace modFindiTunesXML
