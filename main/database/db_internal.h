#pragma once
// Inside the database module: the session the module works on now and the few steps its
// files share. Only the module's own files include this.
#include <QByteArray>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "main/database/db_line_text.h"
#include "main/database/mod_db.h"
#include "main/database/song_database.h"

namespace modDB::detail {

// The iPod's database file (native path), and its stamp as the writer tool measures it.
QString iPodDbNative(const SongDatabase& db);
QByteArray iPodDbStamp(const SongDatabase& db);
// The work file's last-modified time and size, or empty when there is none.
QString workFileStamp(const SongDatabase& db);

void pump();
void splash(const QString& text);

// Empties the model's songs and playlists for a new read.
void resetModel(SongDatabase& db);
// The work file could not be read: says so and ends the program.
void criticalNoData();

// ---- the reader's share

bool replaceValueInPlace(SongLine& songLine, QLatin1String name, const QString& value);
bool describesVideo(QStringView fdesc);
std::uint8_t smartListsOf(const clsDbSong& s, const QString& movieFlag, bool videoDescription);

// ---- what runs now, and the work that waits for it to be over

// For as long as it lives, one more of a kind of step that pumps events is running.
struct Counted {
    explicit Counted(int& count) : count_(count) { ++count_; }
    ~Counted() { --count_; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

private:
    int& count_;
};

extern int readsRunning;
extern int changesRunning;
// Write-backs running, of any database: each pumps events.
extern int writesRunning;
// Asked while a read ran, carried out once it is over: a write (to the iPod too, or to the
// work file alone) and the read back of a written edit.
extern bool writeAfterRead;
extern bool writeAfterReadToIPod;
extern std::optional<AfterReread> readBackAfterWork;
// Commands that read the songs again, asked while work ran (WhenWorkIsOver).
std::deque<std::function<void()>>& commandsAfterWork();
bool workUnderWay();
// From the event loop, once the work that ran is over: never inside its last steps.
void runCommandsAfterWork();

// ---- the write-back's steps the writer tool and the read back share

QString batchPath(SongDatabase& db);
void writeBatch(SongDatabase& db);
void rereadFromIPod(SongDatabase& db);
std::optional<QByteArray> workFileBytes(SongDatabase& db);
std::optional<QByteArray> iPodDbText(SongDatabase& db);
void rereadMerged(SongDatabase& db);
void removeBatch(SongDatabase& db);
bool keptEveryPosition(SongDatabase& db);
void readBackInPlace(SongDatabase& db);

// ---- the merge onto a database another program changed

enum class Merge { Done, Failed, Impossible };
Merge mergeOntoIPod(SongDatabase& db, const QByteArray& base, QByteArray& theirsRead);

}  // namespace modDB::detail
