// The write-back: the model written as the work file, and the writer tool run on it.
#include "main/database/db_write.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSaveFile>
#include <QSet>
#include <QStringTokenizer>
#include <QTemporaryFile>
#include <QThread>
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <climits>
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
#include <span>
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
#include "main/database/db_folder_index.h"
#include "main/database/db_internal.h"
#include "main/database/db_merge.h"
#include "main/database/db_progress.h"
#include "main/database/ipod_read.h"
#include "main/database/mapped_base.h"
#include "main/database/merge_base.h"
#include "main/database/write_back_job.h"
#include "outside/ipoddb/database_stamp.h"
#include "outside/ipoddb/edit_list.h"
#include "outside/ipoddb/work_file.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/memory/heap.h"
#include "platform/process/process.h"
#include "platform/registry/settings_store.h"
#include "platform/ui/dialogs/dialogs.h"

namespace modDB {

using namespace detail;

// ----------------------------------------------------------------------- writing

namespace {

// Rewrites every song reference ` id="X"` of a text: `replace(X, out)` appends the new
// value to `out` and returns true, or returns false to keep X. Each occurrence is
// rewritten once, from its own text.
template <typename Replace>
QString rewriteIdReferences(const QString& text, Replace replace) {
    QString out;
    out.reserve(text.size());
    const QString needle = QStringLiteral(" id=\"");
    qsizetype from = 0;
    while (true) {
        qsizetype at = text.indexOf(needle, from);
        if (at < 0) break;
        qsizetype valueStart = at + needle.size();
        qsizetype close = text.indexOf(QLatin1Char('"'), valueStart);
        if (close < 0) break;
        out += QStringView(text).mid(from, valueStart - from);
        QStringView value = QStringView(text).mid(valueStart, close - valueStart);
        if (!replace(value, out)) out += value;
        from = close;
    }
    out += QStringView(text).mid(from);
    return out;
}

// A rating in stars as the file's 0 to 100 scale (3.5 stars from a rating of 70 back to
// the number it came from); none where the song holds no star rating, which its line then
// keeps as it stands.
std::optional<int> fileRating(double stars) {
    if (stars > 0 && stars <= 5) return ModMainCode::FileRatingOfStars(stars);
    return std::nullopt;
}

// The rating's text as the file holds it, made once for each rating a chunk of songs
// meets: every song's rating is written at every write, and most songs share a few.
struct RatingTexts {
    struct Text {
        QString text;
        QByteArray bytes;
    };
    std::array<std::optional<Text>, 101> made;
    const Text& of(int rating) {
        std::optional<Text>& t = made[static_cast<size_t>(rating)];
        if (!t) {
            const QString text = QString::number(rating);
            t = Text{text, text.toLatin1()};
        }
        return *t;
    }
};

QString escapeName(const QString& name) {
    QString out = name;
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    out.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return out;
}

// A song's id as the playlists name it, as UTF-8: nearly always plain digits, which are
// their own bytes.
std::string idBytes(const QString& id) {
    std::string out(static_cast<size_t>(id.size()), '\0');
    for (qsizetype i = 0; i < id.size(); ++i) {
        const char16_t c = id[i].unicode();
        if (c >= 0x80) return id.toStdString();
        out[static_cast<size_t>(i)] = static_cast<char>(c);
    }
    return out;
}

// Writes every piece to `fd`, pieces lying apart in one call for many; nothing, or why the
// file did not take them all.
std::string writePieces(int fd, iovec* pieces, size_t count) {
    for (;;) {
        while (count > 0 && pieces->iov_len == 0) ++pieces, --count;
        if (count == 0) return {};
        const ssize_t n = ::writev(fd, pieces, static_cast<int>(std::min<size_t>(count, IOV_MAX)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? std::strerror(errno) : "the file took no more bytes";
        for (size_t left = static_cast<size_t>(n); count > 0 && left > 0;) {
            if (left < pieces->iov_len) {
                pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
                pieces->iov_len -= left;
                break;
            }
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
    }
}

}  // namespace

namespace detail {

// The edits of one chunk of songs, as lines of the edit list.
struct ChunkEdits {
    std::string changed, gone;
    size_t changes = 0, deleted = 0;
};

// One chunk of the songs part as it goes into the file: each song's line where it lies, and
// the few lines that held carriage returns, made anew without them.
struct ChunkBytes {
    std::vector<iovec> pieces;
    std::deque<QByteArray> madeAnew;
};

// A song as the model held it when the write was asked for. The file is made from these on
// a thread of its own while the window takes edits again: the line is shared with the model,
// and an edit made meanwhile gets bytes of its own instead of changing these.
struct SongAtWrite {
    QByteArray line;
    QString id;
    double rating = 0;
    bool noArtwork = false;
    bool deleted = false;
};

// One write of the model: what its steps hand on to each other.
struct WriteRun {
    explicit WriteRun(SongDatabase& database)
        : db(database),
          proc(QStringLiteral("Mellowin.modDB.WriteDb")),
          progress(database.program(), true, QStringLiteral("Updating changes")) {}

    SongDatabase& db;

    // How far the file is made, set where it is made and shown on the window's thread.
    void madeSoFar(size_t records) { made.store(records, std::memory_order_relaxed); }
    void showMade() {
        const size_t records = made.load(std::memory_order_relaxed);
        progress.label(QStringLiteral("Writing record ") + QString::number(records));
        const size_t total = songs.empty() ? 0 : songs.size() - 1;
        progress.value(percentOf(std::min(records, total), total));
        progress.repaint();
    }

    // The new work file, beside the old one, takes the songs part as it is made. What goes
    // wrong is kept for the write's step and told there; the bytes after it are dropped.
    // Named on the model's thread, as the write is begun; opened where the file is made.
    void nameFile() {
        const auto native = platform::fs::toNative(db.workFilePath().toStdString());
        if (!native) {
            error = "Path not found";
            return;
        }
        target = *native;
    }
    void openFile() {
        if (!error.empty()) return;
        file = std::make_unique<QTemporaryFile>(QString::fromStdString(target.string()) +
                                                QStringLiteral(".XXXXXX"));
        if (!file->open()) error = file->errorString().toStdString();
    }
    void put(QByteArrayView bytes) {
        iovec whole{const_cast<char*>(bytes.data()), static_cast<size_t>(bytes.size())};
        put(&whole, 1);
    }
    // Pieces lying apart, written in one call for many: the songs' lines go from where they
    // lie, never copied into one text first.
    void put(iovec* pieces, size_t count) {
        if (error.empty()) error = writePieces(static_cast<int>(file->handle()), pieces, count);
    }

    // The edits against the work file as the iPod's database last stood, found as the songs
    // part is made, from that file mapped meanwhile: the writer tool then needs no more.
    void findEdits() {
        if (!writeBack(db).baseKept()) return;
        const auto kept = platform::fs::toNative(db.iPodDbTextPath().toStdString());
        if (!kept) return;
        base.setFileName(QString::fromStdString(kept->string()));
        if (!base.open(QIODevice::ReadOnly) || base.size() != writeBack(db).iPodDbTextSize())
            return;
        // As it was mapped while the user worked, when it is still that file; else now.
        const int fd = static_cast<int>(base.handle());
        const std::string database = writeBack(db).iPodDbSeen().toStdString();
        std::unique_ptr<MappedBase> mapped;
        if (const auto waiting = writeBack(db).takeBaseInWaiting())
            mapped = waiting->take(fd, database);
        if (!mapped) mapped = MappedBase::map(fd, database);
        if (!mapped) return;
        edits.emplace(std::move(mapped->maker()));
        baseMap = mapped->release();
        // Songs added since the base was read are more than the edits can say.
        if (!edits->possible() || edits->songs() + 1 != songs.size()) {
            edits.reset();
            return;
        }
        openList(edits->head());
    }
    // The list is made as its chunks are taken, and handed whole in the writer's request.
    void openList(std::string_view head) {
        list.emplace();
        putList(head);
    }
    void putList(std::string_view bytes) {
        if (list) list->append(bytes);
    }
    // The song at `position` as its line is made or left out (deleted), its edit put in the
    // list's text of the chunk it is made in.
    void findEdit(size_t position, const SongAtWrite& s, const QByteArray* line, bool returns,
                  ChunkEdits& into) {
        if (!edits || noEdits.load(std::memory_order_relaxed)) return;
        bool told = false;
        if (!line) {
            told = edits->deletedInto(position - 1, idBytes(s.id), into.gone);
            into.deleted += told;
        } else if (!returns) {
            const size_t before = into.changed.size();
            told = edits->compareInto(
                position - 1, std::string_view(line->constData(), line->size()), into.changed);
            into.changes += into.changed.size() != before;
        }
        if (!told) noEdits = true;
    }
    // A chunk's edits, taken in the file's order.
    void takeEdits(ChunkEdits& chunk) {
        if (edits && !noEdits.load(std::memory_order_relaxed)) {
            putList(chunk.changed);
            goneText += chunk.gone;
            changes += chunk.changes;
            deleted += chunk.deleted;
        }
        chunk = ChunkEdits();
    }
    // The edit list once the whole file is made: nothing when a song asked for more.
    void finishEdits() {
        std::optional<std::string> tail;
        if (edits && !noEdits)
            tail = edits->tail(changes, deleted, std::string_view(doc.constData(), doc.size()));
        if (tail) {
            putList(goneText);
            putList(*tail);
        }
        listMade = tail && list;
        if (!listMade) list.reset();
        std::string().swap(goneText);
        edits.reset();
        unmapBase();
        base.close();
    }
    // Unmapped on a thread of its own: taking tens of thousands of pages out of the address
    // space is milliseconds the writer tool would wait for.
    void unmapBase() {
        const auto [bytes, size] = std::exchange(baseMap, {});
        unmapAside(bytes, size);
    }
    ~WriteRun() {
        unmapBase();
        dropReplaced();
    }

    platform::errors::Procedure proc;
    Progress progress;
    QFile base;
    std::pair<void*, size_t> baseMap{nullptr, 0};
    std::optional<ipoddb::EditListMaker> edits;
    // The edit list, its songs' lines made on the cores that make their lines and written in
    // the file's order (the deleted songs' held till the end); a song that is more than
    // values changed leaves the write without edits.
    std::optional<std::string> list;
    std::string goneText;
    size_t changes = 0, deleted = 0;
    std::atomic<bool> noEdits{false};
    bool listMade = false;
    std::filesystem::path target;
    std::unique_ptr<QTemporaryFile> file;
    std::string error;
    // All after the songs part, made once the songs are made.
    QByteArray doc;
    // Which songs made it into the file: only those may be named by a playlist.
    std::vector<char> written;
    // Their ids as the playlists write them, made with the songs' lines: half a million
    // members would each reach into a different song's record for it.
    std::vector<std::string> ids;
    // The model as it was when the write was asked for (takeModelAtWrite): every song, the
    // playlists and the kept smart-playlist text. The songs' old lines are let go on one
    // thread once the writer runs: they were made by the threads of the read, and a block goes
    // back to the heap of the thread that made it under that heap's lock.
    std::vector<SongAtWrite> songs;
    std::vector<clsDbPlayList> playlists;
    QString smartText;
    // Each song's line as the write changed it (null where the line went in as it was): the
    // model takes it once the file is down, unless an edit changed the song's line since.
    std::vector<QByteArray> madeLines;
    // Where the read back finds the rating and the movie flag in each line the file took.
    std::span<WriteBack::LineMark> marks;
    std::atomic<size_t> made{0};
    // The work file this write replaced, under the name the new one had.
    std::string replacedFile;
    void dropReplaced() {
        std::vector<SongAtWrite>().swap(songs);
        if (!replacedFile.empty()) ipoddb::removeLettingGoLater(replacedFile);
        replacedFile.clear();
    }
    // The write put a rating into the file's scale or left artwork values out of a line: the
    // iPod's database then differs from the file it was made of, and is written too.
    bool linesEdited = false;
    // The edits went into the writer's request (handEdits): they are handed once.
    bool editsHanded = false;
    // What the model was at the write, for what follows once the file is down: whether it
    // held edits no file had, whether it kept every song at its position, and the files of
    // deleted songs it leaves out (an edit made while the bytes go down is the next write's).
    bool edited = false;
    bool keptEveryPosition = false;
    std::vector<QString> deletions;
};

}  // namespace detail

namespace {

// The values a song without artwork leaves out of its line.
const std::vector<QLatin1String> kNoArtwork = {QLatin1String("dbid_1"), QLatin1String("artworkcnt"),
                                               QLatin1String("artworksize"),
                                               QLatin1String("dbid_2")};
const std::vector<QLatin1String> kNothing;

// The values a read back looks up in every song's line.
const std::array<QLatin1String, 2> kReadBack = {QLatin1String("rating"),
                                                QLatin1String("movie_flag")};

// How many songs ahead the songs part asks for a song's id and line.
constexpr size_t kAhead = 8;
// How many songs the songs part makes at a time.
constexpr size_t kSongsAChunk = 1024;

// The songs part, from the songs as the model held them at the write. The songs' own line
// edits and their bytes are made on all cores, each song on its own, and written into the file
// in order while the next ones are made.
void writeSongsPart(WriteRun& run) {
    const std::vector<SongAtWrite>& songs = run.songs;
    size_t members = 0;
    for (size_t p = 2; p < run.playlists.size(); ++p) members += run.playlists[p].entries().size();
    run.doc.reserve(static_cast<qsizetype>(members * 24 + 4096));
    run.openFile();
    const size_t upper = songs.size() - 1;
    run.written.assign(songs.size(), 0);
    run.ids.assign(songs.size(), std::string());
    run.madeLines.assign(songs.size(), QByteArray());
    std::atomic<bool> linesEdited{false};
    std::vector<ChunkEdits> chunkEdits((upper + kSongsAChunk - 1) / kSongsAChunk);
    std::vector<ChunkBytes> chunkBytes(chunkEdits.size());
    run.put("<?xml version='1.0' standalone='yes'?>\n<gnuPod>\n <files>");
    static const char kBefore[] = "\n   ";
    inOrderOnAllCores(
        upper, kSongsAChunk,
        [&](size_t c, size_t from, size_t to) {
            ChunkEdits& chunk = chunkEdits[c];
            ChunkBytes& bytes = chunkBytes[c];
            bytes.pieces.reserve(2 * (to - from));
            bool edited = false;
            RatingTexts ratingTexts;
            for (size_t i = from + 1; i <= to; ++i) {
                const SongAtWrite& s = songs[i];
                // Each song's id and line lie in blocks of their own, far apart on the heap:
                // asked for a few songs ahead, they are at hand when their song's turn comes.
                if (i + kAhead <= to) {
                    const SongAtWrite& ahead = songs[i + kAhead];
                    __builtin_prefetch(ahead.id.constData());
                    __builtin_prefetch(ahead.line.constData());
                }
                if (s.deleted) {
                    run.findEdit(i, s, nullptr, false, chunk);
                    continue;
                }
                const std::optional<int> scaled = fileRating(s.rating);
                const RatingTexts::Text* r = scaled ? &ratingTexts.of(*scaled) : nullptr;
                const bool noArtwork = s.noArtwork;
                bool removed = false;
                // The line the model holds is shared: an edit here makes bytes of its own.
                QByteArray made = s.line;
                // Both edits in one pass over the line's bytes, or one at a time where the
                // line takes the text's way.
                if ((r || noArtwork) && editLineBytes(made, r ? &r->bytes : nullptr,
                                                      noArtwork ? kNoArtwork : kNothing, removed)) {
                    if (r || removed) edited = true;
                } else if (r || noArtwork) {
                    SongLine line;
                    line.setUtf8(made);
                    if (r) {
                        if (!replaceValueInPlace(line, QLatin1String("rating"), r->text))
                            line = setAttributeInLine(QStringLiteral("rating"), r->text, line);
                        edited = true;
                    }
                    if (noArtwork) {
                        for (const QLatin1String a : kNoArtwork)
                            if (removeAttributeInPlace(line, QString(a))) edited = true;
                    }
                    made = line.utf8();
                }
                const bool lineMade = made.constData() != s.line.constData();
                if (lineMade) run.madeLines[i] = std::move(made);
                const QByteArray& line = lineMade ? run.madeLines[i] : s.line;
                // What the read back looks up, found while the line is at hand.
                auto& mark = run.marks[i];
                findAttributesBytes(line, kReadBack, mark.at);
                mark.bytes = line.constData();
                mark.size = line.size();
                // The file holds no carriage returns.
                const bool returns = line.contains('\r');
                const QByteArray& put =
                    returns ? bytes.madeAnew.emplace_back(QByteArray(line).replace("\r", ""))
                            : line;
                bytes.pieces.push_back({const_cast<char*>(kBefore), 4});
                bytes.pieces.push_back(
                    {const_cast<char*>(put.constData()), static_cast<size_t>(put.size())});
                run.findEdit(i, s, &line, returns, chunk);
                run.written[i] = 1;
                run.ids[i] = idBytes(s.id);
            }
            if (edited) linesEdited = true;
        },
        // Each chunk goes into the file as soon as it is made, in the file's order, while the
        // next ones are made: a core the making leaves idle puts them down. Each song's line
        // follows the line end before it, one piece for both: a piece is a step of its own
        // for the kernel, tens of thousands of them.
        [&](size_t c) {
            run.takeEdits(chunkEdits[c]);
            run.put(chunkBytes[c].pieces.data(), chunkBytes[c].pieces.size());
            chunkBytes[c] = ChunkBytes();
        },
        [&](size_t done) { run.madeSoFar(done); }, std::chrono::milliseconds(50));
    run.linesEdited = linesEdited;
    run.madeSoFar(upper);
    run.doc += " </files>\n\n";
}

void writePlaylist(WriteRun& run, const clsDbPlayList& pl) {
    QByteArray& doc = run.doc;
    doc += (QStringLiteral("<playlist name=\"") + escapeName(pl.PlayListName()) +
            QStringLiteral("\" plid=\"") + pl.PlayListPLID() + QLatin1Char('"'))
               .toUtf8();
    if (pl.isPlayListPodCast()) doc += " podcast=\"1\"";
    doc += " >\n";
    for (qint32 k = 1; k <= pl.PlayListCount(); ++k) {
        auto pos = static_cast<size_t>(pl.ReadSongID(k));
        // A song deleted with another playlist is left out here too.
        if (pos >= 1 && pos < run.written.size() && run.written[pos]) {
            const std::string& id = run.ids[pos];
            doc += "  <add id=\"";
            doc.append(id.data(), static_cast<qsizetype>(id.size()));
            doc += "\" />\n";
        }
    }
    doc += "</playlist>\n\n";
}

// Song references in the kept smart-playlist blocks were turned into positions by the
// reader; they go back to the songs' own ids, as the playlists' members do.
QString smartTextWithIds(const WriteRun& run) {
    return rewriteIdReferences(run.smartText, [&run](QStringView value, QString& out) {
        bool ok = false;
        qint32 pos = value.toInt(&ok);
        if (!ok || pos < 1 || static_cast<size_t>(pos) >= run.songs.size()) return false;
        out += run.songs[static_cast<size_t>(pos)].id;
        return true;
    });
}

// The playlists part ("All songs" is never written), then the kept smart playlists.
void writePlaylistsPart(WriteRun& run) {
    for (size_t p = 2; p < run.playlists.size(); ++p)
        if (!run.playlists[p].FlagDelete()) writePlaylist(run, run.playlists[p]);
    run.doc += smartTextWithIds(run).toUtf8() + "\n</gnuPod>\n";
    if (run.doc.contains('\r')) run.doc.replace("\r", "");
    run.finishEdits();
}

// The rest of the file after its songs part, and the file put in place: replaced whole or not
// at all. It is not waited onto the disk: every start extracts the work file from the iPod
// afresh, so after a power cut the next start never reads this copy, and the wait cost more
// than the write. It touches nothing but the run: it may go on beside the window's thread.
// What went wrong is kept in the run's `error`.
void writeWorkFile(WriteRun& run) {
    run.put("\n");
    run.doc += "\r\n";
    run.put(run.doc);
    if (run.error.empty() && !run.file->flush()) run.error = run.file->errorString().toStdString();
    if (!run.error.empty()) return;
    QTemporaryFile& f = *run.file;
    // Keeps what the file it replaces allowed; a new one stays private to the user.
    std::error_code ec;
    const auto old = std::filesystem::status(run.target, ec);
    if (!ec && std::filesystem::exists(old))
        std::filesystem::permissions(f.fileName().toStdString(), old.permissions(), ec);
    f.close();
    if (f.error() != QFileDevice::NoError) {
        run.error = f.errorString().toStdString();
        return;
    }
    const std::string written = f.fileName().toStdString();
    // The file it replaces is removed once the writer runs: with the blocks of tens of
    // megabytes to give back, that too is a wait.
    try {
        if (ipoddb::swapIntoPlace(written, run.target.string())) run.replacedFile = written;
    } catch (const std::exception& e) {
        run.error = e.what();
        return;
    }
    f.setAutoRemove(false);
}

}  // namespace

namespace detail {

QString batchPath(SongDatabase& db) {
    return db.identity().root + QStringLiteral("mlwU.bat");
}

// The write batch on the iPod root. It is written whole or not at all: a cut-off batch
// would run a cut-off command line.
void writeBatch(SongDatabase& db) {
    const QString programFolder = QString::fromStdString(platform::fs::programFolder());
    const QByteArray text =
        (programFolder.left(2) + QStringLiteral("\r\nCD ") + programFolder +
         QStringLiteral("\r\n") + WriterCommandLine(db) + QStringLiteral("\r\n"))
            .toUtf8();
    auto native = platform::fs::toNative(batchPath(db).toStdString());
    if (!native) throw std::runtime_error("Path not found");
    if (const auto failed = ModMainCode::WriteFileWhole(*native, text))
        throw std::runtime_error(failed->toStdString());
}

QString lastModified(const QString& windowsPath) {
    auto native = platform::fs::toNative(windowsPath.toStdString());
    QFileInfo info(native ? QString::fromStdString(native->string()) : QString());
    return ModMainCode::GeneralDate(info.lastModified());
}

// The edits this write found go into the writer's request. None, the request asks for the
// whole work file, which holds them too.
void handEdits(WriteRun& run) {
    if (std::exchange(run.editsHanded, true)) return;
    SongDatabase& db = run.db;
    writeBack(db).handEdits(run.listMade && run.list ? std::move(*run.list) : std::string());
    run.list.reset();
    // The waiting writer's request is finished by its run, with what is there now.
    stopAwaitingEdits(db);
}

bool handEditsOnceWritten(WriteRun& run) {
    if (!run.listMade || !run.list || !run.error.empty()) return false;
    handEdits(run);
    return true;
}

bool writeReachesIPod(const SongDatabase& db, bool asked) {
    if (asked || writeBack(db).iPodBehind()) return true;
    for (size_t i = 1; i < model(db).songs.size(); ++i)
        if (!model(db).songs[i].FlagDelete && fileRating(model(db).songs[i].rating)) return true;
    return false;
}

bool awaitEditsLater(SongDatabase& db) {
    if (!writeBack(db).baseKept()) return false;
    // Smart and podcast playlists are written by the whole write only: no list would come.
    if (!model(db).smartPlaylistText.trimmed().isEmpty()) return false;
    for (size_t p = 2; p < model(db).playlists.size(); ++p)
        if (!model(db).playlists[p].FlagDelete() && model(db).playlists[p].isPlayListPodCast())
            return false;
    writeBack(db).awaitEdits();
    return true;
}

void stopAwaitingEdits(SongDatabase& db) {
    writeBack(db).stopAwaitingEdits();
}

void dropEdits(SongDatabase& db) {
    writeBack(db).dropEdits();
}

// The writer tool turns the work file into the iPod's database: the edits go down for it, and
// the window says so while it runs.
void beginIPodUpdate(WriteRun& run) {
    handEdits(run);
    run.progress.label(QStringLiteral("Updating iPod..."));
    run.progress.repaint();
}

void writerStarted(WriteRun& run) {
    run.dropReplaced();
}

// The iPod database's time after the writer tool is kept; the work file's, which the close
// compares, the writer's run notes itself.
void endIPodUpdate(WriteRun& run, WriterOutcome outcome) {
    SongDatabase& db = run.db;
    if (outcome == WriterOutcome::Written)
        run.proc.step(48, [&] {
            if (db.program().saveSetting)
                db.program().saveSetting(
                    settings::kModTime.section(), settings::kModTime.key(),
                    lastModified(db.identity().root +
                                 QStringLiteral("iPod_Control\\iTunes\\iTunesDB")));
        });
    dropEdits(db);
}

// The model read from the iPod afresh, dropping what this copy had not written: the user
// chose the iPod's songs as another program left them.
void rereadFromIPod(SongDatabase& db, std::function<void()> then) {
    writeBack(db).rereadFromIPodBegun();
    // The new read writes the work file: the last read's lines and write are over first.
    db.settleLines();
    ReadIPodAgain(
        db, IPodRead::start(db.identity().root, true),
        [&db](IPodRead* read) {
            if (read)
                NoteIPodDatabaseStamp(db, read->stamp());
            else
                NoteIPodDatabaseRead(db);
        },
        // Once the work file stands: it is the base later edits are measured from.
        [&db] { NoteWorkFileIsIPods(db); },
        [&db, then = std::move(then)](bool) {
            model(db).changed = false;
            writeBack(db).noteReadFromIPod(workFileStamp(db));
            if (then) then();
        });
}

// The whole work file, or nothing when it cannot be read.
std::optional<QByteArray> fileBytes(const QString& windowsPath) {
    const auto native = platform::fs::toNative(windowsPath.toStdString());
    if (!native) return std::nullopt;
    QFile f(QString::fromStdString(native->string()));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}

std::optional<QByteArray> workFileBytes(SongDatabase& db) {
    return fileBytes(db.workFilePath());
}

// The work file as the iPod's database last stood (NoteWorkFileIsIPods), while its copy is
// whole: nothing when there is none or it was cut short.
std::optional<QByteArray> iPodDbText(SongDatabase& db) {
    if (writeBack(db).iPodDbTextSize() < 0) return std::nullopt;
    std::optional<QByteArray> text = fileBytes(db.iPodDbTextPath());
    if (!text || text->size() != writeBack(db).iPodDbTextSize()) return std::nullopt;
    return text;
}

namespace {

// Where this copy's later edits are measured from, once the work file a write merged with
// another program's database is read.
void mergedIsRead(SongDatabase& db) {
    writeBack(db).forgetWrittenFile();
    const auto mergedOnto = writeBack(db).takeMergedOnto();
    model(db).changed = writeBack(db).iPodBehind();
    if (!writeBack(db).iPodBehind()) {
        NoteIPodDatabaseRead(db);
        NoteWorkFileIsIPods(db);
    } else if (mergedOnto) {
        // The model now holds the other program's changes: measured from the old start,
        // they would count as this copy's own at the next merge.
        NoteIPodDatabaseText(db, mergedOnto->text, mergedOnto->stamp);
    }
}

}  // namespace

// The model read from the work file a write merged with another program's database. Once
// the iPod holds that file it is where later edits are measured from; while it does not
// (the writer failed), the next write merges from the same start again.
void rereadMerged(SongDatabase& db, std::function<void()> then) {
    writeBack(db).rereadMergedBegun();
    ReadWorkFileAgain(db, AfterReread::AllSongs, [&db, then = std::move(then)](bool) {
        mergedIsRead(db);
        if (then) then();
    });
}

void readBackAsked(SongDatabase& db, std::function<void()> then) {
    if (writeBack(db).rereadFromIPodAsked())
        return rereadFromIPod(db, [&db, then = std::move(then)] { readBackAsked(db, then); });
    if (writeBack(db).rereadMergedAsked()) return rereadMerged(db, std::move(then));
    if (then) then();
}

void removeBatch(SongDatabase& db) {
    if (auto native = platform::fs::toNative(batchPath(db).toStdString())) {
        std::error_code ec;
        std::filesystem::remove(*native, ec);
    }
}

// The model as the write takes it, in one pass on the model's thread: what the file is made
// of beside it, whatever the model does meanwhile. Every write of the work file starts here.
// Whether the write left no song and no playlist out, so that a read of the file would give
// every song the position it has now, is found on the way.
void takeModelAtWrite(WriteRun& run) {
    const SongModel& m = model(run.db);
    run.songs.resize(m.songs.size());
    bool kept = true;
    for (size_t i = 1; i < m.songs.size(); ++i) {
        // Each song's line and id count who holds them in blocks far apart on the heap: asked
        // for a few songs ahead, as the songs part asks for them.
        if (i + kAhead < m.songs.size()) {
            const clsDbSong& ahead = m.songs[i + kAhead];
            __builtin_prefetch(ahead.fileLine().utf8().constData(), 1);
            __builtin_prefetch(ahead.ID.constData(), 1);
        }
        if (i + 2 * kAhead < m.songs.size()) {
            const clsDbSong& further = m.songs[i + 2 * kAhead];
            __builtin_prefetch(&further.FlagDelete);
            __builtin_prefetch(&further.fileLine());
            __builtin_prefetch(&further.ID);
        }
        const clsDbSong& song = m.songs[i];
        SongAtWrite& s = run.songs[i];
        s.deleted = song.FlagDelete;
        kept = kept && !s.deleted;
        if (s.deleted) {
            s.id = song.ID;
            continue;
        }
        s.line = song.fileLine().utf8();
        s.id = song.ID;
        s.rating = song.rating;
        s.noArtwork = song.artworkCount == 0;
    }
    run.playlists = m.playlists;
    for (size_t p = 2; p < run.playlists.size(); ++p)
        if (run.playlists[p].FlagDelete()) kept = false;
    run.smartText = m.smartPlaylistText;
    run.keptEveryPosition = kept;
    run.marks = writeBack(run.db).beginLineMarks(m.songs.size());
    run.nameFile();
}

// Once the file is down, the model holds what the file holds: each line the write changed
// goes into its song, unless an edit changed the song's line since the write took it (that
// edit is the next write's). Its old bytes are let go with the run.
void takeMadeLines(WriteRun& run) {
    SongModel& m = model(run.db);
    const size_t n = std::min(run.madeLines.size(), m.songs.size());
    for (size_t i = 1; i < n; ++i) {
        QByteArray& line = m.songs[i].fileLine().utf8();
        if (line.constData() != run.songs[i].line.constData()) {
            // The mark names bytes the model does not hold, and may never: they are let go.
            if (i < run.marks.size()) run.marks[i] = {};
            continue;
        }
        if (!run.madeLines[i].isNull()) line = std::move(run.madeLines[i]);
    }
    std::vector<QByteArray>().swap(run.madeLines);
}

// What a read of the file just written would change in the model, done in place: each
// rating the write put in the file's scale goes back to stars and the built-in smart
// playlists are made afresh. The file holds the model: the read back is no edit.
namespace {

// What a rating's text in a line reads as after a write: the file's scale is read back into
// stars, in the song and in its line.
struct RatingRead {
    bool fileScale = false;
    double rating = 0;
    QString stars;
    QByteArray plainStars;  // the stars as the line takes them in place, when they need no escape
};

RatingRead readRating(QByteArrayView value, const Numbers& numbers) {
    RatingRead out;
    const auto r = parseNumber(value.isEmpty() ? QStringLiteral("0") : QString::fromUtf8(value),
                               numbers.locale);
    if (!r || !ModMainCode::IsFileScaleRating(*r)) return out;
    out.fileScale = true;
    out.rating = ModMainCode::StarsOfLineRating(*r);
    out.stars = numbers.stars(ModMainCode::StarsOfFileRating(*r));
    if (isPlainValue(out.stars)) out.plainStars = out.stars.toLatin1();
    return out;
}

}  // namespace

void readBackInPlace(SongDatabase& db) {
    const size_t n = model(db).songs.size() - 1;
    std::vector<std::uint8_t> lists(n + 1, 0);
    // The write's marks, while no edit came since it made the lines.
    const auto& marks = writeBack(db).lineMarks();
    const bool marked = !model(db).changed && marks.size() == n + 1;
    const Numbers numbers;
    onAllCores(
        n,
        [&](Ranges& ranges, std::atomic<size_t>&) {
            // The few ratings the songs share, each read once: a rating written as one to
            // three plain digits by its number.
            std::array<std::optional<RatingRead>, 1000> known;
            // The songs share a few descriptions: each is looked through once in a row.
            QString fdesc;
            bool videoDescription = false;
            size_t from, to;
            while (ranges.take(from, to)) {
                for (size_t i = from + 1; i <= to; ++i) {
                    clsDbSong& song = model(db).songs[i];
                    QByteArray& line = song.fileLine().utf8();
                    // The rating and the movie flag: where the write found them in the line,
                    // while it is the one the write left, or found in one pass over the line.
                    std::array<qsizetype, 2> at{};
                    const auto* mark = marked ? &marks[i] : nullptr;
                    if (mark && mark->bytes == line.constData() && mark->size == line.size())
                        at = mark->at;
                    else
                        findAttributesBytes(line, kReadBack, at);
                    const QByteArrayView value =
                        at[0] < 0 ? QByteArrayView() : valueBytesAt(line, at[0] + 7);
                    size_t number = 0;
                    bool digits = value.size() >= 1 && value.size() <= 3;
                    for (const char c : value) {
                        digits = digits && c >= '0' && c <= '9';
                        number = number * 10 + static_cast<size_t>(c - '0');
                    }
                    std::optional<RatingRead> once;
                    std::optional<RatingRead>& read = digits ? known[number] : once;
                    if (!read) read = readRating(value, numbers);
                    const RatingRead& r = *read;
                    // Read before the rating changes: a value set where it stands moves no
                    // other value's name, and holds no "&".
                    QString movieFlag = songLineValueAt(song.fileLine(), "movie_flag", at[1]);
                    if (r.fileScale) {
                        // Where the value stands, as replaceValueInPlace would put it, or
                        // the text's way.
                        if (r.plainStars.isNull() ||
                            !setValueAt(line, at[0], kReadBack[0].size(), r.plainStars)) {
                            if (!replaceValueInPlace(song.fileLine(), QLatin1String("rating"),
                                                     r.stars))
                                song.fileLine() = setAttributeInLine(QStringLiteral("rating"),
                                                                     r.stars, song.fileLine());
                            movieFlag = songLineValue(song.fileLine(), "movie_flag");
                        }
                        song.rating = r.rating;
                    }
                    if (song.fdesc != fdesc) {
                        fdesc = song.fdesc;
                        videoDescription = describesVideo(fdesc);
                    }
                    lists[i] = smartListsOf(song, movieFlag, videoDescription);
                }
            }
        },
        [](size_t) {});
    // Taken once: the lines they name change from here.
    writeBack(db).dropLineMarks();
    for (int list = 1; list <= 6; ++list) {
        clsDbSmartPlaylist fresh;
        fresh.setPlayListName(model(db).smartPlaylists[static_cast<size_t>(list)].PlayListName());
        model(db).smartPlaylists[static_cast<size_t>(list)] = std::move(fresh);
    }
    for (size_t i = 1; i <= n; ++i)
        for (size_t list = 1; list <= 6; ++list)
            if (lists[i] & (1u << list))
                model(db).smartPlaylists[list].AddID(static_cast<qint32>(i));
}

}  // namespace detail

QString WriterCommandLine(SongDatabase& db) {
    // No shell ever sees this line, but its quoting must still hold: a double quote in
    // the iPod's name would end the name early.
    QString name = db.identity().name;
    name.replace(QLatin1Char('"'), QLatin1Char('\''));
    QString cmd = QStringLiteral("toipod.exe -m=") + db.identity().root.left(2) +
                  QStringLiteral(" -n=\"") + name + QLatin1Char('"');
    if (!db.identity().firewireGuid.isEmpty())
        cmd += QStringLiteral(" --fwguid=") + db.identity().firewireGuid;
    return cmd;
}

namespace detail {

void endWriteRun(WriteRun* run) {
    delete run;
}

WriteRun* beginWorkFile(SongDatabase& db, bool& toIPod) {
    // Every song's line is written, on all cores: each stands whole first.
    db.settleLines();
    auto run = std::make_unique<WriteRun>(db);
    run->edited = std::exchange(model(db).changed, false);
    run->progress.repaint();
    takeModelAtWrite(*run);
    run->findEdits();
    if (writeBack(db).iPodBehind()) toIPod = true;
    run->deletions = writeBack(db).takeDeletionsWaiting();
    return run.release();
}

void putWorkFileDown(WriteRun& run) {
    writeSongsPart(run);
    writePlaylistsPart(run);
    if (run.error.empty()) writeWorkFile(run);
}

void showWorkFileMade(WriteRun& run) {
    run.showMade();
}

bool workFileDown(WriteRun& run, bool& toIPod, const std::function<void(WriteRun&)>& onceWritten) {
    SongDatabase& db = run.db;
    run.showMade();
    // The writer tool never runs on a work file that failed to write.
    const bool fileWritten = run.proc.step(40, [&run] {
        if (!run.error.empty()) throw std::runtime_error(run.error);
    });
    if (run.linesEdited) toIPod = true;
    if (fileWritten) takeMadeLines(run);
    if (fileWritten && toIPod && onceWritten) onceWritten(run);
    // From here the work file is this copy's own, while the writer tool still runs.
    if (fileWritten) {
        writeBack(db).noteDeletionsInWorkFile(std::move(run.deletions));
        // The model is the file's, song for song, only while no edit came since the write.
        writeBack(db).noteWorkFileWritten(workFileStamp(db),
                                          run.keptEveryPosition && !model(db).changed);
    } else {
        writeBack(db).putBackDeletions(std::move(run.deletions));
        writeBack(db).noteWorkFileRefused();
    }
    // A file that was not put down lacks the edits: they stay for the next write.
    if (!fileWritten && run.edited) model(db).changed = true;
    return fileWritten;
}

WriteRun* makeWorkFile(SongDatabase& db, bool& toIPod, bool& fileWritten,
                       const std::function<void(WriteRun&)>& onceWritten) {
    WriteRun* run = beginWorkFile(db, toIPod);
    putWorkFileDown(*run);
    fileWritten = workFileDown(*run, toIPod, onceWritten);
    return run;
}

}  // namespace detail

}  // namespace modDB
