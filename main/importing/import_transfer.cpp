#include "main/importing/import_transfer.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include "common/date_format.h"
#include "common/extraction.h"
#include "common/globals.h"
#include "main/database/db_globals.h"
#include "main/database/mod_db.h"
#include "platform/fs/fs.h"
#include "platform/ui/dialogs/dialogs.h"

namespace importing {

namespace {

QString nativeOf(const QString& windowsPath) {
    const auto n = platform::fs::toNative(windowsPath.toStdString());
    return n ? QString::fromStdString(n->string()) : QString();
}

// Created or emptied, then written. The batches and the model line are made anew before
// every run and the batches deleted after it, so they are not waited onto the disk: on an
// iPod's slow flash that wait would cost more than the song's own copy.
bool writeFile(const QString& windowsPath, const QByteArray& bytes) {
    const QString native = nativeOf(windowsPath);
    if (native.isEmpty()) return false;
    QFile f(native);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() &&
           f.flush();
}

// The work file's size and time: the adder changes both when it adds a song.
QString workFileStamp() {
    const QFileInfo info(nativeOf(modDB::WorkFilePath()));
    return QString::number(info.size()) + QLatin1Char(':') +
           QString::number(info.lastModified().toMSecsSinceEpoch());
}

// Why the adder may have refused a row's file, as far as can be told from here.
QString refusalReason(const ImportListRow& row) {
    const QFileInfo file(nativeOf(row.cells[cPath]));
    if (!file.exists()) return "the file is not there any more";
    if (file.size() == 0) return "the file is empty";
    if (!row.state.isEmpty() && row.state != QLatin1String("no tags: title from the file name"))
        return row.state;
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

void RunBatchAndWait(const QString& batchPath) {
    ModMainCode::ShellandWaitA(batchPath, 0);
}

std::optional<qint64> IPodFreeBytes() {
    const auto s = platform::fs::space((ModMainCode::gIPodRoot.left(2) + "\\").toStdString());
    if (!s) return std::nullopt;
    return static_cast<qint64>(s->free);
}

TransferResult TransferToIPod(const std::vector<ImportListRow>& rows, const TransferOptions& o,
                              const TransferHooks& hooks) {
    TransferResult result;
    auto log = [&](const QString& s) {
        if (hooks.log) hooks.log(s);
    };
    // Events run about every 50 ms, not once or twice a song: the window painted its log,
    // bars and list for every song, which cost more than the song's own work. Waiting for a
    // batch runs them anyway, so the clock starts again after each.
    QElapsedTimer pumped;
    auto pump = [&](bool now = false) {
        if (!hooks.pumpEvents) return;
        if (!now && pumped.isValid() && pumped.elapsed() < 50) return;
        hooks.pumpEvents();
        pumped.start();
    };
    auto cancelled = [&] { return hooks.cancelled && hooks.cancelled(); };
    auto runBatch = [&](const QString& b) {
        (hooks.runBatch ? hooks.runBatch : RunBatchAndWait)(b);
    };
    const QString program = QStringLiteral("Mellowin");

    if (rows.size() > 32000) {
        platform::ui::MsgBox(
            "Sorry, in this version of Mellowin you may only copy up to 32000 files at once!",
            platform::ui::mb::Information, program);
        result.refused = true;
        return result;
    }
    const QString root = ModMainCode::gIPodRoot.left(2);
    const QString playlist = TransferPlaylist(o);
    const QString programFolder = QString::fromStdString(platform::fs::programFolder());
    const QString tempFolder = QString::fromStdString(platform::fs::tempFolder());
    const QString batch = root + "mlwimport.bat";
    QStringList notAdded;  // "file: why", for the closing message

    // Edits not yet written reach the work file before the adder adds to it.
    modDB::ReadAgain(modDB::AfterReread::AllSongs, [&] {
        bool stopped = false;
        for (size_t i = 0; i < rows.size(); ++i) {
            const QStringList& c = rows[i].cells;
            const QString path = c[cPath];
            const qint64 bytes = c[cBytes].toLongLong();
            const auto free = (hooks.freeBytes ? hooks.freeBytes : IPodFreeBytes)();
            // The file itself must fit as well as the margin, or the copy fills the iPod.
            if (!free || *free < SpaceNeeded(path, bytes)) {
                platform::ui::MsgBox("Import cancelled due to lack of space on the iPod.",
                                     platform::ui::mb::OkOnly, program);
                stopped = true;
                break;
            }
            AddSongRequest r;
            r.ipodRoot = root;
            r.allowDuplicates = o.allowDuplicates;
            r.playlist = playlist;
            r.podcast = o.podcast;
            r.title = QuotedValueText(c[cTitle]);
            r.artist = QuotedValueText(c[cArtist]);
            r.album = QuotedValueText(c[cAlbum]);
            r.genre = c[cGenre];
            if (o.passYear) r.year = YearDigits(c[cYear]);
            r.file = path;
            log(now() + " -> importing song: " + c[cTitle] + ", Album: " + c[cAlbum] +
                ", Artist: " + c[cArtist]);
            if (hooks.progress)
                hooks.progress(
                    static_cast<int>(std::lround(100.0 * double(i + 1) / double(rows.size()))));
            pump();
            ++result.tried;
            QString why;
            // A path that would end its own quoting cannot be passed whole; it is left out
            // rather than handed on cut short.
            if (path.contains(QLatin1Char('"')) || path.contains(QLatin1Char('\n')) ||
                path.contains(QLatin1Char('\r'))) {
                why = "the name holds a quote or a line break";
            } else {
                modDB::gDbChanged = true;
                const QByteArray text = AddSongBatch(programFolder, tempFolder, r,
                                                     QDateTime::currentDateTime().toString("HHmm"));
                if (!writeFile(batch, text)) {
                    why = "cannot write " + batch;
                } else {
                    writeFile(
                        tempFolder + (tempFolder.endsWith('\\') ? "" : "\\") + "iPodModel.txt",
                        ("model = " + ModMainCode::gIPodModel + "\r\n").toUtf8());
                    // The adder tells nobody how it went; its song line in the work file does.
                    const QString before = workFileStamp();
                    runBatch(batch);
                    pumped.start();
                    QFile::remove(nativeOf(batch));
                    if (workFileStamp() == before) why = refusalReason(rows[i]);
                }
            }
            if (why.isEmpty()) {
                ++result.transferred;
                if (hooks.rowDone) hooks.rowDone(static_cast<int>(i));
            } else {
                log(now() + " -> not added: " + path + ": " + why);
                notAdded << path + ": " + why;
                if (hooks.rowFailed) hooks.rowFailed(static_cast<int>(i), why);
            }
            if (cancelled()) {
                platform::ui::MsgBox(o.cancelMessage, platform::ui::mb::OkOnly, o.cancelTitle);
                stopped = true;
                break;
            }
            pump();
        }
        result.stopped = stopped;
        result.complete = !stopped && notAdded.isEmpty();

        // Whatever was added so far is written to the iPod: a stopped run leaves a database
        // that lists exactly the files copied.
        log(now() + " -> Updating iPod...");
        if (hooks.progress) hooks.progress(100);
        pump(true);
        const QString writeBatch = root + "mlwu.bat";
        const QString writeText = programFolder.left(2) + "\r\n" + "CD " + programFolder + "\r\n" +
                                  modDB::WriterCommandLine() + "\r\n";
        if (writeFile(writeBatch, writeText.toUtf8())) runBatch(writeBatch);
        if (cancelled())
            platform::ui::MsgBox("Import cancelled. Not all songs imported.",
                                 platform::ui::mb::OkOnly, program);
        return true;
    });
    modDB::gDbChanged = false;
    if (!notAdded.isEmpty())
        platform::ui::MsgBox(QString::number(result.transferred) + " of " +
                                 QString::number(result.tried) + " songs added.\r\n\r\n" +
                                 notAdded.join("\r\n"),
                             platform::ui::mb::OkOnly | platform::ui::mb::Exclamation, program);
    return result;
}

}  // namespace importing
