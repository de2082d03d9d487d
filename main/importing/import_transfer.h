#pragma once
// Copying the import list to the iPod: every row through one run of the add-song tool,
// then the writer tool, then the database is read again. Works on plain rows; the window
// around it (log, bar, Cancel) comes in through the hooks.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "main/database/song_database.h"
#include "main/importing/import_list.h"

namespace ModMainCode {
struct IPodIdentity;
}
namespace modDB {
struct SongModel;
enum class WriterOutcome;
}  // namespace modDB

namespace importing {

struct TransferOptions {
    bool allowDuplicates = false;
    bool podcast = false;
    QString newPlaylist;    // the typed name; used when not blank
    QString comboPlaylist;  // the chosen playlist otherwise; "All songs" means none
    // What a cancel says at once (a rip's hand-over names itself).
    QString cancelMessage = QStringLiteral("Import cancelled");
    QString cancelTitle = QStringLiteral("Mellowin");
};

struct TransferHooks {
    std::function<void(const QString& line)> log;
    std::function<void(int percent)> progress;
    std::function<void(int rowIndex)> rowDone;  // 0-based, after its song reached the iPod
    // 0-based, a row told done whose song never reached a database the iPod holds after all
    // (the iPod went before the database was written): it is as before the run.
    std::function<void(int rowIndex)> rowUndone;
    // 0-based, after its song did not reach the iPod; `why` is for the user.
    std::function<void(int rowIndex, const QString& why)> rowFailed;
    std::function<bool()> cancelled;
    // Bytes free on the iPod's file system; nothing when it cannot be asked.
    std::function<std::optional<qint64>()> freeBytes;
};

struct TransferResult {
    int transferred = 0;    // songs that reached the iPod
    int tried = 0;          // rows handed to the add-song tool or refused before it
    bool stopped = false;   // cancelled, or the iPod was full
    bool complete = false;  // every row's song reached the iPod; the list may be emptied
    bool refused = false;   // too many rows: nothing happened
};

// The playlist a run adds to: the typed name when it is not blank, else the combo's;
// "all songs" (any case) means none.
QString TransferPlaylist(const TransferOptions& o);

// Bytes that must stay free for a file: the file plus the margin (32,000,000 for a
// WAV file, 6,000,000 otherwise).
qint64 SpaceNeeded(const QString& path, qint64 fileBytes);

// The whole run on the discovered iPod, as a job: start() returns at once, the rows go to one
// run of the add-song tool, each answer heard from the tool's output as it comes, and the run
// ends with the write-back and the re-read of the model (modDB::ChangeRun, so every view shows
// the new songs); finished() tells the end. When some songs did not reach the iPod the run
// ends saying "N of M songs added", each with its reason. `ipod` and `database` are the ones
// the panel was handed. A start while it runs is refused.
struct AddSongAnswer;
class TransferRun : public QObject {
    Q_OBJECT
public:
    TransferRun(const ModMainCode::IPodIdentity& ipod, modDB::SongDatabase& database,
                std::vector<ImportListRow> rows, TransferOptions o, TransferHooks hooks,
                QObject* parent = nullptr);
    ~TransferRun() override;
    void start();
    bool running() const { return running_; }

signals:
    void finished(const importing::TransferResult& result);

private:
    struct State;
    std::unique_ptr<State> s_;
    bool running_ = false;
    void gone();
    void tell(bool now = false);
    void judge(size_t row, const QString& why);
    void announce(size_t row);
    void handOver();
    void step();
    void toolSpoke();
    void toolEnded();
    bool answered(const AddSongAnswer& added);
    void afterTheTool(std::function<void()> then);
    void songsOver();
    void writeIPod(bool stopped);
    void iPodWritten(modDB::WriterOutcome outcome);
    void changeOver(bool readAgain);
    void followTheIPod();
    void closingWords();
    void end();
};

// What the default free-space hook asks of the iPod at `root`, for the window.
std::optional<qint64> IPodFreeBytes(const QString& root);

}  // namespace importing
