#pragma once
// The iPod's database read in this process, on threads of its own, into the work file's
// lines: what the model is read from at a start and whenever the songs are taken from the
// iPod afresh. The same lines are written as the work file beside the model's read, for the
// programs and later steps that read that file.
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "outside/ipoddb/ipod_db.h"

namespace modDB {

// The model's songs, made on the reading's threads from the database's records as their lines
// are made: what a reading from the database's own bytes hands the model instead of lines to
// find and read again. Made in mod_db.cpp, which knows how the model reads a song.
class SongsFromRecords final : public ipoddb::RecordSongs {
public:
    // `linesLater`: the songs are made without their kept lines where their values alone
    // make them; keepLine gives them their lines later.
    SongsFromRecords(const QString& ipodRoot, bool linesLater);
    ~SongsFromRecords() override;
    SongsFromRecords(const SongsFromRecords&) = delete;
    SongsFromRecords& operator=(const SongsFromRecords&) = delete;

    void begin(std::size_t songs, std::size_t parts, std::size_t workers) override;
    bool take(const ipoddb::RecordSong& song) override;
    bool begun() const;
    // Song `index`'s (from 0) kept line from its line made later, when it was made without
    // one; kept apart from the songs, which the model holds by then.
    void keepLine(std::size_t index, std::string_view line, std::uint32_t rating);

    struct Made;
    Made& made() { return *made_; }

private:
    std::unique_ptr<Made> made_;
};

class IPodRead {
public:
    ~IPodRead();
    IPodRead(const IPodRead&) = delete;
    IPodRead& operator=(const IPodRead&) = delete;

    // When the songs' lines and the work file are made: with the songs, the model's read
    // waiting for the write (ParseDB); or, where the songs can be made from the database's
    // records alone, only once the model holds the songs (beginLateLines), at a low
    // priority, whoever needs a line or the file waiting at the database's gate
    // (SongDatabase::settleLines).
    enum class Lines { AtOnce, Late };
    // Begins reading the database of the iPod at `ipodRoot` ("E:\"): nothing when the
    // extraction batch is not there to say it may (ExtractionBatchReady; `tell` says why).
    // The caller settled the lines of the read before (SongDatabase::settleLines): this one
    // writes the same work file.
    static std::unique_ptr<IPodRead> start(const QString& ipodRoot, bool tell,
                                           Lines lines = Lines::AtOnce);

    // Waits until the lines are made; true when they were.
    bool waitForLines();
    // Calls `ready` once the lines are made or their reading failed: on the reading's thread,
    // or at once when that is over already. waitForLines then returns without waiting.
    void whenLinesReady(std::function<void()> ready);
    // The text in parts, in the file's order (readWorkFileParts). A part is given up with
    // release() once the model has read it: it goes once the work file holds it as well.
    std::vector<std::string>& parts();
    void release(std::size_t part);
    // The songs, when they were made from the database's records beside the lines; nothing
    // when the lines must be read for them. When they were, the work file's write began with
    // the first part made, and each part of songs went once written: parts() holds the head
    // and the playlists alone.
    SongsFromRecords* songsFromRecords();
    // The lines of each part, its line ends left out, found on all cores as soon as the
    // parts were made (when the songs were not); whether every part is UTF-8.
    const std::vector<std::vector<std::string_view>>& lines() const;
    bool utf8() const;
    // The stamp (database_stamp.h) of the bytes the lines were made from.
    QByteArray stamp() const;
    // The songs were made without their lines (Lines::Late): they and the work file are
    // made by beginLateLines.
    bool linesLate() const;
    // Begins making the lines left out and writing the work file from them, part by part,
    // on threads that give way to the rest of the program. Nothing when it began already or
    // the lines were not left out.
    void beginLateLines();
    // Calls `done` once the late lines and their write are over: on the thread that made
    // them, or at once when they are over already.
    void whenLateLinesDone(std::function<void()> done);
    // Waits for the work file's write (beginning the late lines first when they were not):
    // "" when the file holds the lines, else why not (a work file left from before is then
    // gone, unless a program holds it).
    std::string waitForWorkFile();
    // How the reason begins when the work file was left as it was because another program
    // (the song adder) was changing it: no fault of the disk's.
    static constexpr std::string_view kWorkFileBusy = "busy: ";

    struct State;

private:
    explicit IPodRead(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace modDB
