#pragma once
// Copying the import list to the iPod: every row through one run of the add-song tool,
// then the writer tool, then the database is read again. Works on plain rows; the window
// around it (log, bar, Cancel) comes in through the hooks.
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "main/database/song_database.h"
#include "main/importing/import_list.h"

namespace ModMainCode {
struct IPodIdentity;
}
namespace modDB {
struct SongModel;
}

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
    std::function<void()> pumpEvents;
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

// The whole run on the discovered iPod; ends with the write-back and the re-read of the model
// (modDB::ReadAgain, so every view shows the new songs). When some songs did not reach
// the iPod the run ends saying "N of M songs added", each with its reason.
// `ipod` and `model` are the ones the panel was handed.
TransferResult TransferToIPod(const ModMainCode::IPodIdentity& ipod, modDB::SongDatabase& database,
                              const std::vector<ImportListRow>& rows, const TransferOptions& o,
                              const TransferHooks& hooks);

// What the default free-space hook asks of the iPod at `root`, for the window.
std::optional<qint64> IPodFreeBytes(const QString& root);

}  // namespace importing
