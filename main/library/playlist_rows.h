#pragma once
// The playlist list's rows and the playlist choice boxes, built from the model, and the
// playlist edits the list leads to (dropping songs, the refusal to delete built-ins).
#include <QString>
#include <QStringList>
#include <vector>

namespace modDB {
struct SongModel;
}

namespace library {

struct PlaylistRow {
    QString key;   // "PL3", "SPL2"
    QString text;  // name and " (count)"
    int image = 30;
    QString second;  // the playlist's number as text
    QString tag;     // "PL" or "SPL"
    // The list number the song grid fill knows this row by: the ordinary playlist's own
    // number, or the playlist count plus the smart playlist's place.
    qint32 listNumber = 0;
    bool smart() const { return tag == QLatin1String("SPL"); }
};

struct PlaylistListContent {
    std::vector<PlaylistRow> rows;
    QStringList choices;  // entries of both playlist choice boxes
};

// `full` is the full build (podcast image, choice entries cut after "\>" and trimmed);
// otherwise the light rebuild (plain image, names as stored).
PlaylistListContent buildPlaylistList(const modDB::SongModel& model, bool full);

// The six smart playlists and "All songs" cannot be deleted; the test is on whole names
// (letter case aside), so a user's playlist that merely contains such words can.
bool isBuiltInPlaylist(const QString& name);

// Adds the songs to ordinary playlist `number`; returns how many were not members yet.
// Membership is answered by the playlist's own set, once per song.
int addSongsToPlaylist(modDB::SongModel& model, qint32 number, const std::vector<qint32>& songs);

}  // namespace library
