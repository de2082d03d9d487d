// The reader: the work file, or the lines a read of the iPod made, into the model, on
// every core.
#include "main/database/db_read.h"

#include <sys/mman.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QPointer>
#include <QSaveFile>
#include <QSet>
#include <QStringTokenizer>
#include <QTemporaryFile>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "common/date_format.h"
#include "common/extraction.h"
#include "common/paths.h"
#include "common/rating.h"
#include "common/settings_keys.h"
#include "common/whole_file.h"
#include "main/database/db_events.h"
#include "main/database/db_folder_index.h"
#include "main/database/db_internal.h"
#include "main/database/db_merge.h"
#include "main/database/db_progress.h"
#include "main/database/db_reread.h"
#include "main/database/ipod_read.h"
#include "main/database/song_line_read.h"
#include "main/database/write_back_job.h"
#include "outside/ipoddb/database_stamp.h"
#include "outside/ipoddb/edit_list.h"
#include "outside/ipoddb/work_file.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/memory/heap.h"
#include "platform/memory/present_memory.h"
#include "platform/process/process.h"
#include "platform/process/thread_parts.h"
#include "platform/process/worker_thread.h"
#include "platform/registry/settings_store.h"
#include "platform/ui/dialogs/dialogs.h"

namespace modDB {

using namespace detail;

namespace {

// The number a song id stands for when it is written exactly as the number would be.
std::optional<qint64> canonicalNumber(QStringView id) {
    const qsizetype sign = id.startsWith(QLatin1Char('-')) ? 1 : 0;
    const qsizetype digits = id.size() - sign;
    if (digits < 1 || digits > 19) return std::nullopt;
    for (qsizetype i = sign; i < id.size(); ++i)
        if (id[i] < QLatin1Char('0') || id[i] > QLatin1Char('9')) return std::nullopt;
    if (id[sign] == QLatin1Char('0') && (digits > 1 || sign)) return std::nullopt;
    bool ok = false;
    const qint64 v = id.toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

// A work file the reader can trust: its head, its root element and its closing line are
// all there, and no song line was cut. Anything else would load a partial database that
// the next write would then put on the iPod.
bool looksWhole(const std::vector<QByteArrayView>& lines) {
    qsizetype first = 0, last = static_cast<qsizetype>(lines.size()) - 1;
    while (first <= last && trimBlanks(lines[first]).isEmpty()) ++first;
    while (last >= first && trimBlanks(lines[last]).isEmpty()) --last;
    if (first > last) return false;
    QByteArrayView head = trimBlanks(lines[first]);
    if (!head.startsWith("<?xml") && head != "<gnuPod>") return false;
    if (trimBlanks(lines[last]) != "</gnuPod>") return false;
    bool root = false;
    for (qsizetype i = first; i < last; ++i) {
        QByteArrayView t = trimBlanks(lines[i]);
        if (t == "<gnuPod>") root = true;
        if (t.startsWith("<file ") && !t.endsWith("/>")) return false;
    }
    return root;
}

// Blanks around every CR (and CR LF) dropped and the pieces glued, so a file with CR LF
// ends becomes one line, as the reader has always seen such a file.
QByteArray glueCrLines(QByteArray bytes) {
    bytes.replace("\r\n", "\r");
    QByteArray glued;
    glued.reserve(bytes.size());
    qsizetype from = 0;
    while (from <= bytes.size()) {
        qsizetype cr = bytes.indexOf('\r', from);
        if (cr < 0) cr = bytes.size();
        glued += trimBlanks(QByteArrayView(bytes).sliced(from, cr - from));
        from = cr + 1;
    }
    return glued;
}

// Nothing but line ends and blanks.
bool onlyLineEnds(QByteArrayView tail) {
    for (char c : tail)
        if (c != '\r' && c != '\n' && c != ' ') return false;
    return true;
}

// The file's bytes as the reader sees them (glueCrLines). The common file, without CRs, is
// used where it lies: mapped through `f`, which must stay open while the bytes are in use.
QByteArray readWorkFileBytes(const QString& path, QFile& f) {
    auto native = platform::fs::toNative(path.toStdString());
    if (!native) return {};
    f.setFileName(QString::fromStdString(native->string()));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const qint64 size = f.size();
    if (size > 0) {
        if (uchar* mapped = f.map(0, size)) {
#ifdef MADV_POPULATE_READ
            // Every page is read anyway: one call maps them all instead of one trap per page.
            ::madvise(mapped, static_cast<size_t>(size), MADV_POPULATE_READ);
#endif
            const auto* data = reinterpret_cast<const char*>(mapped);
            const QByteArrayView all(data, static_cast<qsizetype>(size));
            const qsizetype cr = all.indexOf('\r');
            if (cr < 0) return QByteArray::fromRawData(data, all.size());
            // The CR LF that ends every file this program writes is the file's only CR: the
            // text before it reads as the glued whole would, without a copy of it.
            if (onlyLineEnds(all.sliced(cr))) return QByteArray::fromRawData(data, cr);
            QByteArray copy(data, static_cast<qsizetype>(size));
            f.unmap(mapped);
            return glueCrLines(std::move(copy));
        }
    }
    QByteArray bytes = f.readAll();
    const qsizetype cr = bytes.indexOf('\r');
    if (cr < 0) return bytes;
    if (onlyLineEnds(QByteArrayView(bytes).sliced(cr))) return bytes.first(cr);
    return glueCrLines(std::move(bytes));
}

}  // namespace

// ----------------------------------------------------------------------- reading

namespace {

// `v` holding `n` values, each `value`, its room made present first: a large iPod's arrays of
// every song run to tens of megabytes, and a trap at each page's first touch cost more than
// the values.
template <class T>
void assignPresent(std::vector<T>& v, size_t n, const T& value = T()) {
    platform::memory::reservePresent(v, n);
    v.assign(n, value);
}

// What each song's own values say beyond the song, worked out on all cores beside it for
// the passes in file order.
struct SongExtras {
    std::vector<qint64> seeds;
    std::vector<QString> lowerPaths;  // drive and FileName, in lower case
    std::vector<char> fileThere;
    std::vector<std::optional<qint64>> numericIds;
    std::vector<std::uint8_t> smartLists;  // bit n: built-in smart playlist n
    std::vector<char> yearUnreadable;
    // The path list's text of each run of songs, made with them, joined in file order.
    std::vector<QString> pathPieces;

    void assign(size_t songs, size_t pieces) {
        assignPresent(seeds, songs + 1, std::numeric_limits<qint64>::min());
        assignPresent(lowerPaths, songs + 1);
        assignPresent(fileThere, songs + 1);
        assignPresent(numericIds, songs + 1);
        assignPresent(smartLists, songs + 1);
        assignPresent(yearUnreadable, songs + 1);
        pathPieces.assign(pieces, QString());
    }
    // What one thread noting songs keeps from song to song.
    struct Noting {
        FolderIndex::Seen folders;
        // The last song's description and whether it tells a video: the songs of an album
        // stand together, and nearly always share it.
        QString fdesc;
        bool videoDescription = false;
    };
    // Song `i` (from 1), read; `movieFlag` is its line's, which the song does not keep.
    // `yearUnreadable`: the song's line holds a year that is no number.
    void note(size_t i, const clsDbSong& song, bool yearUnreadable, const QString& movieFlag,
              const QString& drive, FolderIndex& folders, QString& paths, Noting& noting);
};

// One read of the work file: what its steps hand on to each other.
struct ReadRun : SongExtras {
    ReadRun(SongDatabase& database, bool showWindow)
        : db(database),
          proc(QStringLiteral("Mellowin.modDB.ParseDB"), platform::errors::Procedure::Mode::Report,
               QString(), QString()),
          progress(database.program(), showWindow, QStringLiteral("Building playlists")) {}

    QString text(QByteArrayView v) const { return lineText(utf8, v); }

    SongDatabase& db;

    // True about once per progress interval.
    bool progressDue() {
        if (progressed.isValid() && progressed.elapsed() < db.program().progressInterval.count())
            return false;
        progressed.start();
        return true;
    }

    platform::errors::Procedure proc;
    Progress progress;
    QElapsedTimer progressed;
    QFile file;  // holds the mapping that `bytes` may lie in
    QByteArray bytes;
    bool mapped = false;  // `bytes` lie in the file's mapping
    std::vector<QByteArrayView> lines;
    // Where the songs made from records stand among the lines: they are not in `lines`.
    size_t firstSongLine = 0;
    bool utf8 = true;
    // The playlist part's lines, blanks around them dropped (blank lines left out).
    std::vector<QByteArrayView> playlistLines;
    std::vector<QByteArrayView> songLines;
    int numberFailures = 0;
    // Song ids are numbers as the converter writes them; other ids are kept apart.
    std::unordered_map<qint64, qint32> positionOfNumericId;
    // The same for the small ids most files carry (1 to a few times the song count),
    // looked up by index: playlists name half a million members in a large file.
    std::vector<qint32> positionOfSmallId;
    std::unordered_map<QString, qint32> positionOfId;
    qint32 songCount = 0;
    // The iPod's folders, listed once for every song's look-up; the music folders are listed
    // ahead on a thread of their own while this one splits the file into lines.
    std::unique_ptr<FolderIndex> folders;
    // Declared after `folders`: it ends before they go.
    std::unique_ptr<platform::process::ThreadParts> listingAhead;
    // Lines read from the iPod's database in this process, not from the work file: the part
    // each song's line lies in, and how many songs of each part are still to be read.
    IPodRead* fromIPod = nullptr;
    std::vector<std::uint32_t> songPart;
    std::unique_ptr<std::atomic<size_t>[]> songsLeftInPart;
};

// The iPod's music folders listed on a thread of their own while the songs are read: the
// first songs would otherwise wait for the listing.
std::unique_ptr<platform::process::ThreadParts> listMusicFoldersAhead(FolderIndex& folders) {
    return std::make_unique<platform::process::ThreadParts>(1, [&folders](std::size_t) {
        try {
            folders.listFoldersBelow(QStringLiteral("ipod_control\\music"));
        } catch (const std::exception&) {
            // A folder not listed ahead is listed by the first song that asks for it.
        }
    });
}

void startListingFolders(ReadRun& run) {
    SongDatabase& db = run.db;
    run.folders = std::make_unique<FolderIndex>(
        platform::fs::toNative((db.identity().root.left(2) + QLatin1Char('\\')).toStdString()));
    run.listingAhead = listMusicFoldersAhead(*run.folders);
}

// The file's lines, or false when it cannot be trusted (looksWhole).
bool splitLines(ReadRun& run, const QString& path) {
    run.bytes = readWorkFileBytes(path, run.file);
    run.mapped = run.file.isOpen() && !run.bytes.isEmpty() && !run.bytes.data_ptr().isMutable();
    QByteArrayView all = trimBlanks(run.bytes);
    // Counted first: a list grown line by line would copy itself a score of times.
    size_t count = 1;
    for (const char *p = all.data(), *end = p + all.size();
         (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))); ++p)
        ++count;
    run.lines.reserve(count);
    qsizetype from = 0;
    while (!all.isEmpty() && from <= all.size()) {
        qsizetype nl = all.indexOf('\n', from);
        if (nl < 0) nl = all.size();
        run.lines.push_back(all.sliced(from, nl - from));
        from = nl + 1;
    }
    if (run.lines.empty() || !looksWhole(run.lines)) return false;
    run.utf8 = platform::fs::isValidUtf8(
        std::string_view(run.bytes.constData(), static_cast<size_t>(run.bytes.size())));
    return true;
}

// The lines of the text the iPod's database was read into, where they lie, or false when
// they cannot be trusted (looksWhole).
bool splitParts(ReadRun& run, IPodRead& read, bool songsMade) {
    if (songsMade) {
        // The songs are made: the lines around them, the head and the playlists, are enough.
        const std::vector<std::string>& parts = read.parts();
        for (size_t k : {size_t(0), parts.size() - 1}) {
            if (k > 0) run.firstSongLine = run.lines.size();
            const std::string_view text = parts[k];
            size_t from = 0;
            while (from < text.size()) {
                size_t nl = text.find('\n', from);
                if (nl == std::string_view::npos) nl = text.size();
                run.lines.emplace_back(text.data() + from, static_cast<qsizetype>(nl - from));
                from = nl + 1;
            }
        }
        while (!run.lines.empty() && trimBlanks(run.lines.back()).isEmpty()) run.lines.pop_back();
        if (parts.size() < 3 || run.lines.empty() || !looksWhole(run.lines)) return false;
        run.utf8 = platform::fs::isValidUtf8(parts.back());
        run.fromIPod = &read;
        return true;
    }
    size_t count = 0;
    for (const auto& part : read.lines()) count += part.size();
    run.lines.reserve(count);
    for (const auto& part : read.lines())
        for (std::string_view line : part)
            run.lines.emplace_back(line.data(), static_cast<qsizetype>(line.size()));
    while (!run.lines.empty() && trimBlanks(run.lines.back()).isEmpty()) run.lines.pop_back();
    if (run.lines.empty() || !looksWhole(run.lines)) return false;
    run.utf8 = read.utf8();
    run.fromIPod = &read;
    return true;
}

// The part of the iPod's read that each song line lies in.
void notePartsOfSongs(ReadRun& run) {
    if (!run.fromIPod) return;
    const std::vector<std::string>& parts = run.fromIPod->parts();
    run.songPart.resize(run.songLines.size());
    run.songsLeftInPart = std::make_unique<std::atomic<size_t>[]>(parts.size());
    size_t part = 0;
    for (size_t i = 0; i < run.songLines.size(); ++i) {
        const char* at = run.songLines[i].data();
        while (part < parts.size() &&
               !(at >= parts[part].data() && at < parts[part].data() + parts[part].size()))
            ++part;
        if (part == parts.size()) part = 0;  // never: each line lies in a part
        run.songPart[i] = static_cast<std::uint32_t>(part);
        run.songsLeftInPart[part].fetch_add(1, std::memory_order_relaxed);
    }
}

// The end of the songs part, searched backwards, the first line never looked at; the
// playlist part is that line and every line after it.
void takePlaylistPart(ReadRun& run) {
    size_t playlistStart = 0;
    for (size_t i = run.lines.size() - 1; i >= 1; --i) {
        if (trimBlanks(run.lines[i].first(std::min<qsizetype>(8, run.lines[i].size()))) ==
            "</files") {
            playlistStart = i;
            break;
        }
    }
    // Kept as bytes: the part can hold half a million lines, and most are member lines
    // that are read without ever becoming text.
    run.playlistLines.reserve(run.lines.size() - playlistStart);
    for (size_t i = playlistStart; i < run.lines.size(); ++i) {
        if (trimBlanks(run.lines[i]).isEmpty()) continue;
        run.playlistLines.push_back(trimSpace(run.lines[i]));
    }
}

void collectSongLines(ReadRun& run) {
    // The splash counts the lines at most every tenth line and at most once per progress
    // interval: painting it for every tenth of 80,000 lines took longer than the reading.
    QElapsedTimer shown;
    for (size_t lineNo = 0; lineNo < run.lines.size(); ++lineNo) {
        QByteArrayView trimmedLine = trimBlanks(run.lines[lineNo]);
        if (trimmedLine.startsWith("<file ")) run.songLines.push_back(trimmedLine);
        if (lineNo % 10 == 0 && splashShowsLoad(run.db) &&
            (!shown.isValid() || shown.elapsed() >= run.db.program().progressInterval.count())) {
            shown.start();
            splash(run.db, QStringLiteral("Verify tracks: ") + QString::number(lineNo));
        }
        if (run.lines[lineNo] == "</files>") break;
    }
}

}  // namespace

namespace {

// `drive` and `path` joined in lower case. Paths are nearly always ASCII, whose lower case
// needs no look-up in Unicode's tables: every song's path is lowered at every read.
QString lowerPath(const QString& drive, const QString& path) {
    if (drive.isEmpty() && path.isEmpty()) return (drive + path).toLower();
    QString lower(drive.size() + path.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(lower.data());
    for (const QString* part : {&drive, &path}) {
        for (const QChar c : *part) {
            const char16_t u = c.unicode();
            if (u >= 0x80) return (drive + path).toLower();
            *out++ = u >= 'A' && u <= 'Z' ? static_cast<char16_t>(u - 'A' + 'a') : u;
        }
    }
    return lower;
}

void SongExtras::note(size_t i, const clsDbSong& song, bool yearUnreadable,
                      const QString& movieFlag, const QString& drive, FolderIndex& folders,
                      QString& paths, Noting& noting) {
    paths += drive;
    paths += song.FileName;
    paths += QLatin1Char('#');
    QString& lower = lowerPaths[i];
    lower = lowerPath(drive, song.FileName);
    fileThere[i] = !song.FileName.isEmpty() &&
                   folders.exists(QStringView(lower).sliced(drive.size()), &noting.folders);
    numericIds[i] = canonicalNumber(song.ID);
    if (song.fdesc != noting.fdesc) {
        noting.fdesc = song.fdesc;
        noting.videoDescription = describesVideo(song.fdesc);
    }
    this->yearUnreadable[i] = yearUnreadable ? 1 : 0;
    smartLists[i] = smartListsOf(song, movieFlag, noting.videoDescription);
}

// A disk that is gone holds none of the files: every song would count as lost and leave
// "All songs" and its playlists, the grid emptied behind the message that the iPod is
// gone. Asked once the folders were listed: an iPod there now was there while they were.
void keepSongsOfAnIPodGone(ReadRun& run) {
    SongDatabase& db = run.db;
    const size_t n = model(db).songs.size() - 1;
    if (n > 0 && !ModMainCode::IPodPresent(db.identity().root))
        for (size_t i = 1; i <= n; ++i) run.fileThere[i] = !model(db).songs[i].FileName.isEmpty();
}

// The mapped pages that hold only song lines [from, to), which are read: each song now holds
// its own line, and the file's pages need not stay beside them. A page read again comes back
// from the file.
void dropLines(const ReadRun& run, size_t from, size_t to) {
    if (!run.mapped || from >= to) return;
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(run.songLines[from].data());
    const auto end = reinterpret_cast<std::uintptr_t>(run.songLines[to - 1].data() +
                                                      run.songLines[to - 1].size());
    const std::uintptr_t begin = (first + page - 1) / page * page, stop = end / page * page;
    if (stop > begin) ::madvise(reinterpret_cast<void*>(begin), stop - begin, MADV_DONTNEED);
}

// Songs [from, to) are read: a part none of whose songs is left goes once it is written.
void songsRead(ReadRun& run, size_t from, size_t to) {
    if (!run.fromIPod) return dropLines(run, from, to);
    while (from < to) {
        const std::uint32_t part = run.songPart[from];
        size_t n = 0;
        while (from < to && run.songPart[from] == part) ++from, ++n;
        if (run.songsLeftInPart[part].fetch_sub(n, std::memory_order_acq_rel) == n)
            run.fromIPod->release(part);
    }
}

// The songs from their lines, on all cores. The bar's first half follows this step.
void readSongs(ReadRun& run) {
    SongDatabase& db = run.db;
    const size_t n = run.songLines.size();
    platform::memory::reservePresent(model(db).songs, n + 1);
    model(db).songs.resize(n + 1);
    run.assign(n, n / kChunk + 1);
    const QString drive = db.identity().root.left(2);
    FolderIndex& folders = *run.folders;
    std::atomic<int> failures{0};
    const Numbers numbers;
    onAllCores(
        n,
        [&](Ranges& ranges, std::atomic<size_t>& done) {
            ValuePool pool;
            AttrValues a;
            QString decoded, line;
            SongExtras::Noting noting;
            int partFailures = 0;
            size_t from, to;
            while (ranges.take(from, to)) {
                QString& paths = run.pathPieces[from / kChunk];
                paths.reserve(static_cast<qsizetype>(to - from) * 48);
                for (size_t i = from; i < to; ++i) {
                    clsDbSong& song = model(db).songs[i + 1];
                    bool yearUnreadable = false;
                    partFailures +=
                        readSong(song, static_cast<qint32>(i + 1), run.songLines[i], run.utf8, line,
                                 pool, a, decoded, numbers, run.seeds[i + 1], yearUnreadable);
                    // The song keeps no movie flag: the one its line gave is still in `a`.
                    run.note(i + 1, song, yearUnreadable, a.v[A_movie_flag], drive, folders, paths,
                             noting);
                }
                songsRead(run, from, to);
                done.fetch_add(to - from, std::memory_order_relaxed);
            }
            failures += partFailures;
        },
        [&](size_t done) {
            if (run.progress.value() < 100) run.progress.value(percentOf(done, 2 * n));
            run.progress.repaint();
        },
        db.program().progressInterval);
    if (run.listingAhead) run.listingAhead->join();
    run.numberFailures += failures;
    keepSongsOfAnIPodGone(run);
}

// A text of the record as the line reader would give it back: one whose escaping the
// reading undoes exactly (no control character or broken UTF-8 to drop, no quote, which
// comes back as an apostrophe) and that holds no "=", so that no " name=" inside it can be
// taken for an attribute.
bool plainRecordText(std::string_view text) {
    bool ascii = true;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == '"' || c == '=') return false;
        if (c >= 0x80) ascii = false;
    }
    // U+FFFE is dropped from the line.
    return ascii ||
           (platform::fs::isValidUtf8(text) && text.find("\xEF\xBF\xBE") == std::string_view::npos);
}

// A path the line holds as it is: it is read with its entities as they stand.
bool unescapedAscii(std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x80 || c == '&' || c == '<' || c == '>' || c == '"' || c == '=')
            return false;
    }
    return true;
}

QByteArrayView bytesOf(std::string_view text) {
    return QByteArrayView(text.data(), static_cast<qsizetype>(text.size()));
}

// How many "=" the text holds, eight bytes at a time: every song's line is counted whole,
// and a byte at a time that was a good part of making its song.
size_t equalSigns(std::string_view text) {
    size_t n = 0, i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        // The bits summed by a multiply, as a count of bits is a call on the cores built for.
        n += static_cast<size_t>(((bytesThatAre(text.data() + i, '=') >> 7) * kEveryByte) >> 56);
    }
    for (; i < text.size(); ++i) n += text[i] == '=';
    return n;
}

// A number's decimal text, as QString::number writes it: each song has three numbers of
// its own, which that would write through the locale's digits.
QString decimalText(std::uint32_t value) {
    char digits[10];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return QString::fromLatin1(digits, end - digits);
}

// Where a song's line holds its rating's name: looked for at every song rated.
size_t ratingAt(std::string_view line) {
    static const std::string_view name = " rating=\"";
    static const std::boyer_moore_horspool_searcher searcher(name.begin(), name.end());
    const auto at = std::search(line.begin(), line.end(), searcher);
    return at == line.end() ? std::string_view::npos : static_cast<size_t>(at - line.begin());
}

// The song's kept line from its line, as readSongBytes keeps it: the rating as stars when
// the file's is 20 or more.
void keepLineOf(SongLine& kept, std::string_view line, std::uint32_t rating, const QString& stars) {
    const QByteArrayView bytes(line.data(), static_cast<qsizetype>(line.size()));
    if (!ModMainCode::IsFileScaleRating(rating)) return kept.setUtf8(bytes.toByteArray());
    LineBytes scan;
    const size_t at = ratingAt(line);
    scan.eqAt[A_rating] = at == std::string_view::npos ? -1 : static_cast<qsizetype>(at + 7);
    if (keepWithValue(kept, bytes, scan, scan.eqAt[A_rating], stars)) return;
    kept.setUtf8(bytes.toByteArray());
    if (!replaceValueInPlace(kept, QLatin1String("rating"), stars))
        kept = setAttributeInLine(QStringLiteral("rating"), stars, QString::fromUtf8(bytes));
}

// The song readSongBytes reads from the record's line, set from the record's own values;
// false (and the song unspecified) where the line's reading could give anything else.
// `pool` holds texts as they are, never decoded. Without its line (left out to be made later),
// the song is set when its values alone say what a reader of the line would find, and keeps
// no line.
bool songFromRecord(clsDbSong& song, qint32 position, const ipoddb::RecordSong& r, ValuePool& pool,
                    const Numbers& numbers, QString& movieFlag, qint64& seed, bool lineLeftOut) {
    // Every "=" of the line is an attribute's: each value below is the one a reader finds.
    const std::string_view line = r.line;
    if (lineLeftOut ? r.marked : equalSigns(line) != r.attributes) return false;
    for (std::string_view text : {r.album, r.artist, r.comment, r.fdesc, r.genre, r.title})
        if (!plainRecordText(text)) return false;
    // The path is read as the line writes it, entities and all.
    if (!unescapedAscii(r.path)) return false;
    // Numbers are shared as their decimal texts are.
    auto shared = [&](int attr, std::uint32_t v) -> const QString& { return pool.number(v, attr); };
    auto text = [&](int attr, std::string_view v) -> const QString& {
        return pool.get(bytesOf(v), attr);
    };
    song.Index = position;
    {
        char hex[16];
        for (int i = 0; i < 8; ++i) {
            const unsigned b = (r.dbid >> (8 * i)) & 0xFF;
            hex[2 * i] = "0123456789abcdef"[b >> 4];
            hex[2 * i + 1] = "0123456789abcdef"[b & 0xF];
        }
        seed = seedOfBytes(QByteArrayView(hex, 16));
    }
    song.album = shownAlbum(text(A_album, r.album));
    song.artist = shownArtist(text(A_artist, r.artist));
    // A comment is shared like the others, but one that is there and empty is not null.
    song.comment =
        r.comment.empty() ? valueText(bytesOf(r.comment), false) : text(A_comment, r.comment);
    song.artworkCount = r.artworkcnt;
    song.bitrate = r.bitrate;
    song.discNumber = r.cdnum;
    song.discCount = r.cds;
    song.fdesc = text(A_fdesc, r.fdesc);
    song.sizeBytes = r.filesize;
    song.genre = text(A_genre, r.genre);
    song.isPodCast = isNamed(song.genre, QLatin1String("podcast"));
    song.ID = decimalText(r.id);
    song.mediaType = r.mediatype;
    song.FileName = valueText(bytesOf(r.path), false);
    song.FileName.replace(QLatin1Char(':'), QLatin1Char('\\'));
    movieFlag = shared(A_movie_flag, r.movieFlag);
    song.rating = ModMainCode::StarsOfLineRating(r.rating);
    const QByteArrayView bytes = bytesOf(line);
    if (lineLeftOut) {
        if (ModMainCode::IsFileScaleRating(r.rating)) {
            // The kept line takes the stars when it is made (keepLineOf), as it does here.
            const QString& stars = pool.stars(r.rating, numbers);
            if (!isPlainValue(stars)) return false;
        }
    } else if (ModMainCode::IsFileScaleRating(r.rating)) {
        // The file's 0 to 100 scale becomes stars, in the song and in its kept line.
        const QString& stars = pool.stars(r.rating, numbers);
        LineBytes scan;
        const size_t at = ratingAt(line);
        scan.eqAt[A_rating] = at == std::string_view::npos ? -1 : static_cast<qsizetype>(at + 7);
        if (!keepWithValue(song.fileLine(), bytes, scan, scan.eqAt[A_rating], stars)) return false;
    } else {
        song.fileLine().setUtf8(bytes.toByteArray());
    }
    song.lengthMs = r.time;
    song.trackNumber = r.songnum;
    song.trackCount = r.songs;
    song.title = tidyName(valueText(bytesOf(r.title), false));
    song.year = static_cast<qint32>(std::min<std::uint32_t>(r.year, 2147483647u));
    return true;
}

}  // namespace

struct SongsFromRecords::Made {
    Made(const QString& ipodRoot, bool linesLater)
        : linesLater(linesLater),
          drive(ipodRoot.left(2)),
          folders(platform::fs::toNative((drive + QLatin1Char('\\')).toStdString())),
          // Listed while the database is parsed.
          listingAhead(listMusicFoldersAhead(folders)) {}

    // What each thread that makes lines keeps from song to song: the values as the record
    // gives them, and apart from them those a line's reading gives, escaped.
    struct Worker {
        ValuePool pool{false};
        ValuePool linePool;
        AttrValues a;
        QString line, decoded, movieFlag;
        SongExtras::Noting noting;
        int failures = 0;
    };

    const bool linesLater;
    const QString drive;
    FolderIndex folders;
    // Declared after `folders`: it ends before they go.
    std::unique_ptr<platform::process::ThreadParts> listingAhead;
    const Numbers numbers;
    bool begun = false;
    std::vector<clsDbSong> songs;  // from 1, as the model's
    SongExtras extras;
    std::vector<std::unique_ptr<Worker>> workers;
    // With the lines made later: the songs that took theirs at once, and the kept lines made
    // later for the others, which go into the model's songs at the database's gate
    // (SongDatabase::settleLines).
    std::vector<char> lineNow;
    std::vector<SongLine> lateLines;
    std::array<QString, 256> lateStars;  // by the file's rating, made once each
};

SongsFromRecords::SongsFromRecords(const QString& ipodRoot, bool linesLater)
    : made_(std::make_unique<Made>(ipodRoot, linesLater)) {}

SongsFromRecords::~SongsFromRecords() = default;

void SongsFromRecords::begin(std::size_t songs, std::size_t parts, std::size_t workers) {
    Made& m = *made_;
    assignPresent(m.songs, songs + 1);
    if (m.linesLater) {
        assignPresent(m.lineNow, songs + 1);
        assignPresent(m.lateLines, songs + 1);
    }
    m.extras.assign(songs, parts);
    m.workers.clear();
    for (size_t w = 0; w < workers; ++w) m.workers.push_back(std::make_unique<Made::Worker>());
    m.begun = true;
}

bool SongsFromRecords::begun() const {
    return made_->begun;
}

bool SongsFromRecords::take(const ipoddb::RecordSong& r) {
    Made& m = *made_;
    Made::Worker& w = *m.workers[r.worker];
    const size_t i = r.index + 1;
    clsDbSong& song = m.songs[i];
    const auto position = static_cast<qint32>(i);
    const bool lineLeftOut = m.linesLater && r.line.empty();
    bool yearUnreadable = false;
    if (!songFromRecord(song, position, r, w.pool, m.numbers, w.movieFlag, m.extras.seeds[i],
                        lineLeftOut)) {
        // Handed again with its line.
        if (lineLeftOut) return false;
        // The line's own reading, as a song read from the work file would be; the line is
        // ASCII, whatever the texts it was made of.
        song = clsDbSong{};
        w.failures += readSong(song, position, bytesOf(r.line), true, w.line, w.linePool, w.a,
                               w.decoded, m.numbers, m.extras.seeds[i], yearUnreadable);
        w.movieFlag = w.a.v[A_movie_flag];
    }
    m.extras.note(i, song, yearUnreadable, w.movieFlag, m.drive, m.folders,
                  m.extras.pathPieces[r.part], w.noting);
    if (m.linesLater && !lineLeftOut) m.lineNow[i] = 1;
    return true;
}

void SongsFromRecords::keepLine(std::size_t index, std::string_view line, std::uint32_t rating) {
    Made& m = *made_;
    const size_t i = index + 1;
    if (i >= m.lateLines.size() || m.lineNow[i]) return;
    QString& stars = m.lateStars[std::min<std::uint32_t>(rating, 255)];
    if (ModMainCode::IsFileScaleRating(rating) && stars.isNull())
        stars = m.numbers.stars(ModMainCode::StarsOfFileRating(rating));
    keepLineOf(m.lateLines[i], line, rating, stars);
}

namespace {

// The songs the reading made from the database's records, taken into the model in place of
// the lines' reading: the song parts of the text are the work file's alone from here on.
void takeSongsMade(ReadRun& run, SongsFromRecords::Made& made) {
    SongDatabase& db = run.db;
    const size_t parts = run.fromIPod->parts().size();
    for (size_t part = 1; part + 1 < parts; ++part) run.fromIPod->release(part);
    if (made.listingAhead) made.listingAhead->join();
    model(db).songs = std::move(made.songs);
    // The song pass went by as the records were read; the splash still tells how far it came.
    if (const size_t n = model(db).songs.size() - 1; n > 0 && splashShowsLoad(db)) {
        const size_t last = run.firstSongLine + n - 1;
        splash(db, QStringLiteral("Verify tracks: ") + QString::number(last / 10 * 10));
    }
    static_cast<SongExtras&>(run) = std::move(made.extras);
    for (const auto& w : made.workers) {
        run.numberFailures += w->failures;
    }
    // The threads' pools hold a few hundred thousand values: they are freed beside the
    // steps that follow.
    platform::memory::releaseAside(
        [pools = std::make_shared<decltype(made.workers)>(std::move(made.workers))] {});
    made.workers.clear();
    if (run.progress.value() < 50) run.progress.value(50);
    keepSongsOfAnIPodGone(run);
}

// In file order: the path list, the files that are gone, the ids, "All songs", the
// seed. The bar's second half follows this step.
void checkSongsInOrder(ReadRun& run) {
    SongDatabase& db = run.db;
    const size_t n = model(db).songs.size() - 1;
    std::vector<QString>& pieces = model(db).songPathPieces;
    pieces.reserve(pieces.size() + run.pathPieces.size());
    for (QString& piece : run.pathPieces)
        if (!piece.isEmpty()) pieces.push_back(std::move(piece));
    std::vector<QString>& paths = Work::songPathsToIndex(db);
    paths.reserve(paths.size() + n);
    run.positionOfSmallId.assign(4 * model(db).songs.size() + 64, 0);
    std::vector<qint32> present;
    present.reserve(n);
    for (size_t i = 1; i < model(db).songs.size(); ++i) {
        clsDbSong& song = model(db).songs[i];
        const qint32 position = static_cast<qint32>(i);
        paths.push_back(std::move(run.lowerPaths[i]));
        song.FlagDelete = !run.fileThere[i];
        if (run.seeds[i] != std::numeric_limits<qint64>::min() && run.seeds[i] > model(db).maxDbid)
            model(db).maxDbid = run.seeds[i];
        if (const auto& number = run.numericIds[i]) {
            if (*number >= 0 && static_cast<size_t>(*number) < run.positionOfSmallId.size()) {
                qint32& at = run.positionOfSmallId[static_cast<size_t>(*number)];
                if (!at) at = position;
            } else {
                run.positionOfNumericId.try_emplace(*number, position);
            }
        } else
            run.positionOfId.try_emplace(song.ID, position);
        if (!song.FlagDelete) present.push_back(position);
        // Events run about once per progress interval: running them every few songs cost
        // more than the songs themselves.
        if (position % 256 == 0 && run.progressDue() && run.progress.value() < 100)
            run.progress.value(percentOf(n + i, 2 * n));
    }
    model(db).playlists[1].AddIDs(present);
    run.songCount = static_cast<qint32>(model(db).songs.size()) - 1;
    // The line last read, as a read line by line would leave it.
    if (run.songCount > 0) model(db).currentDbLine = model(db).songs.back().fileLine();
}

// The number a song id stands for, as canonicalNumber, from the file's bytes.
std::optional<qint64> canonicalNumber(QByteArrayView id) {
    const qsizetype sign = id.startsWith('-') ? 1 : 0;
    const qsizetype digits = id.size() - sign;
    if (digits < 1 || digits > 18) {
        if (digits == 19) return canonicalNumber(QStringView(QString::fromLatin1(id)));
        return std::nullopt;
    }
    if (id[sign] == '0' && (digits > 1 || sign)) return std::nullopt;
    qint64 v = 0;
    for (qsizetype i = sign; i < id.size(); ++i) {
        if (id[i] < '0' || id[i] > '9') return std::nullopt;
        v = v * 10 + (id[i] - '0');
    }
    return sign ? -v : v;
}

// The position of the song whose id is `id` as the file writes it, or 0 when no song
// carries it.
qint32 positionOfId(const ReadRun& run, QByteArrayView id) {
    if (auto number = canonicalNumber(id)) {
        if (*number >= 0 && static_cast<size_t>(*number) < run.positionOfSmallId.size())
            return run.positionOfSmallId[static_cast<size_t>(*number)];
        auto it = run.positionOfNumericId.find(*number);
        return it != run.positionOfNumericId.end() ? it->second : 0;
    }
    if (run.positionOfId.empty()) return 0;
    auto it = run.positionOfId.find(run.text(id));
    return it != run.positionOfId.end() ? it->second : 0;
}

// A line of the playlist part as text, its references to songs by id turned into
// positions; an id no song carries keeps its text.
QString renumberedLine(const ReadRun& run, QByteArrayView line) {
    QByteArray out;
    out.reserve(line.size());
    qsizetype from = 0;
    while (true) {
        const qsizetype at = line.indexOf(" id=\"", from);
        if (at < 0) break;
        const qsizetype valueStart = at + 5;
        const qsizetype close = line.indexOf('"', valueStart);
        if (close < 0) break;
        out += line.sliced(from, valueStart - from);
        const QByteArrayView value = line.sliced(valueStart, close - valueStart);
        if (const qint32 position = positionOfId(run, value)) {
            char digits[16];
            const auto end = std::to_chars(digits, digits + sizeof digits, position).ptr;
            out.append(digits, end - digits);
        } else {
            out += value;
        }
        from = close;
    }
    out += line.sliced(from);
    return run.text(out);
}

// The song position a member line names, or nothing when it names none (a failure when
// what is left is not a number). A position outside the song list is never looked up.
std::optional<qint32> memberPosition(SongDatabase& db, QStringView view, qint32 songCount,
                                     int& failures) {
    qint32 pos = 0;
    bool ok = false;
    // The common form, `<add id="N" />`, read without building new texts.
    if (view.startsWith(QLatin1String("<add id=\"")) && view.endsWith(QLatin1String("\" />")))
        pos = view.sliced(9, view.size() - 13).toInt(&ok);
    if (!ok) {
        QString member = view.toString();
        member.remove(QLatin1String("<add id="));
        member.remove(QLatin1String("/>"), Qt::CaseInsensitive);
        member.remove(QLatin1Char('"'));
        pos = member.trimmed().toInt(&ok);
        if (!ok) {
            ++failures;
            return std::nullopt;
        }
    }
    if (pos < 1 || pos > songCount || pos >= static_cast<qint64>(model(db).songs.size()))
        return std::nullopt;
    return pos;
}

// The same for a member line as the file has it: the common form `<add id="N" />` is
// looked up straight from its bytes, any other goes through its text.
std::optional<qint32> memberPosition(ReadRun& run, QByteArrayView line) {
    SongDatabase& db = run.db;
    if (line.startsWith("<add id=\"") && line.endsWith("\" />")) {
        const QByteArrayView id = line.sliced(9, line.size() - 13);
        if (!id.contains('"')) {
            qint32 pos = positionOfId(run, id);
            bool ok = pos != 0;
            // An id no song carries is taken as a position when it is a number.
            if (!ok) pos = run.text(id).toInt(&ok);
            if (ok) {
                if (pos < 1 || pos > run.songCount ||
                    pos >= static_cast<qint64>(model(db).songs.size()))
                    return std::nullopt;
                return pos;
            }
        }
    }
    const QString text = renumberedLine(run, line);
    return memberPosition(run.db, QStringView(text), run.songCount, run.numberFailures);
}

// One playlist from its start line at `start` and the member lines after it.
clsDbPlayList readPlaylist(ReadRun& run, size_t start) {
    SongDatabase& db = run.db;
    clsDbPlayList pl;
    const QString& line = model(db).currentDbLine;
    // The name is the quoted value after the first "=": it may hold "=" itself, and the
    // plid is read from what follows its closing quote.
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    const qsizetype open = eq < 0 ? -1 : line.indexOf(QLatin1Char('"'), eq + 1);
    const qsizetype close = open < 0 ? -1 : line.indexOf(QLatin1Char('"'), open + 1);
    QString namePiece;
    QString rest;
    if (close >= 0) {
        namePiece = line.mid(open + 1, close - open - 1);
        rest = line.mid(close + 1);
    } else {
        const QStringList pieces = line.split(QLatin1Char('='));
        namePiece = pieces.size() > 1 ? pieces[1] : QString();
        namePiece.remove(QLatin1String(" plid"), Qt::CaseInsensitive);
        namePiece.remove(QLatin1Char('"'));
    }
    const QStringList pieces = rest.split(QLatin1Char('='));
    QString plidPiece = pieces.size() > 1 ? pieces[1] : QString();
    pl.setIsPlayListPodCast(rest.toLower().contains(QLatin1String("podcast=\"1\"")));
    // Taken out of the line before it is decoded, the name may hold the iPod's double
    // quotes: the writer escapes them again.
    QString name = namePiece.trimmed();
    name.replace(QLatin1String("&quot;"), QLatin1String("\""), Qt::CaseInsensitive);
    pl.setPlayListName(decodeEntities(name));
    plidPiece.remove(QLatin1String(" >"));
    plidPiece.remove(QLatin1String("podcast"), Qt::CaseInsensitive);
    plidPiece.remove(QLatin1Char(' '));
    plidPiece.remove(QLatin1String("plid"), Qt::CaseInsensitive);
    plidPiece.remove(QLatin1Char('"'));
    pl.setPlayListPLID(plidPiece.trimmed());
    pl.setPlayListHash(QStringLiteral("####"));
    if (splashShowsLoad(run.db)) {
        splash(run.db, QStringLiteral("Found playlist: ") + pl.PlayListName());
    }
    const auto& lines = run.playlistLines;
    std::vector<qint32> members;
    for (size_t j = start + 1; j < lines.size(); ++j) {
        if (lines[j] == "</playlist>") break;
        auto pos = memberPosition(run, lines[j]);
        // Whether the song is there is looked up in the read's own small list: half a
        // million members would each reach into a different song's record.
        if (pos && run.fileThere[static_cast<size_t>(*pos)]) members.push_back(*pos);
    }
    pl.AddIDs(members);
    return pl;
}

// The text of attribute `name` of an element's line, entities decoded; empty when absent.
QString attributeOf(QStringView line, QLatin1StringView name) {
    const QString key = QStringLiteral(" ") + name + QStringLiteral("=\"");
    const qsizetype at = line.indexOf(key);
    if (at < 0) return {};
    const qsizetype from = at + key.size();
    const qsizetype to = line.indexOf(QLatin1Char('"'), from);
    return to < 0 ? QString() : decodeEntities(line.sliced(from, to - from));
}

// A kept smart-playlist block, from its start line to its closing line; its name and the
// members it lists (their references already positions) make the list that is shown.
void keepSmartBlock(ReadRun& run, size_t start) {
    SongDatabase& db = run.db;
    clsDbSmartPlaylist shown;
    const auto& lines = run.playlistLines;
    for (size_t j = start; j < lines.size(); ++j) {
        const QString line = renumberedLine(run, lines[j]);
        const QStringView t = QStringView(line).trimmed();
        if (j == start) shown.setPlayListName(attributeOf(t, QLatin1StringView("name")));
        model(db).smartPlaylistText += t;
        model(db).smartPlaylistText += QLatin1Char('\n');
        if (t == QLatin1String("</smartplaylist>")) break;
        if (j == start ||
            !(t.startsWith(QLatin1String("<splcont ")) || t.startsWith(QLatin1String("<add "))))
            continue;
        bool ok = false;
        const qint32 pos = attributeOf(t, QLatin1StringView("id")).toInt(&ok);
        if (ok && pos >= 1 && pos <= run.songCount &&
            static_cast<size_t>(pos) < model(db).songs.size() &&
            run.fileThere[static_cast<size_t>(pos)])
            shown.AddID(pos);
    }
    model(db).smartPlaylistText += QLatin1Char('\n');
    model(db).iPodSmartPlaylists.push_back(std::move(shown));
}

void readPlaylists(ReadRun& run) {
    SongDatabase& db = run.db;
    if (splashShowsLoad(db)) splash(db, QStringLiteral("Building playlists..."));
    const auto& lines = run.playlistLines;
    for (size_t i = 0; i < lines.size(); ++i) {
        const bool isPlaylist = lines[i].startsWith("<playlist");
        const bool isSmart = !isPlaylist && lines[i].startsWith("<smartpla");
        if (!isPlaylist && !isSmart) continue;
        if (isPlaylist) {
            model(db).currentDbLine = renumberedLine(run, lines[i]);
            model(db).playlists.push_back(readPlaylist(run, i));
        } else {
            model(db).currentDbLine = renumberedLine(run, lines[i]).trimmed();
            keepSmartBlock(run, i);
        }
    }
}

// The six built-in smart playlists, from the songs.
void fillSmartPlaylists(ReadRun& run) {
    SongDatabase& db = run.db;
    for (qint32 p = 1; p <= run.songCount; ++p) {
        const auto i = static_cast<size_t>(p);
        if (model(db).songs[i].FlagDelete) continue;
        if (run.yearUnreadable[i]) ++run.numberFailures;
        for (size_t list = 1; list <= 6; ++list)
            if (run.smartLists[i] & (1u << list)) model(db).smartPlaylists[list].AddID(p);
    }
}

// dbid.txt for the outside database tools: the largest seed plus 10000. It is replaced
// whole, so that a full disk never leaves the tools a cut-off number. A file that holds the
// number already is left as it is: every read of the database comes here, and the replacing
// waits for the disk.
void writeDbidFile(SongDatabase& db) {
    auto native = platform::fs::toNative(
        (ModMainCode::GetTempFolder() + QStringLiteral("dbid.txt")).toStdString());
    if (!native) throw std::runtime_error("Path not found");
    const QString path = QString::fromStdString(native->string());
    const QByteArray content = QByteArray::number(model(db).maxDbid + 10000) + "\r\n";
    if (QFile held(path); held.open(QIODevice::ReadOnly) && held.read(64) == content) return;
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size() || !f.commit())
        throw std::runtime_error(
            QStringLiteral("Could not write %1: %2").arg(path, f.errorString()).toStdString());
}

}  // namespace

namespace {

// The steps of a read that show and ask nothing: the model they fill (run.db) is reset and
// read from the lines. False when the lines cannot be trusted; the model is then untouched.
bool readModel(ReadRun& run, const QString& path, IPodRead* fromIPod, SongsFromRecords* made) {
    if (!(fromIPod ? splitParts(run, *fromIPod, made) : splitLines(run, path))) return false;
    SongDatabase& db = run.db;
    resetModel(db);
    takePlaylistPart(run);
    if (made) {
        takeSongsMade(run, made->made());
    } else {
        collectSongLines(run);
        notePartsOfSongs(run);
        readSongs(run);
    }
    checkSongsInOrder(run);
    readPlaylists(run);
    fillSmartPlaylists(run);
    model(db).songCount = run.songCount;
    model(db).playlistCount = static_cast<qint32>(model(db).playlists.size()) - 1;
    return true;
}

// The read's last steps, which may tell the user, for the database `db` that now holds the
// model read (`read`: readModel's answer).
bool endRead(ReadRun& run, SongDatabase& db, IPodRead* fromIPod, bool read) {
    if (!read) {
        run.progress.close();
        criticalNoData(db);
        return false;
    }
    if (run.numberFailures > 0) {
        run.proc.step(160, [&] {
            throw std::runtime_error(
                QStringLiteral("Type mismatch (%1 values that should be numbers are not)")
                    .arg(run.numberFailures)
                    .toStdString());
        });
    }
    std::srand(static_cast<unsigned>(QDateTime::currentMSecsSinceEpoch()));
    run.proc.step(170, [&] { writeDbidFile(db); });
    // Lines made later are written later: the model is the file's once the gate settled
    // them (SettleLateLines).
    if (fromIPod && fromIPod->linesLate()) return true;
    // The work file was written beside the read: the model is the file's only once it is.
    if (fromIPod && !fromIPod->waitForWorkFile().empty()) return false;
    ModelIsWorkFile(db);
    return true;
}

// The model from the work file at `path`, or from the lines `fromIPod` read from the iPod's
// database; the steps after the lines are had are the same for both.
bool parseDb(SongDatabase& db, const QString& path, IPodRead* fromIPod) {
    QString probe = path;
    if (!fromIPod && !ModMainCode::PathExists(probe)) return false;

    ReadRun run(db, !startingUp(db));
    // Songs made from the database's records, for the iPod the model is of.
    SongsFromRecords* made = fromIPod ? fromIPod->songsFromRecords() : nullptr;
    if (made && made->made().drive != db.identity().root.left(2)) {
        // Made for another drive's paths: read from the work file their lines went to.
        if (!fromIPod->waitForWorkFile().empty()) return false;
        made = nullptr;
        fromIPod = nullptr;
    }
    if (!made) startListingFolders(run);
    const bool read = readModel(run, path, fromIPod, made);
    return endRead(run, db, fromIPod, read);
}

void workAskedDuringTheRead(SongDatabase& db);

}  // namespace

namespace detail {

bool workUnderWay(const SongDatabase& db) {
    return db.reading() || db.changing() || db.writeRunning();
}

void runCommandsAfterWork(SongDatabase& db) {
    if (Work::commandsAfter(db).empty()) return;
    // Posted to the database's own job: dropped with the database.
    QMetaObject::invokeMethod(
        &db.writeJob(),
        [&db] {
            auto& commands = Work::commandsAfter(db);
            while (!workUnderWay(db) && !commands.empty()) {
                const std::function<void()> command = std::move(commands.front());
                commands.pop_front();
                command();
            }
        },
        Qt::QueuedConnection);
}

}  // namespace detail

namespace {

bool parseDbHeld(SongDatabase& db, const QString& path, IPodRead* fromIPod) {
    // A new model: the last one's lines are settled first.
    db.settleLines();
    // The model is half built until the read is over, and every view still names its songs
    // by the numbers of the model being replaced: nothing may act on songs meanwhile.
    bool read = false;
    {
        const std::shared_ptr<void> hold =
            db.program().holdWhileReading ? db.program().holdWhileReading() : nullptr;
        const Counted running(Work::reads(db));
        read = parseDb(db, path, fromIPod);
    }
    // The read frees on its way much of what it built (its lists, the threads' pools, the
    // file's mapping); the heaps would keep those pages for the whole run. They go back
    // while the program takes its next steps.
    platform::memory::releaseAside();
    if (!db.reading()) workAskedDuringTheRead(db);
    return read;
}

// Asked of a half-read model, a write would take songs off the iPod; dropped, the edit that
// asked would be lost: the write-back holds it until now.
void workAskedDuringTheRead(SongDatabase& db) {
    db.writeJob().readIsOver();
}

// A read of the work file again on a thread of its own, while the window's thread runs its
// loop. The model the windows show stays whole until the read is over, and is then replaced
// in one step on the window's thread. The windows that show songs take no input meanwhile
// (an edit of the model being replaced would be lost with it); the progress window shows
// how far the read came. Owned by the application: a read still going as the program ends
// is waited for, and what would follow it dropped.
class ReadOnItsThread : public QObject {
public:
    ReadOnItsThread(SongDatabase& db, AfterReread after, std::function<void(bool)> then)
        : QObject(QCoreApplication::instance()),
          db_(db),
          alive_(&db.writeJob()),
          after_(after),
          then_(std::move(then)),
          model_(db.program(), db.identity()),
          run_(model_, false),
          window_(db.program(), !startingUp(db), QStringLiteral("Building playlists")) {}
    ~ReadOnItsThread() override {
        worker_.join();
        if (hold_ && alive_) --Work::reads(db_);
    }

    void start(const QString& path) {
        hold();
        readOn(path, nullptr);
    }

    // The same from the iPod's database `read` is reading: the model is read from its lines
    // once they are made, or from the work file at `path` when they could not be (or nothing
    // was begun). `linesMade` learns which (the reading, or nothing) on this thread, before
    // the model is read.
    void startFromIPod(std::unique_ptr<IPodRead> read, const QString& path,
                       std::function<void(IPodRead*)> linesMade) {
        hold();
        fromIPod_ = std::move(read);
        path_ = path;
        linesMade_ = std::move(linesMade);
        if (!fromIPod_) return linesReady();
        // Called on the reading's thread; a read that outlives this object posts to no one,
        // since the object's posted events go with it.
        fromIPod_->whenLinesReady([this] {
            QMetaObject::invokeMethod(
                this, [this] { linesReady(); }, Qt::QueuedConnection);
        });
    }

    // Follows the model taken over, before the views are told.
    void whenTaken(std::function<void()> taken) { taken_ = std::move(taken); }

private:
    void hold() {
        // A new model: the last one's lines are settled first.
        db_.settleLines();
        hold_ = db_.program().holdWhileReading ? db_.program().holdWhileReading() : nullptr;
        if (!hold_) hold_ = std::make_shared<int>();
        ++Work::reads(db_);
        // What only grows from read to read goes on from where the model stands.
        model(model_).songPathPieces = model(db_).songPathPieces;
        model(model_).maxDbid = model(db_).maxDbid;
        if (window_) {
            ticks_.callOnTimeout(this, [this] {
                if (run_.progress.value() != window_.value()) window_.value(run_.progress.value());
            });
            ticks_.start(std::max(db_.program().progressInterval, std::chrono::milliseconds(1)));
        }
    }

    void linesReady() {
        if (fromIPod_ && !fromIPod_->waitForLines()) fromIPod_.reset();
        if (alive_ && linesMade_) linesMade_(fromIPod_.get());
        const QString path = path_;
        SongsFromRecords* made = fromIPod_ ? fromIPod_->songsFromRecords() : nullptr;
        if (made && made->made().drive != model_.identity().root.left(2)) {
            // Made for another drive's paths: read from the work file their lines went to.
            if (!fromIPod_->waitForWorkFile().empty()) return over(false, false);
            made = nullptr;
            fromIPod_.reset();
        }
        QString probe = path;
        if (!fromIPod_ && !ModMainCode::PathExists(probe)) return over(false, false);
        readOn(path, made);
    }

    void readOn(const QString& path, SongsFromRecords* made) {
        if (!made) startListingFolders(run_);
        worker_.start([this, path, made]() -> platform::process::WorkerThread::Then {
            const bool read = readModel(run_, path, fromIPod_.get(), made);
            return [this, read] { over(read); };
        });
    }

    // `read`: whether readModel read the model; `tell`: whether a read that failed says so
    // (the model is then left as it was).
    void over(bool read, bool tell = true) {
        ticks_.stop();
        window_.close();
        bool taken = false;
        if (alive_) {
            emit db_.events().aboutToReread();
            if (read) {
                // What a read leaves as it is stays as it stands now.
                SongModel& made = model(model_);
                made.busy = model(db_).busy;
                made.dbModTime = std::move(model(db_).dbModTime);
                made.deferredDeletes = std::move(model(db_).deferredDeletes);
                model(db_) = std::move(made);
                for (QString& path : Work::songPathsToIndex(model_))
                    Work::songPathsToIndex(db_).push_back(std::move(path));
            }
            if (read || tell) taken = endRead(run_, db_, fromIPod_.get(), read);
            if (taken_) taken_();
        }
        fromIPod_.reset();
        hold_.reset();
        if (alive_) --Work::reads(db_);
        platform::memory::releaseAside();
        if (alive_) {
            if (!db_.reading()) workAskedDuringTheRead(db_);
            emit db_.events().reread(after_);
            if (then_) then_(taken);
        }
        deleteLater();
    }

    SongDatabase& db_;
    QPointer<QObject> alive_;  // the database's own job: gone with the database
    const AfterReread after_;
    std::function<void(bool)> then_;
    std::function<void()> taken_;
    std::unique_ptr<IPodRead> fromIPod_;
    std::function<void(IPodRead*)> linesMade_;
    QString path_;
    SongDatabase model_;  // what the read fills, no one else's until it is over
    ReadRun run_;
    Progress window_;
    QTimer ticks_;
    std::shared_ptr<void> hold_;
    platform::process::WorkerThread worker_;  // last: it ends before what it works on goes
};

}  // namespace

namespace detail {

void ReadWorkFileAgain(SongDatabase& db, AfterReread after, std::function<void(bool)> then) {
    QString probe = db.workFilePath();
    if (!ModMainCode::PathExists(probe)) {
        // Nothing to read: the views are told as after any read, the model left as it was.
        emit db.events().aboutToReread();
        emit db.events().reread(after);
        if (then) then(false);
        return;
    }
    (new ReadOnItsThread(db, after, std::move(then)))->start(db.workFilePath());
}

void ReadIPodAgain(SongDatabase& db, std::unique_ptr<IPodRead> read,
                   std::function<void(IPodRead*)> linesMade, std::function<void()> taken,
                   std::function<void(bool)> then) {
    auto* run = new ReadOnItsThread(db, AfterReread::AllSongs, std::move(then));
    run->whenTaken(std::move(taken));
    run->startFromIPod(std::move(read), db.workFilePath(), std::move(linesMade));
}

}  // namespace detail

bool ParseDB(SongDatabase& db, const QString& path) {
    return parseDbHeld(db, path, nullptr);
}

bool ParseDB(SongDatabase& db, IPodRead& read) {
    const bool parsed = parseDbHeld(db, db.workFilePath(), &read);
    // The model holds the songs: their lines and the work file are made now, beside the
    // steps that follow.
    if (parsed) read.beginLateLines();
    return parsed;
}

void ModelIsWorkFile(SongDatabase& db) {
    writeBack(db).noteModelIsFile(workFileStamp(db));
}

bool SettleLateLines(SongDatabase& db, IPodRead& read) {
    if (!read.waitForWorkFile().empty()) {
        // No step may take the file for the model's: a write-back would put it on the iPod.
        writeBack(db).noteWorkFileLost();
        return false;
    }
    if (SongsFromRecords* made = read.songsFromRecords()) {
        SongsFromRecords::Made& m = made->made();
        std::vector<clsDbSong>& songs = model(db).songs;
        // The gate runs before any new model: the songs are still those the lines are of.
        if (songs.size() == m.lateLines.size())
            for (size_t i = 1; i < songs.size(); ++i)
                if (!m.lineNow[i]) songs[i].fileLine() = std::move(m.lateLines[i]);
        std::vector<SongLine>().swap(m.lateLines);
        // The line last read, as a read line by line would leave it, when no playlist
        // followed the songs.
        if (model(db).currentDbLine.isEmpty() && songs.size() > 1)
            model(db).currentDbLine = songs.back().fileLine();
    }
    ModelIsWorkFile(db);
    return true;
}

}  // namespace modDB
