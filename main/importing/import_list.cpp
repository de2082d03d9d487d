#include "main/importing/import_list.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>

#include "audio-info/clsAudioFile.h"
#include "audio-info/clsInputDLLWrapper.h"
#include "audio-info/mdlID3.h"
#include "audio-info/vbnumber.h"
#include "common/name_helpers.h"
#include "platform/fs/fs.h"
#include "platform/media/codec.h"

namespace importing {

namespace {

const QStringList kExtensions = {".m4v", ".m4p", ".wav", ".mp3", ".mp4",
                                 ".m4a", ".m4b", ".aac", ".mov"};

bool endsWithAny(const QString& path, const QStringList& ends) {
    for (const QString& e : ends)
        if (path.endsWith(e, Qt::CaseInsensitive)) return true;
    return false;
}

bool is(const QString& a, const char* b) {
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

long long roundHalfEven(double v) {
    return static_cast<long long>(std::nearbyint(v));
}

QString fileNamePart(const QString& path) {
    const int slash = path.lastIndexOf(QLatin1Char('\\'));
    return slash < 0 ? QString() : path.mid(slash + 1);
}

}  // namespace

QStringList ImportListRow::cells() const {
    QStringList c(cCellCount, QString());
    c[cTitle] = title;
    c[cArtist] = artist;
    c[cAlbum] = album;
    c[cGenre] = genre;
    c[cTrack] = track;
    c[cBitrate] = bitrate;
    c[cLength] = length;
    c[cSizeText] = sizeText;
    c[cPath] = path;
    c[cSeconds] = seconds;
    c[cBytes] = QString::number(bytes);
    c[cYear] = year;
    return c;
}

ImportListRow ImportListRow::fromCells(const QStringList& cells) {
    const auto cell = [&](Cell c) { return c < cells.size() ? cells[c] : QString(); };
    ImportListRow row;
    row.title = cell(cTitle);
    row.artist = cell(cArtist);
    row.album = cell(cAlbum);
    row.genre = cell(cGenre);
    row.track = cell(cTrack);
    row.bitrate = cell(cBitrate);
    row.length = cell(cLength);
    row.sizeText = cell(cSizeText);
    row.path = cell(cPath);
    row.seconds = cell(cSeconds);
    row.bytes = cell(cBytes).toLongLong();
    row.year = cell(cYear);
    return row;
}

const QStringList& ImportColumnCaptions() {
    static const QStringList captions = {"Title",     "Artist",      "Album",       "Genre",
                                         "Track Nbr", "Bit rate",    "Length",      "File size",
                                         "File name", "Song length", "File length", "Year"};
    return captions;
}

QString KindWord(const QString& path) {
    if (endsWithAny(path, {".wav", ".mp3", ".mp4", ".m4a", ".m4b", ".aac"})) return "Audio";
    return "Video";
}

FileTypeVerdict ImportFileType(const QString& path) {
    const QString name = path.trimmed();
    if (endsWithAny(name, kExtensions)) return FileTypeVerdict::Taken;
    // A name whose end looks like sound or film is one the user expects on the list: it is
    // named, so that no such file is left out without a word.
    const QString end = name.right(4);
    for (const char* looks : {".m4a", ".wav", ".mp", ".aac", ".m4v"})
        if (end.contains(QLatin1String(looks), Qt::CaseInsensitive)) return FileTypeVerdict::Named;
    return FileTypeVerdict::Passed;
}

bool IsImportableName(const QString& path) {
    return ImportFileType(path) == FileTypeVerdict::Taken;
}

QString CutAtNul(const QString& text) {
    const int nul = text.indexOf(QChar(0));
    return nul > 0 ? text.left(nul) : text;
}

namespace {

// The track number the control gives, when it is a whole one the row's field holds.
std::optional<qint64> WholeTrack(const audioinfo::TagControlReading& tags) {
    const auto track = toNumber(tags.track);
    return track ? roundToWhole(*track, -32768, 32767) : std::nullopt;
}

// Tagwell reads an MP3's fields with the very reader the control uses: the record's track of
// an MP3 follows from the track text the control gives, whatever that text is.
bool TagwellReadsAsTheControl(const QString& path) {
    return path.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive);
}

// Whether the tag control's reading gives every value of the record: then the record's own
// reading through Tagwell would be written over whole, and the file need not be read again.
bool ControlGivesEverything(const audioinfo::TagControlReading& tags, const QString& path) {
    if (tags.format == 0) return false;
    if (tags.bitrate < -32768 || tags.bitrate > 32767) return false;
    if (audioinfo::FileSizeWasCut(tags.fileSize)) return false;
    if (!roundToWhole(static_cast<double>(tags.duration), 0, INT32_MAX)) return false;
    return WholeTrack(tags) || TagwellReadsAsTheControl(path);
}

}  // namespace

void TakeTagControlValues(const audioinfo::TagControlReading& tags, clsAudioFile& a) {
    if (tags.format == 0) return;
    // Each value the control gives replaces the record's, empty texts too; a number that
    // does not fit the row's field, or a track such as "3/12", keeps the record's.
    a.title = tags.title;
    a.album = tags.album;
    a.artist = tags.artist;
    if (tags.bitrate >= -32768 && tags.bitrate <= 32767) a.bitrate = tags.bitrate;
    a.comment = tags.comment;
    // The control counts bytes in 32 bits; the record's own count of a bigger file stays.
    if (!audioinfo::FileSizeWasCut(tags.fileSize)) a.filesize = tags.fileSize;
    a.genre = tags.genre;
    if (const auto whole = roundToWhole(static_cast<double>(tags.duration), 0, INT32_MAX))
        a.Length = static_cast<qint32>(*whole);
    if (const auto track = toNumber(tags.track))
        if (const auto whole = roundToWhole(*track, -32768, 32767))
            a.Track = static_cast<qint32>(*whole);
    a.tYear = tags.year;
    if (a.tYear.isEmpty()) a.tYear = QStringLiteral("0");
}

qint32 PlayerLengthSeconds(const QString& path) {
    // As the player loads a file: it must open and give sound, then its length counts.
    const auto native = platform::fs::toNative(path.toStdString());
    if (!native) return 0;
    platform::media::Decoder decoder;
    if (decoder.open(native->string()) != 0) return 0;
    platform::media::Samples first;
    if (decoder.read(first, 1) <= 0) return 0;
    const std::int64_t ms = decoder.durationMs();
    if (ms <= 0) return 0;
    const auto whole = roundToWhole(static_cast<double>(ms) / 1000.0, 0, INT32_MAX);
    return whole ? static_cast<qint32>(*whole) : 0;
}

bool ReadImportRow(const QString& rawPath, ImportListRow& row, QString& errorLine,
                   const QString& recordingLength) {
    const QString path = rawPath.trimmed();
    errorLine.clear();
    if (!IsImportableName(path)) {
        if (!path.isEmpty()) errorLine = path + " not supported file type\r\n";
        return false;
    }
    const auto native = platform::fs::toNative(path.toStdString());
    const QString nativePath = native ? QString::fromStdString(native->string()) : QString();
    if (!native || !QFileInfo(nativePath).isFile()) {
        errorLine = path + " could not be read\r\n";
        return false;
    }
    // The tag control reads the file first; Tagwell reads it only for a value the control
    // leaves to it, so a tagged file is read once. The control is handed the file found
    // above, so that it does not look for the file again.
    const audioinfo::TagControlReading tags = audioinfo::AnalyseWithTagControl(nativePath);
    clsAudioFile a;
    if (ControlGivesEverything(tags, path)) {
        // The track the record's reading would give, when the control gives no number.
        if (!WholeTrack(tags))
            a.Track = clsAudioFile::TrackOf(clsInputDLLWrapper::TrackNumberOf(tags.track));
    } else {
        a.LoadInfo(path);
    }
    TakeTagControlValues(tags, a);
    const QString kind = KindWord(path);
    row = ImportListRow();

    QString title = CutAtNul(a.title).trimmed();
    // The record names an untagged file by its file name; that is no title of its own.
    if (title.compare(fileNamePart(path), Qt::CaseInsensitive) == 0) title.clear();
    QString album = CutAtNul(a.album);
    QString artist = CutAtNul(a.artist);
    QString genre = CutAtNul(a.genre);
    QString year = CutAtNul(a.tYear);
    if (title.isEmpty() || is(title, "Title") || is(title, "unknown")) {
        // The file's name without its audio extension; the extension is only taken off
        // the end, so "my.mp3.files" style folders and names keep their text.
        title = fileNamePart(path);
        for (const char* e : {".m4v", ".m4p", ".mp3", ".mp4", ".m4a", ".m4b", ".mov", ".wav"})
            if (title.endsWith(QLatin1String(e), Qt::CaseInsensitive)) title.chop(4);
        if (is(album, "Audio")) album = "Album";
        if (is(artist, "Audio")) artist = "Artist";
        row.state = "no tags: title from the file name";
    }
    album = album.trimmed();
    if (album.isEmpty() || is(album, "Title")) album = kind;
    artist = artist.trimmed();
    genre = genre.trimmed();
    if (genre.isEmpty()) genre = "Other";
    if (artist.isEmpty() || is(artist, "Title")) artist = kind;
    if (genre.contains(QLatin1Char(')')))
        genre = genre.mid(genre.lastIndexOf(QLatin1Char(')')) + 1);
    if (is(album, "Album")) album = kind;
    if (is(artist, "Artist")) artist = kind;
    if (is(genre, "Genre")) genre = "Other";
    if (is(year, "Year")) year = "2007";
    if (is(album, "Audio")) album = "Album";
    if (is(artist, "Audio")) artist = "Artist";
    if (is(genre, "Audio")) genre = "Other";
    if (is(year, "Audio")) year = "2007";
    if (year.isEmpty()) year = "0";
    if (a.Length == 0) a.Length = PlayerLengthSeconds(path);
    if (a.Length == 0) row.state = "not readable as audio";

    row.title = title;
    row.artist = artist;
    row.album = album;
    row.genre = genre;
    row.track = QStringLiteral("%1").arg(a.Track, 2, 10, QLatin1Char('0'));
    row.bitrate = QString::number(a.bitrate);
    row.length = recordingLength.trimmed().isEmpty()
                     ? ModMainCode::SecondsToMinSec(static_cast<qint16>(a.Length % 32768))
                     : recordingLength.trimmed();
    row.sizeText = FormatByteSize(a.filesize);
    row.path = path;  // letter case kept: Linux file systems tell case apart
    row.seconds = QString::number(a.Length);
    row.bytes = a.filesize;
    row.year = year;
    row.smallIcon = ModMainCode::FileTypeCode(path, QString());
    return true;
}

ImportRowReader::ImportRowReader(QStringList files, int threads)
    : files_(std::move(files)), read_(static_cast<size_t>(files_.size())) {
    // The window's own thread adds the rows meanwhile: more readers than two would take
    // its turn from it on a small machine.
    if (threads <= 0) threads = std::clamp(QThread::idealThreadCount(), 1, 2);
    threads = std::min<int>(threads, static_cast<int>(std::max<qsizetype>(files_.size(), 1)));
    threads_.emplace(static_cast<size_t>(threads), [this](size_t) { work(); });
}

ImportRowReader::~ImportRowReader() {
    stop();
    threads_->join();
}

void ImportRowReader::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    ready_.notify_all();
}

void ImportRowReader::work() {
    for (;;) {
        int i;
        {
            // Files are begun under the lock, so that a taker knows which ones will come.
            std::lock_guard lock(mutex_);
            if (stopped_ || next_ >= files_.size()) return;
            i = next_++;
        }
        Read r;
        try {
            r.ok = ReadImportRow(files_[i], r.row, r.errorLine);
        } catch (const std::exception&) {
            // A file the readers choke on is told as unreadable; the rest are listed.
            r = Read{};
            r.errorLine = files_[i].trimmed() + " could not be read\r\n";
        }
        std::lock_guard lock(mutex_);
        read_[static_cast<size_t>(i)] = std::move(r);
        ready_.notify_all();
    }
}

std::optional<ImportRowReader::Read> ImportRowReader::take(int index, int waitMs) {
    if (index < 0 || index >= files_.size()) return std::nullopt;
    std::unique_lock lock(mutex_);
    std::optional<Read>& slot = read_[static_cast<size_t>(index)];
    ready_.wait_for(lock, std::chrono::milliseconds(std::max(waitMs, 0)),
                    [&] { return slot.has_value() || (stopped_ && index >= next_); });
    std::optional<Read> out = std::move(slot);
    slot.reset();
    return out;
}

QStringList CollectAudioFiles(const QString& folder, bool recurse, const ScanHooks& hooks) {
    namespace fs = std::filesystem;
    QStringList songs;
    const auto root = platform::fs::toNative(folder.toStdString());
    if (!root) return songs;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(*root, ec)) && !fs::is_directory(*root, ec))
        return songs;
    QString base = folder;
    while (base.endsWith(QLatin1Char('\\'))) base.chop(1);

    std::function<void(const fs::path&, const QString&)> walk = [&](const fs::path& dir,
                                                                    const QString& win) {
        if (hooks.cancelled && hooks.cancelled()) return;
        if (hooks.folderVisited) hooks.folderVisited(win);
        std::vector<std::pair<std::string, bool>> entries;  // name, is a real folder
        for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            // A link is never followed: a link to a parent would loop, and one to
            // elsewhere would leave the folder the user chose.
            const auto st = it->symlink_status(ec);
            if (ec) {
                ec.clear();
                continue;
            }
            if (fs::is_symlink(st)) continue;
            entries.emplace_back(it->path().filename().string(), fs::is_directory(st));
        }
        ec.clear();
        std::sort(entries.begin(), entries.end());
        if (recurse)
            for (const auto& [name, isDir] : entries) {
                if (!isDir) continue;
                if (hooks.cancelled && hooks.cancelled()) return;
                walk(dir / name, win + QLatin1Char('\\') + QString::fromStdString(name));
            }
        for (const auto& [name, isDir] : entries) {
            if (isDir) continue;
            const QString n = QString::fromStdString(name);
            // A file named is read like one taken, and its reading says why it is refused.
            if (ImportFileType(n) != FileTypeVerdict::Passed) songs << win + QLatin1Char('\\') + n;
        }
    };
    walk(*root, base);
    return songs;
}

int EstimatePercent(qint64 listedBytes, qint64 totalBytes, qint64 availableBytes) {
    const qint64 d = availableBytes - listedBytes;
    if (d <= 0 || totalBytes <= 0) return 100;
    const long long v =
        100 - roundHalfEven(100.0 * static_cast<double>(d) / static_cast<double>(totalBytes));
    return static_cast<int>(std::clamp<long long>(v, 0, 100));
}

int EstimateColour(int percent) {
    return percent > 90 ? 255 : 0xFF8080;
}

QString YearDigits(const QString& year) {
    const QString t = year.trimmed();
    qsizetype n = 0;
    while (n < t.size() && n < 5 && t.at(n) >= QLatin1Char('0') && t.at(n) <= QLatin1Char('9')) ++n;
    return n ? t.left(n) : QStringLiteral("0");
}

QString NormaliseGenre(const QString& genreIn) {
    QString genre = genreIn;
    bool numeric = false;
    genre.trimmed().toDouble(&numeric);
    if ((genre.contains(QLatin1Char('(')) && genre.contains(QLatin1Char(')'))) || numeric) {
        QString rest = genre;
        rest.remove(QLatin1Char('(')).remove(QLatin1Char(')'));
        bool ok = false;
        const double v = rest.trimmed().toDouble(&ok);
        // A genre such as "Rock (Live)" is a name, not a number: it is kept.
        if (ok) {
            const long long n = roundHalfEven(v);
            genre = (n >= 0 && n <= 125) ? mdlID3::GenreName(n) : QStringLiteral("Other");
        }
    }
    if (genre.trimmed().isEmpty() || is(genre.trimmed(), "unknown")) return "Other";
    return genre;
}

QString QuotedValueText(const QString& value) {
    QString v = value;
    v.replace(QLatin1Char('"'), QLatin1Char('\''));
    v.replace(QLatin1String("\r\n"), QLatin1String(" "));
    v.replace(QLatin1Char('\r'), QLatin1Char(' '));
    v.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return v;
}

QString AddSongCommandLine(const AddSongRequest& r, const QString& hhmm) {
    return "addsong.exe -m=" + r.ipodRoot.left(2) + AddSongArguments(r, hhmm);
}

QString AddSongArguments(const AddSongRequest& r, const QString& hhmm) {
    auto q = [](const QString& v) {
        return QLatin1Char('"') + QuotedValueText(v) + QLatin1Char('"');
    };
    QString line = r.allowDuplicates ? " --duplicate " : " ";
    if (!r.playlist.isEmpty()) line += " --playlist=" + q(r.playlist);
    if (r.podcast) line += " --playlist-is-podcast ";
    QString title = r.title;
    if (title.trimmed().isEmpty() || is(title.trimmed(), "unknown")) {
        if (r.file.mid(1, 2) == ":\\") {
            title = r.file.mid(3);
            if (title.endsWith(".wav", Qt::CaseInsensitive)) title.chop(4);
        } else {
            title = "Song " + hhmm;
        }
    }
    line += " --set-title=" + q(title);
    if (!r.artist.trimmed().isEmpty()) line += " --set-artist=" + q(r.artist);
    if (!r.album.trimmed().isEmpty()) line += " --set-album=" + q(r.album.trimmed());
    line += " --set-genre=" + q(NormaliseGenre(r.genre));
    if (!r.year.isEmpty()) line += " --set-year=" + q(YearDigits(r.year));
    line += " " + q(r.file);
    return line;
}

QString FormatByteSize(qint64 bytes) {
    const double b = static_cast<double>(bytes);
    if (bytes >= 1024LL * 1024 * 1024)
        return QString::number(b / (1024.0 * 1024 * 1024), 'f', 2) + " GB";
    if (bytes >= 1024LL * 1024) return QString::number(b / (1024.0 * 1024), 'f', 2) + " MB";
    if (bytes >= 1024) return QString::number(b / 1024.0, 'f', 2) + " KB";
    return QString::number(bytes) + " Bytes";
}

}  // namespace importing
