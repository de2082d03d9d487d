/*
 * Turns the song model into display rows and choice entries, and adds songs to an ordinary
 * playlist. Rows come out in three runs: ordinary playlists, the iPod's own smart playlists, then
 * the six built-in smart ones. Ordinary and smart lists share one number range, with smart lists
 * numbered after the model's playlist count. Building only reads the model; adding songs changes
 * it, so rows built earlier keep their old song counts.
 */
#include "main/library/playlist_rows.h"

#include "main/database/mod_db.h"

namespace library {

namespace {

QString wholeNumber(double n) {
    // The cast keeps large counts in plain digits: 1000000.0 gives "1000000", where formatting the
    // double by default gives "1e+06".
    return QString::number(static_cast<qint64>(n));
}

QString choiceText(const QString& name, bool full) {
    if (!full) return name;
    QString entry = name;
    if (name.contains(QLatin1String("\\>"), Qt::CaseInsensitive)) entry = name.mid(4);
    return entry.trimmed();
}

}  // namespace

PlaylistListContent buildPlaylistList(const modDB::SongModel& model, bool full) {
    PlaylistListContent out;
    const qint32 count = model.playlistCount;
    // Slot 0 is never shown. The size test guards against a count larger than the vector: count 5
    // with size 4 stops after list 3.
    for (qint32 n = 1; n <= count && static_cast<size_t>(n) < model.playlists.size(); ++n) {
        const clsDbPlayList& pl = model.playlists[static_cast<size_t>(n)];
        const QString name = pl.PlayListName();
        // A skipped list still uses up its number, so the remaining rows keep their model index.
        if (pl.FlagDelete() || name.trimmed().isEmpty()) continue;
        PlaylistRow row;
        row.key = QStringLiteral("PL") + QString::number(n);
        row.text = name + QStringLiteral(" (") + wholeNumber(pl.NumSongs()) + QLatin1Char(')');
        // The light rebuild after an edit keeps a podcast list's picture too: the list is no
        // less a podcast list for a rating changed in it.
        row.image = pl.isPlayListPodCast() ? 33 : 30;
        row.second = QString::number(n);
        row.tag = QStringLiteral("PL");
        row.listNumber = n;
        out.rows.push_back(row);
        // Pushed together with the row, so choice i belongs to row i, which is not necessarily
        // playlist i + 1.
        out.choices << choiceText(name, full);
    }
    // The iPod's own smart playlists, with the members the database lists for them; they
    // stand before the built-in ones, so "My Top Rated" stays the last row.
    for (size_t k = 0; k < model.iPodSmartPlaylists.size(); ++k) {
        const clsDbSmartPlaylist& spl = model.iPodSmartPlaylists[k];
        if (spl.PlayListName().trimmed().isEmpty()) continue;
        // Places 1 to 6 belong to the built-in lists, so k = 0 gets place 7 and, with 5 playlists,
        // list number 12.
        const qint32 place = 6 + static_cast<qint32>(k) + 1;
        PlaylistRow row;
        row.key = QStringLiteral("SPL") + QString::number(place);
        row.text = spl.PlayListName() + QStringLiteral(" (") + wholeNumber(spl.NumSongs()) +
                   QLatin1Char(')');
        row.image = 31;
        // The same value for every smart row; only the key and listNumber tell them apart.
        row.second = QString::number(count + 1);
        row.tag = QStringLiteral("SPL");
        row.listNumber = count + place;
        out.rows.push_back(row);
    }
    // Reads indexes 1 to 6 without a size test, so smartPlaylists must hold them.
    for (qint32 j = 1; j <= 6; ++j) {
        const clsDbSmartPlaylist& spl = model.smartPlaylists[static_cast<size_t>(j)];
        PlaylistRow row;
        row.key = QStringLiteral("SPL") + QString::number(j);
        row.text = spl.PlayListName() + QStringLiteral(" (") +
                   (spl.HasSongs() ? wholeNumber(spl.NumSongs()) : QStringLiteral("0")) +
                   QLatin1Char(')');
        row.image = 31;
        row.second = QString::number(count + 1);
        row.tag = QStringLiteral("SPL");
        row.listNumber = count + j;
        out.rows.push_back(row);
    }
    return out;
}

bool isBuiltInPlaylist(const QString& name) {
    static const char* const names[] = {"All songs",  "60's Music", "70's Music",  "80's Music",
                                        "90's Music", "Videos",     "My Top Rated"};
    // Outer spaces are ignored: " videos " matches, "Videos 2" does not.
    const QString trimmed = name.trimmed();
    for (const char* n : names)
        if (trimmed.compare(QLatin1String(n), Qt::CaseInsensitive) == 0) return true;
    return false;
}

int addSongsToPlaylist(modDB::SongModel& model, qint32 number, const std::vector<qint32>& songs) {
    // Rejects 0 and numbers past the end before indexing; the model stays untouched.
    if (number < 1 || static_cast<size_t>(number) >= model.playlists.size()) return 0;
    clsDbPlayList& pl = model.playlists[static_cast<size_t>(number)];
    int added = 0;
    for (qint32 id : songs) {
        if (pl.holds(id)) continue;
        pl.AddID(id);
        ++added;
    }
    return added;
}

}  // namespace library
