// The playlists the user adds and deletes, with the questions they ask.
#include "main/database/db_playlists.h"

#include <QDateTime>

#include "main/database/db_internal.h"
#include "main/database/db_reread.h"
#include "main/database/write_back_job.h"
#include "platform/ui/dialogs/dialogs.h"

namespace modDB {

using namespace detail;

// ----------------------------------------------------------------- playlists

void AddNewPlaylist(SongDatabase& db) {
    // Nothing is asked or changed when an edit may not start now.
    if (!MayStart(db, SongsAction::Edit)) return;
    auto typed = platform::ui::InputBox(QStringLiteral("Enter name of new playlist:"),
                                        QStringLiteral("Add new playlist"), QString());
    // A cancelled box and a blank entry both end up as an empty name.
    QString name = typed.value_or(QString()).trimmed();
    // `My "Best"` becomes `My 'Best'`: the reader of the work file ends a playlist's name at the
    // next double quote.
    name.replace(QLatin1Char('"'), QLatin1Char('\''));
    // Asked before the name is looked at: after an empty or cancelled entry too.
    const bool podcast =
        platform::ui::MsgBox(
            QStringLiteral("Is new playlist ") + name + QStringLiteral(" a Podcast playlist?"),
            platform::ui::mb::YesNo,
            QStringLiteral("Make playlist for Podcasts?")) == platform::ui::mb::Yes;
    if (name.isEmpty()) return;
    // Playlists count from 1; slot 0 is no playlist. The index is held against both the count and
    // the vector's size.
    for (qint32 i = 1;
         i <= model(db).playlistCount && static_cast<size_t>(i) < model(db).playlists.size(); ++i) {
        // Names are compared without regard to case, so "rock" is refused beside "Rock".
        if (model(db).playlists[static_cast<size_t>(i)].PlayListName().toLower() ==
            name.toLower()) {
            platform::ui::MsgBox(name + QStringLiteral(" already exists."),
                                 platform::ui::mb::OkOnly, QStringLiteral("Playlist exists"));
            return;
        }
    }
    // The date and hour make the id; a second playlist in the same hour takes the next
    // free number so that the iPod never sees two playlists with one id.
    qint64 plid = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHH")).toLongLong();
    // If 2024050314 is taken, the new playlist gets 2024050315, and one made in the next hour then
    // moves on to 2024050316.
    QSet<QString> used;
    for (const auto& pl : model(db).playlists) used.insert(pl.PlayListPLID());
    while (used.contains(QString::number(plid))) ++plid;

    ++model(db).playlistCount;
    // One more than the count, for slot 0: with 5 playlists the count becomes 6, the size 7, and
    // the new playlist goes into slot 6.
    model(db).playlists.resize(static_cast<size_t>(model(db).playlistCount) + 1);
    clsDbPlayList pl;
    pl.setFlagDelete(false);
    pl.setIsPlayListPodCast(podcast);
    pl.setPlayListPLID(QString::number(plid));
    pl.setPlayListName(name);
    model(db).playlists[static_cast<size_t>(model(db).playlistCount)] = std::move(pl);
    model(db).changed = true;
}

void DeletePlaylist(SongDatabase& db, qint32 playlistNumber, bool songsShown) {
    model(db).changed = true;
    // Stays No when the user isn't asked, so the songs are then kept.
    int answer = platform::ui::mb::No;
    if (songsShown) {
        answer = platform::ui::MsgBox(
            QStringLiteral("Do you want to permanently delete the songs in this playlist as well?"),
            platform::ui::mb::YesNoCancel | platform::ui::mb::Question, QStringLiteral("Mellowin"));
        // Leaves before the playlist is marked and before a write is requested.
        if (answer == platform::ui::mb::Cancel) return;
    }
    if (playlistNumber >= 1 && playlistNumber <= model(db).playlistCount &&
        static_cast<size_t>(playlistNumber) < model(db).playlists.size()) {
        clsDbPlayList& pl = model(db).playlists[static_cast<size_t>(playlistNumber)];
        // Marked, not erased, so the numbers of the playlists after it don't shift.
        pl.setFlagDelete(true);
        if (answer == platform::ui::mb::Yes) {
            for (qint32 k = 1; k <= pl.PlayListCount(); ++k) {
                // A member is a position in the model's songs. A negative one turns into a huge
                // `size_t` and fails the range check below, as 0 does.
                auto pos = static_cast<size_t>(pl.ReadSongID(k));
                if (pos >= 1 && pos < model(db).songs.size())
                    model(db).songs[pos].FlagDelete = true;
            }
        }
    }
    model(db).changed = true;
    // The deletion reaches the iPod through the write-back job; a request made while a read is
    // under way is held until that read is over.
    db.writeJob().request(WriteBackJob::Kind::IPod);
}

}  // namespace modDB
