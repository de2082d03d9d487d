#include "main/importing/import_transfer.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTimer>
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
#include "main/database/write_back_job.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/ui/dialogs/dialogs.h"

namespace importing {

// The add-song tool's answer to one line.
struct AddSongAnswer {
    bool added = false;     // in the work file: copied now, or found there already
    bool already = false;   // found there already, not copied again
    bool answered = false;  // false: the tool ended or could not start
    qint64 id = 0;          // the new song's id, when it was copied now
    QString why;            // the tool's reason, when it refused the song
};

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
    using Outcome = AddSongAnswer;

    explicit AddSongSession(QString root) : root_(std::move(root)) {}

    // Hands one line to the tool, started first when none runs; false, with the reason,
    // when it cannot start.
    bool send(const QString& arguments, QString* why) {
        if (!process_ && !start(why)) return false;
        process_->write((arguments + QLatin1Char('\n')).toUtf8());
        return true;
    }

    // The tool's process while one runs: its output and its end say an answer may be there.
    QProcess* process() const { return process_.get(); }

    // The answer to the oldest line not answered yet, nothing while the tool still works on
    // it. When the tool ended instead, the lines it had not answered end with it.
    std::optional<Outcome> take() {
        Outcome out;
        if (!process_) {
            out.why = "the add-song tool ended";
            return out;
        }
        if (!process_->canReadLine()) {
            if (process_->state() != QProcess::NotRunning) return std::nullopt;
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

    // The tool ends when its input does: true when it has ended, else its process's
    // finished signal tells.
    bool finish() {
        if (!process_) return true;
        process_->closeWriteChannel();
        if (process_->state() != QProcess::NotRunning) return false;
        process_.reset();
        return true;
    }

    // A session that goes with its run still going lets the tool end its song first.
    ~AddSongSession() {
        if (!process_) return;
        process_->closeWriteChannel();
        process_->waitForFinished(-1);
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

// The row as the user knows it, in what the run tells of it.
QString shownName(const ImportListRow& row) {
    return row.shownAs.isEmpty() ? row.path : row.shownAs;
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

// The run's state between the events it waits for.
struct TransferRun::State {
    const ModMainCode::IPodIdentity& ipod;
    modDB::SongDatabase& database;
    std::vector<ImportListRow> rows;
    TransferOptions o;
    TransferHooks hooks;
    TransferResult result;
    // The window is told about every 50 ms, not once or twice a song: the window painted its
    // log, bars and list for every song, which cost more than the song's own work. The bars
    // draw themselves at every value they are given, so they are given the latest one then,
    // as nothing shows in between.
    QElapsedTimer told;
    int percent = 0, percentShown = -1;
    bool ipodGone = false;
    std::vector<size_t> arrived;  // rows told done, in the work file until the database write
    std::set<size_t> handedOver;  // rows the adder has and has not answered for yet
    // The songs copied, or being copied, onto the iPod when it went: no database names them,
    // and the user is told they take room there.
    QString leftOnIPod;
    QString root, playlist, tempFolder;
    QStringList notAdded;  // "file: why", for the closing message
    modDB::WriterOutcome writerOutcome = modDB::WriterOutcome::Written;
    std::unique_ptr<modDB::ChangeRun> change;
    std::unique_ptr<modDB::WriterToolRun> writer;
    std::unique_ptr<AddSongSession> adder;
    // A song found on the iPod already counts only when it joined a playlist.
    bool joined = false;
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
    bool waitingAnswer = false;
    std::function<void()> afterAdder;  // once the tool has ended
    QTimer waitTick;                   // the window told while the tool works on a song

    State(const ModMainCode::IPodIdentity& i, modDB::SongDatabase& d) : ipod(i), database(d) {}
    void log(const QString& line) const {
        if (hooks.log) hooks.log(line);
    }
    bool cancelled() const { return hooks.cancelled && hooks.cancelled(); }
};

TransferRun::TransferRun(const ModMainCode::IPodIdentity& ipod, modDB::SongDatabase& database,
                         std::vector<ImportListRow> rows, TransferOptions o, TransferHooks hooks,
                         QObject* parent)
    : QObject(parent), s_(std::make_unique<State>(ipod, database)) {
    s_->rows = std::move(rows);
    s_->o = std::move(o);
    s_->hooks = std::move(hooks);
    s_->waitTick.setInterval(50);
    connect(&s_->waitTick, &QTimer::timeout, this, [this] { tell(); });
}

TransferRun::~TransferRun() {
    if (running_) ModMainCode::SetIPodGoneHook({});
}

// No song of this run is in a database the user's iPod holds before the writer ran (the
// adder may even go on copying onto a disk already taken away): once the iPod is gone,
// every row told done is the user's to import again, and no later answer ticks a row.
void TransferRun::gone() {
    State& s = *s_;
    s.ipodGone = true;
    std::set<size_t> left(s.handedOver);
    for (const size_t i : s.arrived) {
        left.insert(i);
        if (s.hooks.rowUndone) s.hooks.rowUndone(static_cast<int>(i));
    }
    s.arrived.clear();
    s.result.transferred = 0;
    if (left.empty()) return;
    s.leftOnIPod = QStringLiteral(
        "These songs were copied, or were being copied, to the iPod when it was "
        "disconnected. The iPod's song list does not name them, but they take room on it:");
    for (const size_t i : left)
        s.leftOnIPod += QStringLiteral("\r\n") + (s.rows[i].shownAs.isEmpty()
                                                      ? s.rows[i].title + QStringLiteral(" (") +
                                                            s.rows[i].path + QStringLiteral(")")
                                                      : s.rows[i].shownAs);
    s.leftOnIPod += QStringLiteral(
        "\r\n\r\nConnect the iPod again and use Cleanup to add them to its song list or to "
        "delete them.");
}

void TransferRun::tell(bool now) {
    State& s = *s_;
    if (!now && s.told.isValid() && s.told.elapsed() < 50) return;
    // Before the window's next events, among them the presence check, whose message ends
    // the program: the list it leaves on the screen marks no song the iPod lacks.
    if (!s.ipodGone && !s.arrived.empty() && !ModMainCode::IPodPresent(s.ipod.root)) gone();
    if (s.hooks.progress && s.percent != s.percentShown)
        s.hooks.progress(s.percentShown = s.percent);
    s.told.start();
}

void TransferRun::start() {
    if (running_) return;
    running_ = true;
    State& s = *s_;
    // The window's presence check may find the iPod gone among the events that run while
    // the songs go, and its message ends the program: the list it leaves on the screen
    // marks no song the iPod lacks, whenever the answers came.
    ModMainCode::SetIPodGoneHook([this] {
        if (!s_->ipodGone) gone();
        return s_->leftOnIPod;
    });
    if (s.rows.size() > 32000) {
        platform::ui::MsgBox(
            "Sorry, in this version of Mellowin you may only copy up to 32000 files at once!",
            platform::ui::mb::Information, QStringLiteral("Mellowin"));
        s.result.refused = true;
        return end();
    }
    s.root = s.ipod.root.left(2);
    s.playlist = TransferPlaylist(s.o);
    s.tempFolder = QString::fromStdString(platform::fs::tempFolder());
    if (!s.tempFolder.endsWith(QLatin1Char('\\'))) s.tempFolder += QLatin1Char('\\');
    s.joined = !s.playlist.isEmpty() || s.o.podcast;
    // Edits not yet written reach the work file before the adder adds to it.
    s.change = modDB::ChangeRun::begin(s.database);
    if (!s.change) return changeOver(false);
    step();
}

void TransferRun::judge(size_t i, const QString& why) {
    State& s = *s_;
    if (why.isEmpty() && s.ipodGone) {
        // Copied, perhaps, but onto a disk the user no longer has.
    } else if (why.isEmpty()) {
        ++s.result.transferred;
        s.arrived.push_back(i);
        if (s.hooks.rowDone) s.hooks.rowDone(static_cast<int>(i));
    } else {
        const QString name = shownName(s.rows[i]);
        s.log(now() + " -> not added: " + name + ": " + why);
        s.notAdded << name + ": " + why;
        if (s.hooks.rowFailed) s.hooks.rowFailed(static_cast<int>(i), why);
    }
    s.percent = static_cast<int>(std::lround(100.0 * double(i + 1) / double(s.rows.size())));
    if (s.cancelled()) s.cancelSeen = true;
    tell();
}

// A row handed over again, to a new tool, is not announced twice.
void TransferRun::announce(size_t i) {
    State& s = *s_;
    if (i < s.announced) return;
    s.announced = i + 1;
    ++s.result.tried;
    const ImportListRow& row = s.rows[i];
    s.log(now() + " -> importing song: " + row.title + ", Album: " + row.album +
          ", Artist: " + row.artist);
}

// Hands the tool lines ahead of its answers. A Cancel or a full iPod stops the lines; those
// sent are answered still.
void TransferRun::handOver() {
    State& s = *s_;
    while (!s.cancelSeen && !s.lackOfSpace && !s.ipodGone && s.next < s.rows.size() &&
           s.sent.size() < kLinesAhead) {
        // A Cancel keeps back every row not handed over yet, as when each row waited
        // for the one before; the first row is always tried.
        if (s.next > 0 && s.cancelled()) {
            s.cancelSeen = true;
            break;
        }
        const ImportListRow& row = s.rows[s.next];
        const QString path = row.path;
        const qint64 bytes = std::max<qint64>(row.bytes, 0);
        if (s.sent.size() >= 2 && s.sentBytes - s.sent.front().bytes + bytes > kBytesAhead) break;
        const auto free = s.hooks.freeBytes ? s.hooks.freeBytes() : IPodFreeBytes(s.ipod.root);
        // The file itself must fit as well as the margin, or the copy fills the iPod;
        // the songs handed over and not answered yet will take their room too.
        if (!free || *free - s.sentBytes < SpaceNeeded(path, bytes)) {
            // A song refused meanwhile leaves its room: their answers come first.
            if (s.sent.empty()) s.lackOfSpace = true;
            break;
        }
        // A path that would end its own quoting cannot be passed whole; it is left
        // out rather than handed on cut short. Rows are judged in their order.
        if (path.contains(QLatin1Char('"')) || path.contains(QLatin1Char('\n')) ||
            path.contains(QLatin1Char('\r'))) {
            if (!s.sent.empty()) break;
            announce(s.next);
            judge(s.next++, "the name holds a quote or a line break");
            continue;
        }
        announce(s.next);
        s.database.markEdited();
        if (!s.adder) {
            // The work file no longer matches the iPod's database once a song is
            // added: its mark of agreement goes before the first one.
            QFile::remove(nativeOf(s.tempFolder + s.root.left(1) + ".itunesdb_md5"));
            writeFile(s.tempFolder + "iPodModel.txt",
                      ("model = " + s.ipod.model + "\r\n").toUtf8());
            s.adder = std::make_unique<AddSongSession>(s.root);
        }
        AddSongRequest r;
        r.ipodRoot = s.root;
        r.allowDuplicates = s.o.allowDuplicates;
        r.playlist = s.playlist;
        r.podcast = s.o.podcast;
        r.title = QuotedValueText(row.title);
        r.artist = QuotedValueText(row.artist);
        r.album = QuotedValueText(row.album);
        r.genre = row.genre;
        if (row.yearGiven) r.year = YearDigits(row.year);
        r.file = path;
        QString why;
        QProcess* before = s.adder->process();
        if (!s.adder->send(AddSongArguments(r, QDateTime::currentDateTime().toString("HHmm")),
                           &why)) {
            judge(s.next, refusalReason(s.rows[s.next], why));
            ++s.next;
            continue;
        }
        // A tool started now: its output and its end are heard from here on.
        if (QProcess* tool = s.adder->process(); tool && tool != before) {
            connect(tool, &QProcess::readyReadStandardOutput, this, &TransferRun::toolSpoke,
                    Qt::QueuedConnection);
            connect(tool, &QProcess::finished, this, &TransferRun::toolEnded, Qt::QueuedConnection);
        }
        s.handedOver.insert(s.next);
        s.sent.push_back({s.next++, bytes});
        s.sentBytes += bytes;
    }
}

// Lines out, then the answers that are there already; the rest come by the tool's signals.
void TransferRun::step() {
    State& s = *s_;
    for (;;) {
        handOver();
        if (s.sent.empty()) return songsOver();
        const std::optional<AddSongAnswer> added = s.adder->take();
        if (!added) {
            s.waitingAnswer = true;
            s.waitTick.start();
            return;
        }
        if (!answered(*added)) return songsOver();
    }
}

void TransferRun::toolSpoke() {
    State& s = *s_;
    if (!s.waitingAnswer) return;
    const std::optional<AddSongAnswer> added = s.adder->take();
    if (!added) return tell();
    s.waitingAnswer = false;
    s.waitTick.stop();
    if (!answered(*added)) return songsOver();
    step();
}

void TransferRun::toolEnded() {
    State& s = *s_;
    if (s.afterAdder) {
        // The end of an earlier tool, heard late, is not this one's.
        if (!s.adder->finish()) return;
        const std::function<void()> then = std::move(s.afterAdder);
        s.afterAdder = {};
        return then();
    }
    toolSpoke();
}

// The oldest line's answer; false when the iPod has gone and no more songs go.
bool TransferRun::answered(const AddSongAnswer& added) {
    State& s = *s_;
    const State::Sent oldest = s.sent.front();
    s.sent.pop_front();
    s.sentBytes -= oldest.bytes;
    QString why;
    if (!added.answered) {
        // The tool ended without answering. It takes its lines in turn, so only the
        // oldest of them can have reached the work file, as its last song under a
        // new id; the later ones go to a new tool.
        const qint64 known = std::max(s.newestId, modelMaxSongId(s.database.songs()));
        const auto last = lastSongId(s.database);
        if (last && *last > known)
            s.newestId = *last;
        else
            why = refusalReason(s.rows[oldest.row], added.why);
        if (!s.sent.empty()) s.next = s.sent.front().row;
        // Handed again, to a new tool.
        for (const State::Sent& again : s.sent) s.handedOver.erase(again.row);
        s.sent.clear();
        s.sentBytes = 0;
    } else if (added.already && !s.joined) {
        why = "on the iPod already";
    } else if (!added.added) {
        why = refusalReason(s.rows[oldest.row], added.why);
    } else {
        s.newestId = std::max(s.newestId, added.id);
    }
    // An iPod gone halfway (unmounted, emptied, another in its place) takes no more
    // songs: the presence check tells the user, and nothing is written where it was.
    if (!s.ipodGone && !why.isEmpty() && !ModMainCode::IPodPresent(s.ipod.root)) gone();
    if (s.ipodGone) {
        s.sent.clear();
        s.sentBytes = 0;
        return false;
    }
    judge(oldest.row, why);
    s.handedOver.erase(oldest.row);
    return true;
}

// Runs `then` once the tool has ended (at once when none runs).
void TransferRun::afterTheTool(std::function<void()> then) {
    State& s = *s_;
    if (!s.adder || s.adder->finish()) return then();
    s.afterAdder = std::move(then);
}

// Every row answered, or the run stopped: what was added so far is written to the iPod.
void TransferRun::songsOver() {
    State& s = *s_;
    s.waitTick.stop();
    if (s.ipodGone) {
        return afterTheTool([this] {
            s_->result.stopped = true;
            s_->result.complete = false;
            // Not read again: the model keeps the songs as they were read.
            changeOver(false);
        });
    }
    const bool stopped = s.lackOfSpace || s.cancelSeen;
    if (stopped) tell(true);  // the bar shows where the run stopped
    const QString program = QStringLiteral("Mellowin");
    if (s.lackOfSpace)
        platform::ui::MsgBox("Import cancelled due to lack of space on the iPod.",
                             platform::ui::mb::OkOnly, program);
    else if (s.cancelSeen)
        platform::ui::MsgBox(s.o.cancelMessage, platform::ui::mb::OkOnly, s.o.cancelTitle);
    afterTheTool([this, stopped] { writeIPod(stopped); });
}

void TransferRun::writeIPod(bool stopped) {
    State& s = *s_;
    s.result.stopped = stopped;
    s.result.complete = !stopped && s.notAdded.isEmpty();
    // A stopped run leaves a database that lists exactly the files copied.
    s.log(now() + " -> Updating iPod...");
    s.percent = 100;
    if (s.hooks.progress) s.hooks.progress(s.percentShown = s.percent);
    // A writer that fails (a full iPod) leaves the iPod as it was: the user is told once
    // the transfer is over, and the next write sends the songs' entries.
    s.writer = std::make_unique<modDB::WriterToolRun>(s.database);
    connect(s.writer.get(), &modDB::WriterToolRun::finished, this, &TransferRun::iPodWritten);
    s.writer->start();
}

void TransferRun::iPodWritten(modDB::WriterOutcome outcome) {
    State& s = *s_;
    // Deleted later: this is the run's own signal.
    s.writer.release()->deleteLater();
    s.writerOutcome = outcome;
    // Gone by the database write: the adder may have gone on writing through a disk
    // already taken out of its folder. As gone halfway, nothing is read again.
    if (s.writerOutcome == modDB::WriterOutcome::Gone) {
        gone();
        s.result.stopped = true;
        s.result.complete = false;
        return changeOver(false);
    }
    if (s.cancelled())
        platform::ui::MsgBox("Import cancelled. Not all songs imported.", platform::ui::mb::OkOnly,
                             QStringLiteral("Mellowin"));
    changeOver(true);
}

// The change of the work file is over: read again (every view shows the new songs) when
// songs went in, then the closing words once the read is over.
void TransferRun::changeOver(bool readAgain) {
    const std::unique_ptr<modDB::ChangeRun> change = std::move(s_->change);
    if (change && readAgain)
        return change->readAgain(modDB::AfterReread::AllSongs, [run = QPointer<TransferRun>(this)] {
            if (run) run->closingWords();
        });
    closingWords();
}

// The model follows the iPod where the write asked for it, then the closing words.
void TransferRun::followTheIPod() {
    State& s = *s_;
    // The songs of the iPod stay in the window as they were read: the work file was not
    // written to an iPod, and the presence check ends the program.
    if (s.ipodGone) return end();
    s.database.markInStep();
    modDB::ReadFromIPodIfAsked(s.database, [run = QPointer<TransferRun>(this)] {
        if (run) run->closingWords();
    });
}

void TransferRun::closingWords() {
    State& s = *s_;
    if (s.writerOutcome == modDB::WriterOutcome::NotWritten) {
        if (ModMainCode::IPodPresent(s.ipod.root)) modDB::TellIPodNotUpdated(s.database);
        s.result.complete = false;
    }
    if (!s.notAdded.isEmpty())
        platform::ui::MsgBox(
            QString::number(s.result.transferred) + " of " + QString::number(s.result.tried) +
                " songs added.\r\n\r\n" + s.notAdded.join("\r\n"),
            platform::ui::mb::OkOnly | platform::ui::mb::Exclamation, QStringLiteral("Mellowin"));
    end();
}

void TransferRun::end() {
    // A question another part of the program stands over the windows with (the presence
    // check's, before the program ends) is answered first: the run's end takes its window
    // down, and the question with it.
    platform::ui::afterQuestions(this, [this] {
        ModMainCode::SetIPodGoneHook({});
        running_ = false;
        emit finished(s_->result);
    });
}

}  // namespace importing
