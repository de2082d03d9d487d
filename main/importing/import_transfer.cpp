#include "main/importing/import_transfer.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <deque>
#include <memory>
#include <optional>
#include <set>

#include "common/date_format.h"
#include "common/extraction.h"
#include "common/globals.h"
#include "common/paths.h"
#include "main/database/db_globals.h"
#include "main/database/mod_db.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/ui/dialogs/dialogs.h"

namespace importing {

namespace {

QString nativeOf(const QString& windowsPath) {
    const auto n = platform::fs::toNative(windowsPath.toStdString());
    return n ? QString::fromStdString(n->string()) : QString();
}

// Created or emptied, then written. The model line is made anew before every run, so it is
// not waited onto the disk.
bool writeFile(const QString& windowsPath, const QByteArray& bytes) {
    const QString native = nativeOf(windowsPath);
    if (native.isEmpty()) return false;
    QFile f(native);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() &&
           f.flush();
}

// One add-song tool takes every song of a run, a line each, and answers each line once the
// song is in the work file: starting the tool once a song cost far more than the song. Lines
// go out ahead of the answers, so that the tool never waits on the window between two songs;
// it takes them in turn and answers in the same order.
class AddSongSession {
public:
    struct Outcome {
        bool added = false;     // in the work file: copied now, or found there already
        bool already = false;   // found there already, not copied again
        bool answered = false;  // false: the tool ended or could not start
        qint64 id = 0;          // the new song's id, when it was copied now
        QString why;            // the tool's reason, when it refused the song
    };

    explicit AddSongSession(QString root) : root_(std::move(root)) {}
    ~AddSongSession() { finish({}); }

    // Hands one line to the tool, started first when none runs; false, with the reason,
    // when it cannot start.
    bool send(const QString& arguments, QString* why) {
        if (!process_ && !start(why)) return false;
        process_->write((arguments + QLatin1Char('\n')).toUtf8());
        return true;
    }

    // The answer to the oldest line not answered yet; `wait` runs while the tool works.
    // When the tool ended instead, the lines it had not answered end with it.
    Outcome next(const std::function<void()>& wait) {
        Outcome out;
        if (!process_) {
            out.why = "the add-song tool ended";
            return out;
        }
        while (!process_->canReadLine() && process_->state() != QProcess::NotRunning) {
            process_->waitForReadyRead(50);
            if (wait) wait();
        }
        if (!process_->canReadLine()) {
            const QString said = QString::fromUtf8(process_->readAllStandardError()).trimmed();
            out.why = "the add-song tool ended" + (said.isEmpty() ? QString() : ": " + said);
            process_.reset();
            return out;
        }
        const QStringList answer =
            QString::fromUtf8(process_->readLine()).trimmed().split(QLatin1Char('\t'));
        out.answered = true;
        out.already = answer.front() == QLatin1String("already");
        out.added = out.already || answer.front() == QLatin1String("added");
        if (out.added && !out.already && answer.size() > 1) out.id = answer[1].toLongLong();
        if (!out.added) out.why = answer.mid(1).join(QLatin1Char(' '));
        return out;
    }

    // The tool ends when its input does.
    void finish(const std::function<void()>& wait) {
        if (!process_) return;
        process_->closeWriteChannel();
        // A tool that ended already (seen while events ran) has nothing left to wait for.
        while (process_->state() != QProcess::NotRunning && !process_->waitForFinished(50))
            if (wait) wait();
        process_.reset();
    }

private:
    bool start(QString* why) {
        const auto program = platform::process::resolveProgram(QStringLiteral("addsong.exe"));
        if (!program) {
            *why = "the add-song tool is missing";
            return false;
        }
        process_ = std::make_unique<QProcess>();
        process_->setProgram(*program);
        process_->setArguments({"-m=" + root_, "--from-input"});
        process_->setProcessEnvironment(platform::process::programEnvironment());
        process_->setWorkingDirectory(platform::process::programFolderNative());
        process_->start();
        if (!process_->waitForStarted(-1)) {
            *why = "the add-song tool did not start: " + process_->errorString();
            process_.reset();
            return false;
        }
        return true;
    }

    QString root_;
    std::unique_ptr<QProcess> process_;
};

// Lines handed to the tool ahead of its answers: enough to keep it busy while the window
// takes its turn on a loaded machine. The tool takes up to 32 at once and waits once for the
// disk for them all, and that wait costs far more than a small song's copy: with fewer lines
// ahead it waited twice as often. Twice that many keep its next batch at hand while the
// window takes the answers of the last one: with one batch ahead the tool waited for lines
// while the window took answers, and the window for answers while the tool worked. Each one
// more is a song that still goes in after a Cancel, and a Cancel waits for its copy: past the
// next line, the files the lines name hold a few megabytes at most beyond the oldest.
constexpr std::size_t kLinesAhead = 64;
constexpr qint64 kBytesAhead = 8000000;

// The id of the work file's last song: the adder puts each song it copies at the end of the
// list, under an id above every other. Nothing when the file cannot be read.
std::optional<qint64> lastSongId(modDB::SongDatabase& database) {
    QFile f(nativeOf(database.workFilePath()));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray text = f.readAll();
    const qsizetype end = text.lastIndexOf("</files>");
    const qsizetype line = end < 0 ? -1 : text.lastIndexOf("<file ", end);
    if (line < 0) return std::nullopt;
    const qsizetype lineEnd = text.indexOf('\n', line);
    const qsizetype at = text.indexOf(" id=\"", line);
    if (at < 0 || at > lineEnd) return std::nullopt;
    const qsizetype from = at + 5;
    bool ok = false;
    const qint64 id = text.mid(from, text.indexOf('"', from) - from).toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

// The greatest song id of the model: the work file held none greater when it was read.
qint64 modelMaxSongId(const modDB::SongModel& model) {
    qint64 most = 0;
    for (const clsDbSong& s : model.songs) most = std::max(most, s.ID.toLongLong());
    return most;
}

// Why the adder refused a row's file: what the list already knew of the file comes first,
// then what the tool said.
QString refusalReason(const ImportListRow& row, const QString& toolSaid) {
    const QFileInfo file(nativeOf(row.path));
    if (!file.exists()) return "the file is not there any more";
    if (file.size() == 0) return "the file is empty";
    if (!row.state.isEmpty() && row.state != QLatin1String("no tags: title from the file name"))
        return row.state;
    if (!toolSaid.isEmpty()) return toolSaid;
    return "the iPod did not take it (not playable audio, or on the iPod already)";
}

QString now() {
    return ModMainCode::GeneralDate(QDateTime::currentDateTime());
}

}  // namespace

QString TransferPlaylist(const TransferOptions& o) {
    QString p = o.newPlaylist.trimmed().isEmpty() ? o.comboPlaylist : o.newPlaylist.trimmed();
    p = p.trimmed();
    if (p.toLower() == QLatin1String("all songs")) p.clear();
    return p;
}

qint64 SpaceNeeded(const QString& path, qint64 fileBytes) {
    const bool wav = path.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive);
    return (wav ? 32000000 : 6000000) + std::max<qint64>(fileBytes, 0);
}

std::optional<qint64> IPodFreeBytes(const QString& root) {
    const auto s = platform::fs::space((root.left(2) + "\\").toStdString());
    if (!s) return std::nullopt;
    return static_cast<qint64>(s->free);
}

TransferResult TransferToIPod(const ModMainCode::IPodIdentity& ipod, modDB::SongDatabase& database,
                              const std::vector<ImportListRow>& rows, const TransferOptions& o,
                              const TransferHooks& hooks) {
    modDB::SongModel& model = database.songs;
    TransferResult result;
    auto log = [&](const QString& s) {
        if (hooks.log) hooks.log(s);
    };
    // Events run about every 50 ms, not once or twice a song: the window painted its log,
    // bars and list for every song, which cost more than the song's own work. Waiting for a
    // batch runs them anyway, so the clock starts again after each. The bars draw themselves
    // at every value they are given, so they are given the latest one then, as nothing shows
    // in between.
    QElapsedTimer pumped;
    int percent = 0, percentShown = -1;
    bool ipodGone = false;
    std::vector<size_t> arrived;  // rows told done, in the work file until the database write
    std::set<size_t> handedOver;  // rows the adder has and has not answered for yet
    // The songs copied, or being copied, onto the iPod when it went: no database names them,
    // and the user is told they take room there.
    QString leftOnIPod;
    // No song of this run is in a database the user's iPod holds before the writer ran (the
    // adder may even go on copying onto a disk already taken away): once the iPod is gone,
    // every row told done is the user's to import again, and no later answer ticks a row.
    auto gone = [&] {
        ipodGone = true;
        std::set<size_t> left(handedOver);
        for (const size_t i : arrived) {
            left.insert(i);
            if (hooks.rowUndone) hooks.rowUndone(static_cast<int>(i));
        }
        arrived.clear();
        result.transferred = 0;
        if (left.empty()) return;
        leftOnIPod = QStringLiteral(
            "These songs were copied, or were being copied, to the iPod when it was "
            "disconnected. The iPod's song list does not name them, but they take room on it:");
        for (const size_t i : left)
            leftOnIPod += QStringLiteral("\r\n") + rows[i].title + QStringLiteral(" (") +
                          rows[i].path + QStringLiteral(")");
        leftOnIPod += QStringLiteral(
            "\r\n\r\nConnect the iPod again and use Cleanup to add them to its song list or to "
            "delete them.");
    };
    // The window's presence check may find the iPod gone among the events run below, and
    // its message ends the program: the list it leaves on the screen marks no song the iPod
    // lacks, whenever the answers came.
    ModMainCode::SetIPodGoneHook([&] {
        if (!ipodGone) gone();
        return leftOnIPod;
    });
    struct Unhook {
        ~Unhook() { ModMainCode::SetIPodGoneHook({}); }
    } unhook;
    auto pump = [&](bool now = false) {
        if (!now && pumped.isValid() && pumped.elapsed() < 50) return;
        // Before the window's events run, among them the presence check, whose message ends
        // the program: the list it leaves on the screen marks no song the iPod lacks.
        if (!ipodGone && !arrived.empty() && !ModMainCode::IPodPresent(ipod.root)) gone();
        if (hooks.progress && percent != percentShown) hooks.progress(percentShown = percent);
        if (hooks.pumpEvents) hooks.pumpEvents();
        pumped.start();
    };
    auto cancelled = [&] { return hooks.cancelled && hooks.cancelled(); };
    const QString program = QStringLiteral("Mellowin");

    if (rows.size() > 32000) {
        platform::ui::MsgBox(
            "Sorry, in this version of Mellowin you may only copy up to 32000 files at once!",
            platform::ui::mb::Information, program);
        result.refused = true;
        return result;
    }
    const QString root = ipod.root.left(2);
    const QString playlist = TransferPlaylist(o);
    QString tempFolder = QString::fromStdString(platform::fs::tempFolder());
    if (!tempFolder.endsWith(QLatin1Char('\\'))) tempFolder += QLatin1Char('\\');
    QStringList notAdded;  // "file: why", for the closing message
    modDB::WriterOutcome writerOutcome = modDB::WriterOutcome::Written;

    // Edits not yet written reach the work file before the adder adds to it.
    modDB::ReadAgain(database, modDB::AfterReread::AllSongs, [&] {
        std::unique_ptr<AddSongSession> adder;
        // A song found on the iPod already counts only when it joined a playlist.
        const bool joined = !playlist.isEmpty() || o.podcast;
        // Rows handed to the tool and not answered yet, oldest first, with their bytes.
        struct Sent {
            size_t row;
            qint64 bytes;
        };
        std::deque<Sent> sent;
        qint64 sentBytes = 0;
        size_t next = 0;       // the next row to hand over
        size_t announced = 0;  // rows whose "importing" line is in the log
        qint64 newestId = 0;   // the greatest id of a song this run copied
        bool lackOfSpace = false, cancelSeen = false;

        auto judge = [&](size_t i, const QString& why) {
            if (why.isEmpty() && ipodGone) {
                // Copied, perhaps, but onto a disk the user no longer has.
            } else if (why.isEmpty()) {
                ++result.transferred;
                arrived.push_back(i);
                if (hooks.rowDone) hooks.rowDone(static_cast<int>(i));
            } else {
                const QString& path = rows[i].path;
                log(now() + " -> not added: " + path + ": " + why);
                notAdded << path + ": " + why;
                if (hooks.rowFailed) hooks.rowFailed(static_cast<int>(i), why);
            }
            percent = static_cast<int>(std::lround(100.0 * double(i + 1) / double(rows.size())));
            if (cancelled()) cancelSeen = true;
            pump();
        };
        // A row handed over again, to a new tool, is not announced twice.
        auto announce = [&](size_t i) {
            if (i < announced) return;
            announced = i + 1;
            ++result.tried;
            const ImportListRow& row = rows[i];
            log(now() + " -> importing song: " + row.title + ", Album: " + row.album +
                ", Artist: " + row.artist);
        };

        for (;;) {
            // A Cancel or a full iPod stops the lines; those sent are answered still.
            while (!cancelSeen && !lackOfSpace && !ipodGone && next < rows.size() &&
                   sent.size() < kLinesAhead) {
                // A Cancel keeps back every row not handed over yet, as when each row waited
                // for the one before; the first row is always tried.
                if (next > 0 && cancelled()) {
                    cancelSeen = true;
                    break;
                }
                const ImportListRow& row = rows[next];
                const QString path = row.path;
                const qint64 bytes = std::max<qint64>(row.bytes, 0);
                if (sent.size() >= 2 && sentBytes - sent.front().bytes + bytes > kBytesAhead) break;
                const auto free = hooks.freeBytes ? hooks.freeBytes() : IPodFreeBytes(ipod.root);
                // The file itself must fit as well as the margin, or the copy fills the iPod;
                // the songs handed over and not answered yet will take their room too.
                if (!free || *free - sentBytes < SpaceNeeded(path, bytes)) {
                    // A song refused meanwhile leaves its room: their answers come first.
                    if (sent.empty()) lackOfSpace = true;
                    break;
                }
                // A path that would end its own quoting cannot be passed whole; it is left
                // out rather than handed on cut short. Rows are judged in their order.
                if (path.contains(QLatin1Char('"')) || path.contains(QLatin1Char('\n')) ||
                    path.contains(QLatin1Char('\r'))) {
                    if (!sent.empty()) break;
                    announce(next);
                    judge(next++, "the name holds a quote or a line break");
                    continue;
                }
                announce(next);
                model.changed = true;
                if (!adder) {
                    // The work file no longer matches the iPod's database once a song is
                    // added: its mark of agreement goes before the first one.
                    QFile::remove(nativeOf(tempFolder + root.left(1) + ".itunesdb_md5"));
                    writeFile(tempFolder + "iPodModel.txt",
                              ("model = " + ipod.model + "\r\n").toUtf8());
                    adder = std::make_unique<AddSongSession>(root);
                }
                AddSongRequest r;
                r.ipodRoot = root;
                r.allowDuplicates = o.allowDuplicates;
                r.playlist = playlist;
                r.podcast = o.podcast;
                r.title = QuotedValueText(row.title);
                r.artist = QuotedValueText(row.artist);
                r.album = QuotedValueText(row.album);
                r.genre = row.genre;
                if (row.yearGiven) r.year = YearDigits(row.year);
                r.file = path;
                QString why;
                if (!adder->send(AddSongArguments(r, QDateTime::currentDateTime().toString("HHmm")),
                                 &why)) {
                    judge(next, refusalReason(rows[next], why));
                    ++next;
                    continue;
                }
                handedOver.insert(next);
                sent.push_back({next++, bytes});
                sentBytes += bytes;
            }
            if (sent.empty()) break;

            const Sent oldest = sent.front();
            sent.pop_front();
            sentBytes -= oldest.bytes;
            const AddSongSession::Outcome added = adder->next([&] { pump(); });
            QString why;
            if (!added.answered) {
                // The tool ended without answering. It takes its lines in turn, so only the
                // oldest of them can have reached the work file, as its last song under a
                // new id; the later ones go to a new tool.
                const qint64 known = std::max(newestId, modelMaxSongId(model));
                const auto last = lastSongId(database);
                if (last && *last > known)
                    newestId = *last;
                else
                    why = refusalReason(rows[oldest.row], added.why);
                if (!sent.empty()) next = sent.front().row;
                // Handed again, to a new tool.
                for (const Sent& again : sent) handedOver.erase(again.row);
                sent.clear();
                sentBytes = 0;
            } else if (added.already && !joined) {
                why = "on the iPod already";
            } else if (!added.added) {
                why = refusalReason(rows[oldest.row], added.why);
            } else {
                newestId = std::max(newestId, added.id);
            }
            // An iPod gone halfway (unmounted, emptied, another in its place) takes no more
            // songs: the presence check tells the user, and nothing is written where it was.
            if (!ipodGone && !why.isEmpty() && !ModMainCode::IPodPresent(ipod.root)) gone();
            if (ipodGone) {
                sent.clear();
                sentBytes = 0;
                break;
            }
            judge(oldest.row, why);
            handedOver.erase(oldest.row);
        }
        if (ipodGone) {
            if (adder) adder->finish([&] { pump(); });
            result.stopped = true;
            result.complete = false;
            // Not read again: the model keeps the songs as they were read.
            return false;
        }
        const bool stopped = lackOfSpace || cancelSeen;
        if (stopped) pump(true);  // the bar shows where the run stopped
        if (lackOfSpace)
            platform::ui::MsgBox("Import cancelled due to lack of space on the iPod.",
                                 platform::ui::mb::OkOnly, program);
        else if (cancelSeen)
            platform::ui::MsgBox(o.cancelMessage, platform::ui::mb::OkOnly, o.cancelTitle);
        if (adder) adder->finish([&] { pump(); });
        result.stopped = stopped;
        result.complete = !stopped && notAdded.isEmpty();

        // Whatever was added so far is written to the iPod: a stopped run leaves a database
        // that lists exactly the files copied.
        log(now() + " -> Updating iPod...");
        percent = 100;
        // The line and the full bar are painted while the writer runs, as its wait runs the
        // window's events from its start: painted first, they only held the writer back.
        if (hooks.progress) hooks.progress(percentShown = percent);
        // A writer that fails (a full iPod) leaves the iPod as it was: the user is told once
        // the transfer is over, and the next write sends the songs' entries.
        writerOutcome = modDB::RunWriterTool(database);
        // Gone by the database write: the adder may have gone on writing through a disk
        // already taken out of its folder. As gone halfway, nothing is read again.
        if (writerOutcome == modDB::WriterOutcome::Gone) {
            gone();
            result.stopped = true;
            result.complete = false;
            return false;
        }
        if (cancelled())
            platform::ui::MsgBox("Import cancelled. Not all songs imported.",
                                 platform::ui::mb::OkOnly, program);
        return true;
    });
    // The songs of the iPod stay in the window as they were read: the work file was not
    // written to an iPod, and the presence check ends the program.
    if (ipodGone) return result;
    model.changed = false;
    modDB::ReadFromIPodIfAsked(database);
    if (writerOutcome == modDB::WriterOutcome::NotWritten) {
        if (ModMainCode::IPodPresent(ipod.root)) modDB::TellIPodNotUpdated(database);
        result.complete = false;
    }
    if (!notAdded.isEmpty())
        platform::ui::MsgBox(QString::number(result.transferred) + " of " +
                                 QString::number(result.tried) + " songs added.\r\n\r\n" +
                                 notAdded.join("\r\n"),
                             platform::ui::mb::OkOnly | platform::ui::mb::Exclamation, program);
    return result;
}

}  // namespace importing
