/*
 * Plays songs from the song grid through the window's media control and keeps the captions, cover,
 * time labels and buttons in step with it. A start has two halves: grdMusic_DblClick picks the row
 * and asks for the load, then the control's loaded event leads to displayAndPlay, which fills the
 * captions and starts the sound. The end of a song, the Next button and a failed load in a running
 * chain meet in one timer, whose tick picks the next queue entry and goes back through
 * grdMusic_DblClick. The play row is kept by the library browser and counts from 1, while the grid
 * models count from 0. PlugPlayer wires all this once, and connectPlaybackEvents attaches the
 * media control as soon as there is one.
 */
#include "main/player/song_player.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>

#include <chrono>
#include <filesystem>

#include "common/globals.h"
#include "common/ipod_discovery.h"
#include "common/jpeg_saving.h"
#include "common/name_helpers.h"
#include "common/paths.h"
#include "drawn/active_button.h"
#include "drawn/dib_section.h"
#include "drawn/uc_slider.h"
#include "main/database/db_globals.h"
#include "main/library/library_browser.h"
#include "main/library/song_grid_model.h"
#include "main/shell/frm_main.h"
#include "main/shell/shell_layout.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/media/player.h"
#include "platform/ui/common_controls/list_view.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/timer/timer.h"

namespace player {

namespace {

using platform::errors::Procedure;
using Status = platform::media::PlaybackControl::Status;
using library::colAlbum;
using library::colArtist;
using library::colGenre;

constexpr int kSpeaker = 11;
constexpr int kCdTrack = 20;
// Start of the names given to Procedure. The name after it need not match the method: the
// next-song tick runs under cmdNextMP3_Click.
constexpr const char* kModule = "Mellowin.frmMain.";

// A statement that fails throws, so a procedure's step skips or reports it.
void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

// Gives an empty string when the path has no native form, so callers have to test for that before
// they look at the file.
QString nativeOf(const QString& windowsPath) {
    const auto native = platform::fs::toNative(windowsPath.toStdString());
    return native ? QString::fromStdString(native->string()) : QString();
}

}  // namespace

// The window is the QObject parent and so deletes the player. The window and the browser are kept
// as references and must outlive it.
SongPlayer::SongPlayer(frmMain& window, library::LibraryBrowser& music)
    : QObject(&window),
      w_(window),
      ui_(window.playerControls()),
      modes_(window.modeButtonControls()),
      ipod_(window.ipod()),
      model_(window.songModel()),
      music_(music) {
    // Without a picCover the label stays null, which is why the code that shows a picture tests
    // coverImage_ first.
    if (QWidget* cover = ui_.picCover) {
        coverImage_ = new QLabel(cover);
        coverImage_->setObjectName(QStringLiteral("picCoverImage"));
        coverImage_->setScaledContents(true);
        coverImage_->setGeometry(cover->rect());
    }
    // The clock's tick count differs from start to start, so the shuffle does not repeat the same
    // order on each run.
    const auto seed =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    shuffle = ShuffleSource(seed);
}

qint32 SongPlayer::mPlayRow() const {
    return music_.currentRow();
}

// Moves only the number. The selection and the speaker icon stay where they are until the caller
// changes them.
void SongPlayer::setPlayRow(qint32 row) {
    music_.setCurrentRow(row);
}

// Throws when the window has no song control. Inside a step that ends just the step; outside one
// it ends the whole method, so code that must work without the control tests w_.AmpMP3() itself.
platform::media::PlaybackControl& SongPlayer::amp() const {
    auto* a = w_.AmpMP3();
    require(a != nullptr, "Object variable not set");
    return *a;
}

library::SongGridModel& SongPlayer::grid() const {
    return music_.gridModel();
}

// The list that playing follows. It may differ in order or content from the grid on show, so a
// grid row and a queue position are different numbers; queuePositionOf and gridRowOf translate
// between them.
library::SongGridModel& SongPlayer::queue() const {
    return music_.playQueue();
}

const MainTimers& SongPlayer::timers() const {
    return w_.timers();
}

int SongPlayer::gridRows() const {
    return grid().rowCount();
}

// Takes a row counted from 1 and throws outside the grid. That covers the play row of -1 before
// the first song and a row that a refill has removed.
QString SongPlayer::cell(int row, int column) const {
    require(row >= 1 && row <= gridRows(), "Index out of bounds");
    return grid().cell(row - 1, column);
}

// Finds the queue position of the song in a grid row by its song index. If grid row 3 holds song
// 40 and the queue has song 40 at position 7, the answer is 7. The same position is tried first,
// which is quick and also keeps a song listed twice at its own place.
int SongPlayer::queuePositionOf(int gridRow) const {
    if (gridRow < 1 || gridRow > gridRows()) return gridRow;
    const qint32 song = grid().rows().songIndex(static_cast<size_t>(gridRow - 1));
    const auto& q = queue().rows();
    // Most of the time the two lists agree row for row.
    if (gridRow <= static_cast<int>(q.size()) &&
        q.songIndex(static_cast<size_t>(gridRow - 1)) == song)
        return gridRow;
    for (size_t i = 0; i < q.size(); ++i)
        if (q.songIndex(i) == song) return static_cast<int>(i + 1);
    // A song the queue does not hold gets its grid row back unchanged, so the result can lie
    // beyond the end of the queue.
    return gridRow;
}

// The way back from queue to grid, matched on the text of the index column. Unlike queuePositionOf
// it answers 0 when there is no match, and the next-song tick then starts nothing.
int SongPlayer::gridRowOf(int queuePosition) const {
    const auto& q = queue().rows();
    if (queuePosition < 1 || queuePosition > static_cast<int>(q.size())) return 0;
    const QString index = q.cell(static_cast<size_t>(queuePosition - 1), library::colIndex);
    const auto& g = grid().rows();
    if (queuePosition <= static_cast<int>(g.size()) &&
        g.cell(static_cast<size_t>(queuePosition - 1), library::colIndex) == index)
        return queuePosition;
    for (size_t i = 0; i < g.size(); ++i)
        if (g.cell(i, library::colIndex) == index) return static_cast<int>(i + 1);
    return 0;
}

int SongPlayer::widthTwips(QWidget* w) const {
    return w ? static_cast<int>(platform::gdi::pixelsToTwips(w->width())) : 0;
}

void SongPlayer::setLeftTwips(QWidget* w, int twips) {
    if (w) w->move(platform::gdi::twipsToWholePixels(twips), w->y());
}

// Positions are in twips. A cover 1500 wide stands from 70 to 1570 and the captions begin at 1645,
// which leaves a gap of 75. The title moves first because album and artist copy its new x.
void SongPlayer::layoutWithCover(bool withCover) {
    QWidget* cover = ui_.picCover;
    QLabel* track = ui_.lblTrack;
    if (withCover) {
        setLeftTwips(cover, 70);
        setLeftTwips(track, widthTwips(cover) + 145);
        if (cover) cover->setVisible(true);
    } else {
        setLeftTwips(track, 100);
        if (cover) cover->setVisible(false);
    }
    ui_.lblAlbum->move(track->x(), ui_.lblAlbum->y());
    ui_.lblArtist->move(track->x(), ui_.lblArtist->y());
}

// Has three outcomes: true with the cover on show, false when no file is cached, and a throw when
// a file is there but does not load. Callers have to deal with the throw apart from the false.
bool SongPlayer::showCachedCover(const QString& artist, const QString& album) {
    const QString path = coverCachePath(
        QString::fromStdString(platform::fs::tempFolderNative().string()), artist, album);
    if (path.isEmpty() || !QFileInfo::exists(path)) return false;
    // Loaded into a local image first, so a picture that fails leaves the label and the layout as
    // they were.
    QImage picture;
    require(picture.load(path), "Invalid picture");
    if (coverImage_) {
        coverImage_->setPixmap(QPixmap::fromImage(picture));
        coverImage_->setGeometry(coverImage_->parentWidget()->rect());
    }
    layoutWithCover(true);
    return true;
}

// Mind the order of the arguments: album, artist, title here, but title, album, artist for
// setNowPlaying. All are strings, so a mix-up still compiles.
void SongPlayer::setCaptions(const QString& album, const QString& artist, const QString& title) {
    ui_.lblAlbum->setText(album);
    ui_.lblArtist->setText(artist);
    ui_.lblTrack->setText(title);
    for (QLabel* n : {ui_.lblAlbum, ui_.lblArtist, ui_.lblTrack}) n->setVisible(true);
    // The window's layout pass shortens these texts to the room there is.
    w_.setNowPlaying(title, album, artist);
}

void SongPlayer::setTimeLabels(const QString& text) {
    ui_.lblTrackPos->setText(text);
    ui_.lblTrackTimeCountDown->setText(text);
}

// ---------------------------------------------------------------- starting a song

void SongPlayer::grdMusic_DblClick() {
    // Done before the load, so that the control's loaded event finds its handler. After the first
    // success the call does nothing.
    connectPlaybackEvents();
    Procedure proc(QLatin1String(kModule) + "grdMusic_DblClick", Procedure::Mode::Silent);
    int previous = -1;
    int selected = 0;
    QString songPath, tail;
    proc.step(2, [&] { amp().StopSound(0); });
    // Disarms a lookup still waiting for the former song, which would otherwise fire during the
    // new one.
    proc.step(4, [&] { timers().tmrGetCover->setEnabled(false); });
    // The songs play from the window's own iPod: the player never looks for an iPod of its
    // own, which could be another one than the window's.
    selected = music_.focusedRow();
    // The focused row counts only if it is also selected; otherwise the first selected row is
    // taken. With the focus on row 5 and rows 2 and 9 selected, row 2 plays. With no selection at
    // all the method ends below, after the old song has been stopped.
    if (selected && !music_.isRowSelected(selected)) {
        const auto flags = music_.selectedRows();
        selected = 0;
        for (size_t i = 0; i < flags.size(); ++i)
            if (flags[i]) {
                selected = static_cast<int>(i + 1);
                break;
            }
    }
    if (selected == 0) return;
    proc.step(8, [&] {
        if (mPlayRow() >= 1) ResetgrdMusicItemColor(mPlayRow(), false);
    });
    // Kept before setPlayRow overwrites it, because the old row's icon is put back further down.
    // On the first start it is -1, which ResetgrdMusicItemColor ignores.
    previous = mPlayRow();
    setPlayRow(selected);
    proc.step(10, [&] { music_.selectRow(selected, false); });
    // Lower case and trimmed for the video test and for the load path. If the row is out of range
    // the step fails and the path stays empty.
    proc.step(12, [&] { songPath = cell(mPlayRow(), library::colFilename).toLower().trimmed(); });
    // Puts the captions where they belong without a cover. This also hides the cover for a further
    // song of the same album, which is why displayAndPlay looks in the cache again.
    proc.step(14, [&] {
        setLeftTwips(ui_.lblTrack, 100);
        ui_.lblAlbum->move(ui_.lblTrack->x(), ui_.lblAlbum->y());
        ui_.lblArtist->move(ui_.lblTrack->x(), ui_.lblArtist->y());
        ui_.picCover->setVisible(false);
    });
    // A video is not loaded into the song control. It goes to the window's shellOpen service if
    // one is set, the player is put into its stopped state, and no loaded event follows.
    if (isVideoForStart(songPath)) {
        proc.step(16, [&] { setCaptions({}, {}, {}); });
        proc.step(18, [&] {
            if (w_.services().shellOpen) w_.services().shellOpen(ipod_.root + songPath);
        });
        proc.step(20, [&] { cmdStopMP3_Click(); });
        proc.step(22, [&] {
            ui_.butPause->setChecked(false);
            ui_.butPlay->setChecked(false);
        });
        proc.step(24, [&] { ResetgrdMusicItemColor(previous, false); });
        return;
    }
    proc.step(26, [&] { music_.CheckCopyMusic(); });
    // The reset also deselects the row. When the same song is started again, previous is the new
    // row itself; SetSpeakerIcon marks and selects it again once the sound runs.
    proc.step(28, [&] {
        ResetgrdMusicItemColor(previous, false);
        if (gridRows() >= mPlayRow() + 1) ResetgrdMusicItemColor(mPlayRow() + 1, false);
    });
    // The play clock stays off during the load, so no tick reads the position of a song that is
    // not ready. displayAndPlay switches it on again after PlaySound.
    proc.step(30, [&] {
        timers().tmrMediaPlayer->setEnabled(false);
        for (QWidget* n : std::initializer_list<QWidget*>{ui_.sldTrackPos, ui_.lblTrackPos,
                                                          ui_.lblTrackTimeCountDown})
            n->setVisible(true);
    });
    tail = loadTail(songPath);
    proc.step(34, [&] {
        ui_.lblArtist->setText(QStringLiteral("LOADING SONG..."));
        ui_.lblAlbum->setText({});
        ui_.lblTrack->setText({});
        if (coverImage_ && !ui_.picCover->isVisible())
            coverImage_->clear();  // the empty placeholder picture
    });
    // Drawn now: a large song loads before the window has its events again.
    ui_.lblArtist->repaint();
    const int row = mPlayRow();
    // Set before the load, so the loadedSong hook already names the song that is on its way.
    // displayAndPlay sets them again from the grid.
    proc.step(36, [&] {
        mNowTitle = cell(row, 0);
        mNowAlbum = cell(row, colAlbum);
        mNowArtist = cell(row, colArtist);
    });
    // Stays 0 when the path has no native form or no file is there, so a missing file goes to
    // LoadSound.
    qint64 size = 0;
    proc.step(38, [&] {
        const QString native = nativeOf(ipod_.root + cell(row, library::colFilename));
        QFileInfo info(native);
        size = native.isEmpty() || !info.isFile() ? 0 : info.size();
    });
    const QString loadPath = ipod_.root.left(2) + tail;
    // Starts as a failure, so a step that throws before the control answers is treated like a
    // refused load.
    int result = -1;
    proc.step(40, [&] {
        // Only a size above the limit loads synchronously; a file of exactly the limit still uses
        // LoadSound. Both loaded events end in displayAndPlay.
        result = size > kLargeFileLimit ? amp().LoadSoundSync(0, loadPath)
                                        : amp().LoadSound(0, loadPath);
    });
    // A copy is needed because the next-song tick clears startFromChain_ when this method returns,
    // while AmpMP3_SoundSyncLoaded may call chainAfterFailure later.
    loadFromChain_ = startFromChain_;
    // The load was accepted. The rest of the start happens in the loaded event.
    if (result == 0) return;
    proc.step(42, [&] {
        ui_.lblAlbum->setText({});
        ui_.lblArtist->setText({});
        ui_.lblTrack->setText({});
    });
    QString probe = loadPath;
    const bool missing = !ModMainCode::PathExists(probe);
    const int lastError = w_.AmpMP3() ? w_.AmpMP3()->GetLastError() : -1;
    platform::ui::MsgBox(loadFailureText(missing, lastError), platform::ui::mb::OkOnly,
                         QStringLiteral("Unable to play audio file"));
    chainAfterFailure();
}

// Moves on to the next song only if the failed one was started by the next-song tick; a song the
// user picked ends here. The count stops an endless round when nothing in the queue loads: with
// three entries the first two failures arm the timer, the third reaches 3, clears the count and
// stops. A song that does start clears it as well.
void SongPlayer::chainAfterFailure() {
    if (!loadFromChain_) return;
    loadFromChain_ = false;
    if (++chainFailures_ >= queue().rowCount()) {
        chainFailures_ = 0;
        return;
    }
    timers().TmrCmdNextMP3->setEnabled(true);
}

// The stop has to come first. cmdPlayMP3_Click would pause or resume a song that is still loaded
// and running, and the old row's icon can only be put back while the play row still names it.
void SongPlayer::mnuPlaySong_Click() {
    cmdStopMP3_Click();
    Procedure proc(QLatin1String(kModule) + "mnuPlaySong_Click", Procedure::Mode::Silent);
    proc.step(2, [&] {
        // A focused row of 0 means none, and the play row then stays as it was.
        if (const int r = music_.focusedRow()) setPlayRow(r);
    });
    proc.step(4, [&] { cmdPlayMP3_Click(); });
}

// ---------------------------------------------------------------- now playing

void SongPlayer::AmpMP3_SoundSyncLoaded(int, int nResult) {
    if (nResult != 0) {
        platform::ui::MsgBox(
            QStringLiteral(
                "Cannot play the selected audio file as it is not in a compatible format."),
            platform::ui::mb::OkOnly, QStringLiteral("Mellowin"));
        // Caught here so that chainAfterFailure is still reached when the stop fails.
        try {
            cmdStopMP3_Click();
        } catch (const std::exception&) {
            // The user has just been told the song cannot play; the player is reset below.
        }
        chainAfterFailure();
        return;
    }
    try {
        displayAndPlay();
    } catch (const std::exception&) {
        // The song does not play, and nothing is said.
    }
}

void SongPlayer::AmpMP3_SoundLoaded(int, int) {
    try {
        displayAndPlay();
    } catch (const std::exception&) {
        // The song does not play, and nothing is said.
    }
}

// The second half of a start, called from both loaded events. The play row is read afresh, and a
// row the grid no longer has throws in cell before any sound starts.
void SongPlayer::displayAndPlay() {
    // A failure in steps 1 to 5 throws out of here: the song does not start.
    ui_.PicMP3controls->setVisible(true);
    const int row = mPlayRow();
    const QString album = cell(row, colAlbum);
    const QString artist = cell(row, colArtist);
    const QString title = cell(row, 0);
    // mPlayingAlbum holds the album's text as it stands in the grid, colons included, so it is
    // compared with the untouched cell and not with mNowAlbum.
    if (album.compare(mPlayingAlbum, Qt::CaseInsensitive) != 0) {
        mNowTitle = title;
        mNowAlbum = album;
        mNowArtist = artist;
        // A colon cannot stand in a Windows file name. The code that saves a cover strips it in
        // the same way, so both build the same cache path: "Live: 2001" is looked up, and shown,
        // as "Live 2001".
        mNowAlbum.remove(QLatin1Char(':'));
        mNowArtist.remove(QLatin1Char(':'));
        const bool found = showCachedCover(mNowArtist, mNowAlbum);
        if (!found) {
            // The request waits one interval of 7000 and is made once, since the tick switches its
            // timer off. Starting another song earlier disarms it, so skipping through songs asks
            // for no covers.
            timers().tmrGetCover->setInterval(7000);
            timers().tmrGetCover->setEnabled(true);
            layoutWithCover(false);
            // The lookup gets the names with their colons; only the cache file needs them removed.
            mCoverArtist = artist;
            mCoverAlbum = album;
        }
        setCaptions(mNowAlbum, mNowArtist, mNowTitle);
        // Only an album without a cached cover is remembered. With one found, the album's next
        // song compares as different again and takes its cover from the cache in this same branch.
        if (!found) mPlayingAlbum = album;
    } else {
        mNowTitle = title;
        mNowAlbum = album;
        mNowArtist = artist;
        setCaptions(mNowAlbum, mNowArtist, mNowTitle);
        // The usual case, since grdMusic_DblClick hid the cover. A picture saved while an earlier
        // song of the album played is picked up here; if there is still none, the lookup is armed
        // again.
        if (!ui_.picCover->isVisible()) {
            layoutWithCover(false);
            mCoverArtist = artist;
            mCoverAlbum = album;
            mNowArtist.remove(QLatin1Char(':'));
            mNowAlbum.remove(QLatin1Char(':'));
            bool found = false;
            try {
                found = showCachedCover(mNowArtist, mNowAlbum);
            } catch (const std::exception&) {
                found = true;  // an unreadable picture: no cover and no lookup
            }
            if (!found) {
                timers().tmrGetCover->setInterval(7000);
                timers().tmrGetCover->setEnabled(true);
            }
        }
    }
    const int selected = music_.focusedRow();
    mNowGenre = cell(selected ? selected : row, colGenre);

    // A song that gets this far ends a run of failures, so a later failure counts from one again.
    loadFromChain_ = false;
    chainFailures_ = 0;
    Procedure proc(QLatin1String(kModule) + "AmpMP3_SoundLoaded", Procedure::Mode::Silent);
    proc.step(12, [&] {
        ui_.butPause->setChecked(false);
        ui_.butPlay->setChecked(true);
    });
    // Has to come before SetSpeakerIcon, which compares the selected playlist with this one.
    // Without a selected playlist the step fails, the old number stays and the song still plays.
    proc.step(14, [&] {
        const int p = music_.selectedPlaylistRow();
        require(p > 0, "No selected playlist");
        mPlaylistRowAtPlay = p;
    });
    // The sound starts before the icon is set, because SetSpeakerIcon marks a row only if a player
    // reports that it is playing.
    proc.step(16, [&] { amp().PlaySound(0); });
    proc.step(18, [&] { SetSpeakerIcon(); });
    proc.step(20, [&] { timers().tmrMediaPlayer->setEnabled(true); });
}

// ---------------------------------------------------------------- playing-row marks

void SongPlayer::grdMusicItemColor(qint32 lIndex) {
    // Rows outside the grid are ignored, so callers may pass the -1 of an unused player or a row
    // that a refill has removed.
    if (lIndex < 1 || lIndex > gridRows()) return;
    grid().setIcon(lIndex - 1, kSpeaker);
    grid().rowChanged(lIndex - 1);
    music_.selectRow(lIndex, false);
    music_.scrollToRow(lIndex);
}

// Undoes grdMusicItemColor: the icon is worked out again from the file name and type, and the row
// is deselected as well. The unnamed flag has no effect.
void SongPlayer::ResetgrdMusicItemColor(qint32 lIndex, bool) {
    if (lIndex < 1 || lIndex > gridRows()) return;
    grid().setIcon(lIndex - 1,
                   ModMainCode::FileTypeCode(grid().cell(lIndex - 1, library::colFilename),
                                             grid().cell(lIndex - 1, library::colFiletype)));
    grid().rowChanged(lIndex - 1);
    music_.deselectRow(lIndex);
}

// Marks the playing row only while its own playlist is on show in mode 0 or 1. A row number means
// nothing elsewhere: if row 4 of one playlist plays and another is selected, row 4 there is a
// different song. While a song or the radio plays, the method ends without touching the rip list.
void SongPlayer::SetSpeakerIcon() {
    const int radio = w_.AmpRadio() ? w_.AmpRadio()->GetPlayerStatus(0) : 0;
    const int song = amp().GetPlayerStatus(0);
    if (radio == Status::Playing || song == Status::Playing) {
        if ((w_.currentMode() == 0 || w_.currentMode() == 1) &&
            music_.selectedPlaylistRow() == mPlaylistRowAtPlay && mPlayRow() <= gridRows())
            grdMusicItemColor(mPlayRow());
        return;
    }
    if (w_.currentMode() == 3) {
        // The rip panel's track list gets its track pictures back.
        if (auto* tracks = qobject_cast<platform::ui::ListView*>(ui_.grdRipCD)) {
            auto& items = tracks->ListItems();
            for (int i = 1; i <= items.Count(); ++i) {
                items.Item(i).setSmallIcon(kCdTrack);
                items.Item(i).setIcon(kCdTrack);
            }
        }
    }
}

// ---------------------------------------------------------------- covers

QString SongPlayer::coverAccessKey() {
    // The local cover sources take no key; the value only keeps the request's form.
    return QStringLiteral("MLWCOVERLOCAL0000000");
}

// Switches its own timer off first, so each arming leads to at most one request. A song that is
// paused or stopped at that moment gets none, nor does one whose artist or album is blank or
// "unknown".
void SongPlayer::tmrGetCover_Timer() {
    timers().tmrGetCover->setEnabled(false);
    if (!w_.AmpMP3() || amp().GetPlayerStatus(0) != Status::Playing) return;
    const QString a = mCoverArtist.toLower().trimmed(), b = mCoverAlbum.toLower().trimmed();
    if (a == QLatin1String("unknown") || b == QLatin1String("unknown") || a.isEmpty() ||
        b.isEmpty())
        return;
    amp().RequestWebCover(mCoverArtist, mCoverAlbum, coverAccessKey());
}

// Takes the picture the control has found, shows it and saves it for showCachedCover. A size other
// than 1 only refreshes the captions; podcasts and window modes above 2 ignore the event.
void SongPlayer::ampMP3_CdCoverPictureFileAvailable(int nCdDriveIndex, int nSize) {
    if (mNowGenre.trimmed().compare(QLatin1String("podcast"), Qt::CaseInsensitive) == 0) return;
    if (w_.currentMode() > 2) return;
    Procedure proc(QLatin1String(kModule) + "ampMP3_CdCoverPictureFileAvailable",
                   Procedure::Mode::Silent);
    if (nSize == 1) {
        proc.step(2, [&] {
            tmpPic_ = QImage();
            tmpPic_.load(amp().GetCoverPictureFilePath(nCdDriveIndex, nSize));
            tmpPicWidthTwips_ = static_cast<int>(platform::gdi::pixelsToTwips(tmpPic_.width()));
        });
        // Rejects pictures that are tiny or failed to load. At 15 twips a pixel a width of 6
        // pixels gives 90 and is refused, while 7 gives 105 and passes. A null image has width 0.
        if (tmpPicWidthTwips_ > 90 && !tmpPic_.isNull()) {
            const QString temp = QString::fromStdString(platform::fs::tempFolderNative().string());
            const QString folder = coverCacheFolder(temp);
            proc.step(4, [&] { QDir().mkpath(folder); });
            // The cache file is named after artist and album, so a cover with either one blank is
            // shown but not saved.
            if (!mNowArtist.trimmed().isEmpty() && !mNowAlbum.trimmed().isEmpty() &&
                QFileInfo(folder).isDir()) {
                try {
                    cDIBSection dib;
                    dib.CreateFromPicture(tmpPic_);
                    mNowArtist.remove(QLatin1Char(':'));
                    mNowAlbum.remove(QLatin1Char(':'));
                    const QString path = coverCachePath(temp, mNowArtist, mNowAlbum);
                    // The JPEG writer takes the suite's Windows form of a path.
                    if (!path.isEmpty())
                        mIntelJPEGLibrary::SaveJPG(
                            dib,
                            QString::fromStdString(platform::fs::toWindows(path.toStdString())),
                            90);
                } catch (const std::exception&) {
                    // A cover that cannot be saved is only not cached.
                }
            }
            // Shows the image held in memory, so the cover appears whether or not it could be
            // saved.
            proc.step(6, [&] {
                if (coverImage_) {
                    coverImage_->setPixmap(QPixmap::fromImage(tmpPic_));
                    coverImage_->setGeometry(coverImage_->parentWidget()->rect());
                }
                layoutWithCover(true);
            });
        } else {
            proc.step(8, [&] { layoutWithCover(false); });
        }
    }
    mLastCdDrive = nCdDriveIndex;
    proc.step(10, [&] {
        ui_.lblAlbum->setText(mNowAlbum);
        ui_.lblArtist->setText(mNowArtist);
        ui_.lblTrack->setText(mNowTitle);
        for (QLabel* n : {ui_.lblAlbum, ui_.lblArtist, ui_.lblTrack}) n->setVisible(true);
    });
}

// ---------------------------------------------------------------- queue and next song

void SongPlayer::ampMP3_SoundDone() {
    // If something is already playing, the event belongs to an earlier song and must not start the
    // next one.
    if (amp().GetPlayerStatus(0) == Status::Playing) return;
    Procedure proc(QLatin1String(kModule) + "ampMP3_SoundDone", Procedure::Mode::Silent);
    proc.step(2, [&] {
        // The play row is only meaningful if the grid still shows the queue. Equal length and an
        // equal first text are taken as the sign of that; otherwise the row could belong to
        // another list and keeps its icon.
        const auto& g = grid().rows();
        const auto& q = queue().rows();
        if (!g.empty() && !q.empty() && g.size() == q.size() &&
            g.text(0).compare(q.text(0), Qt::CaseInsensitive) == 0)
            ResetgrdMusicItemColor(mPlayRow(), false);
    });
    proc.step(4, [&] { setTimeLabels(QStringLiteral("00:00:00")); });
    proc.step(6, [&] {
        if (ui_.butRepeat->isChecked()) mRepeatMP3 = true;
    });
    proc.step(8, [&] { ResetMediaVars(); });
    proc.step(10, [&] { timers().tmrMediaPlayer->setEnabled(false); });
    // UpdatePlayStatus may arm the same timer at the end of a song. Enabling it twice still gives
    // one tick, since the tick switches it off.
    proc.step(12, [&] { timers().TmrCmdNextMP3->setEnabled(true); });
}

// Only arms the timer, so a click and the natural end of a song take the same path.
void SongPlayer::cmdNextMP3_Click() {
    timers().TmrCmdNextMP3->setEnabled(true);
}

// Picks the next song and starts it. The timer goes off first, or the tick would come again at
// each interval. The choice is made in queue positions, while the icons and the start work with
// grid rows.
void SongPlayer::TmrCmdNextMP3_Timer() {
    timers().TmrCmdNextMP3->setEnabled(false);
    Procedure proc(QLatin1String(kModule) + "cmdNextMP3_Click");
    shuffle.mix(gridRows());
    if (gridRows() == 0 || mPlayRow() > gridRows()) return;
    if (queue().rowCount() == 0) return;
    // The old song is needed as a grid row, to put its icon back, and as a queue position, to
    // choose what follows it.
    const int wasPlaying = mPlayRow();
    const int wasQueued = queuePositionOf(wasPlaying);
    proc.step(2, [&] { music_.CheckCopyMusic(); });
    proc.step(4, [&] {
        tmpPicWidthTwips_ = 50;
        setTimeLabels(QStringLiteral("00:00:00"));
    });
    NextChoiceInput in;
    in.wasPlaying = wasQueued;
    // Asked again and not copied from wasQueued, because the browser keeps the play row and
    // CheckCopyMusic has run in between.
    in.current = queuePositionOf(mPlayRow());
    in.queueRows = queue().rowCount();
    in.shuffle = ui_.butShuffle->isChecked();
    in.repeat = mRepeatMP3;
    in.lastPick = mLastPick;
    const NextChoice choice = chooseNext(in, [this] { return shuffle.next(); });
    if (choice.stop) {
        proc.step(6, [&] { cmdStopMP3_Click(); });
        return;
    }
    mLastPick = choice.row;
    // The queue names the song; the grid row that holds it is the one that plays.
    const int target = gridRowOf(choice.row);
    // The chosen song is not in the grid on show, so nothing starts and the play row stays where
    // it was.
    if (target == 0) return;
    setPlayRow(target);
    QString path;
    proc.step(
        8, [&] { path = queue().cell(choice.row - 1, library::colFilename).toLower().trimmed(); });
    // A separate test from the one in grdMusic_DblClick, so a file that passes here can still be
    // sent to shellOpen there.
    if (isVideoForChoice(path)) {
        proc.step(10, [&] {
            if (w_.services().shellOpen) w_.services().shellOpen(ipod_.root + path);
        });
        proc.step(12, [&] { amp().StopSound(0); });
        proc.step(14, [&] {
            ui_.butPause->setChecked(false);
            ui_.butPlay->setChecked(false);
        });
        proc.step(16, [&] {
            ResetgrdMusicItemColor(wasPlaying, false);
            ResetgrdMusicItemColor(mPlayRow(), false);
        });
        return;
    }
    proc.step(18, [&] {
        if (!mRepeatMP3) ResetgrdMusicItemColor(wasPlaying, false);
    });
    // grdMusic_DblClick takes its row from the browser's focus and selection, not from the play
    // row, so the target has to be selected before the call.
    proc.step(20, [&] { music_.selectRow(mPlayRow(), true); });
    // Set only for the length of the call, so that a failed load knows it may move on to the next
    // song.
    startFromChain_ = true;
    proc.step(22, [&] { grdMusic_DblClick(); });
    startFromChain_ = false;
}

// Goes back one row in the grid and does not ask chooseNext, so shuffle and repeat play no part.
// On the first row, or with fewer than two songs queued, it does nothing.
void SongPlayer::cmdPrevMP3_Click() {
    Procedure proc(QLatin1String(kModule) + "cmdPrevMP3_Click");
    if (queue().rowCount() < 2 || mPlayRow() == 1) return;
    proc.step(2, [&] {
        if (const int r = music_.focusedRow()) ResetgrdMusicItemColor(r, false);
        timers().tmrMediaPlayer->setEnabled(false);
    });
    setPlayRow(mPlayRow() - 1);
    proc.step(4, [&] { music_.selectRow(mPlayRow(), true); });
    proc.step(6, [&] {
        if (amp().GetPlayerStatus(0) != Status::Stopped) amp().StopSound(0);
    });
    proc.step(8, [&] { grdMusic_DblClick(); });
}

// One button with three effects: it starts a song when none is loaded or the last was stopped,
// resumes when Pause is down, and pauses otherwise. The disc and the radio are stopped first so
// that two sources do not sound together.
void SongPlayer::cmdPlayMP3_Click() {
    if (gridRows() == 0) return;
    if (w_.AmpCD()) w_.AmpCD()->StopSound(0);
    if (w_.AmpRadio()) w_.AmpRadio()->StopSound(0);
    ui_.picSpectrum->setVisible(true);
    ui_.picSpectrumCD->setVisible(false);
    const int status = amp().GetPlayerStatus(0);
    if (status == Status::NothingLoaded || status == Status::Stopped) {
        ui_.butPlay->setChecked(true);
        ui_.butPause->setChecked(false);
        if (status == Status::NothingLoaded) {
            grdMusicItemColor(mPlayRow());
            if (mPlayRow() == -1) setPlayRow(1);
        }
        // A playing row the grid no longer has starts the grid's first row.
        if (mPlayRow() < 1 || mPlayRow() > gridRows()) setPlayRow(1);
        music_.selectRow(mPlayRow(), true);
        // Any value not above 90 means that there is no cover picture to use yet.
        tmpPicWidthTwips_ = 50;
        // The play row may have changed, so Previous and Next are set for it before the song
        // starts.
        tmr_ControlButtons_Timer();
        grdMusic_DblClick();
        return;
    }
    if (ui_.butPause->isChecked()) {
        ui_.butPause->setChecked(false);
        amp().ResumeSound(0);
        tmr_ControlButtons_Timer();
    } else {
        ui_.butPause->setChecked(true);
        amp().PauseSound(0);
    }
}

void SongPlayer::butRepeat_Click() {
    // The button has already switched itself; its state is the click's outcome.
    mRepeatMP3 = ui_.butRepeat->isChecked();
    // Shuffle and Repeat exclude each other; switching either one releases the other.
    if (ui_.butShuffle->isChecked()) ui_.butShuffle->setChecked(false);
}

void SongPlayer::butShuffle_Click() {
    if (ui_.butRepeat->isChecked()) {
        ui_.butRepeat->setChecked(false);
        // Cleared by hand because setChecked does not emit clicked, so butRepeat_Click does not
        // run.
        mRepeatMP3 = false;
    }
}

// ---------------------------------------------------------------- transport and status

void SongPlayer::cmdPauseMP3_Click() {
    // Goes by the player's status and not by the button, and then sets the button to match.
    if (amp().GetPlayerStatus(0) == Status::Playing) {
        ui_.butPause->setChecked(true);
        amp().PauseSound(0);
    } else {
        ui_.butPause->setChecked(false);
        amp().ResumeSound(0);
    }
}

// Returns the player to its empty state. It uses the song control only if there is one, because
// the window and the library call this through their hooks at times of their own.
void SongPlayer::cmdStopMP3_Click() {
    tmpPicWidthTwips_ = 50;
    ResetgrdMusicItemColor(mPlayRow(), false);
    // Forgetting the album makes the next song count as a new one, even from the same album, so
    // its cover is looked up from the start.
    mPlayingAlbum.clear();
    ui_.lblTrack->setText({});
    ui_.lblAlbum->setText({});
    ui_.lblArtist->setText({});
    w_.setNowPlaying({}, {}, {});
    QWidget* cover = ui_.picCover;
    cover->setVisible(false);
    // Moves the hidden cover out to the left of the strip; layoutWithCover(true) brings it back to
    // 70.
    setLeftTwips(cover, -1000);
    setLeftTwips(ui_.lblTrack, 100);
    ui_.lblAlbum->move(ui_.lblTrack->x(), ui_.lblAlbum->y());
    ui_.lblArtist->move(ui_.lblTrack->x(), ui_.lblArtist->y());
    if (w_.AmpMP3()) w_.AmpMP3()->StopSound(0);
    ResetgrdMusicItemColor(mPlayRow(), false);
    ui_.butPlay->setChecked(false);
    ui_.butPause->setChecked(false);
    setTimeLabels(QStringLiteral("00:00:00"));
    mPlayingAlbum.clear();
}

void SongPlayer::ampMP3_SoundPlaying() {
    Procedure proc(QLatin1String(kModule) + "ampMP3_SoundPlaying");
    proc.step(2, [&] { timers().tmrMediaPlayer->setEnabled(true); });
    proc.step(4, [&] { w_.Form_Resize(); });
}

void SongPlayer::ampMP3_SoundPaused() {
    timers().tmrMediaPlayer->setEnabled(false);
}

void SongPlayer::ampMP3_SoundStopped() {
    Procedure proc(QLatin1String(kModule) + "ampMP3_SoundStopped");
    proc.step(2, [&] { timers().tmrMediaPlayer->setEnabled(false); });
    proc.step(4, [&] {
        if (gridRows() >= 1) ResetMediaVars();
    });
}

void SongPlayer::tmrMediaPlayer_Timer() {
    try {
        UpdatePlayStatus();
    } catch (const std::exception&) {
        // A tick that fails shows nothing new; the next tick tries again.
    }
}

// Refreshes the time and the slider while a song plays and also notices its end. A paused song
// matches neither branch, so its last position stays on show.
void SongPlayer::UpdatePlayStatus() {
    Procedure proc(QLatin1String(kModule) + "UpdatePlayStatus");
    const int status = amp().GetPlayerStatus(0);
    if (status == Status::Playing) {
        QString position, length;
        proc.step(2, [&] {
            position = positionText(amp().GetPositionHours(0), amp().GetPositionMinutes(0),
                                    amp().GetPositionSeconds(0));
        });
        proc.step(4, [&] { length = lengthDisplay(amp().GetFormattedSongLength(0)); });
        proc.step(6, [&] {
            ui_.lblTrackPos->setText(position);
            ui_.lblTrackTimeCountDown->setText(length);
        });
        // From here on a failure ends the display quietly.
        try {
            ucSlider* pos = ui_.sldTrackPos;
            const int percent = amp().GetPositionPercent(0);
            // A position outside the slider's range is taken as the end of the song and arms the
            // next one.
            if (percent < pos->Min() || percent > pos->Max()) {
                setTimeLabels(QStringLiteral("00:00:00"));
                timers().TmrCmdNextMP3->setEnabled(true);
            } else {
                pos->setValue(percent);
            }
            // At 100 the display goes back to zero and the next song is armed here too, beside
            // ampMP3_SoundDone. A position of 99 is merely shown.
            if (pos->Value() == 100) {
                pos->setValue(0);
                setTimeLabels(QStringLiteral("00:00:00"));
                timers().TmrCmdNextMP3->setEnabled(true);
            }
        } catch (const std::exception&) {
            // Ends the display quietly (see above).
        }
    } else if (status == Status::Stopped) {
        proc.step(8, [&] { setTimeLabels(QStringLiteral("00:00:00")); });
    }
}

// Pausing keeps the clock from moving the slider under the user's hand: ampMP3_SoundPaused stops
// the timer, and UpdatePlayStatus moves the slider only for a playing song.
void SongPlayer::sldTrackPos_MouseDown() {
    Procedure proc(QLatin1String(kModule) + "sldTrackPos_MouseDown");
    proc.step(2, [&] { amp().PauseSound(0); });
}

void SongPlayer::sldTrackPos_MouseUp() {
    Procedure proc(QLatin1String(kModule) + "sldTrackPos_MouseUp");
    const int status = amp().GetPlayerStatus(0);
    if (status == Status::Playing || status == Status::Paused) {
        // The slider holds the value that GetPositionPercent gave it, so letting go at 40 seeks to
        // 40 percent.
        proc.step(2, [&] { amp().SeekSound(0, ui_.sldTrackPos->Value()); });
        proc.step(4, [&] { amp().ResumeSound(0); });
        proc.step(6, [&] { UpdatePlayStatus(); });
    } else {
        // With nothing to seek in, the slider goes back to its start.
        proc.step(8, [&] { ui_.sldTrackPos->setValue(0); });
    }
}

void SongPlayer::sldVolume_Change() {
    Procedure proc(QLatin1String(kModule) + "sldVolume_Change");
    proc.step(2, [&] { amp().SetPlayerVolume(0, ui_.sldVolume->Value()); });
}

void SongPlayer::tmr_ControlButtons_Timer() {
    if (!w_.writerFound()) {
        if (auto* burn = modes_.butBurn) {
            // Released before it is disabled, since a disabled button could no longer be switched
            // off by a click.
            if (burn->Value() == 1) burn->setValue(0);
            burn->setEnabledProperty(false);
        }
    }
    // The iPod counts as connected once the window's load found its drive.
    if (ipod_.root.isEmpty()) {
        for (ActiveButton* n : {modes_.butImport, modes_.butRipCD})
            if (auto* b = n) b->setEnabledProperty(false);
    }
    // Both buttons are switched on first and the ends switched off after. With five rows, row 3
    // leaves both on, while row 1 turns Previous off again.
    const int n = gridRows();
    const int row = mPlayRow();
    if (row > 0 && row < n) {
        ui_.butPrev->setEnabled(true);
        ui_.butNext->setEnabled(true);
    }
    if (row <= 1) ui_.butPrev->setEnabled(false);
    if (row == n) ui_.butNext->setEnabled(false);
}

void SongPlayer::ResetTrackInfo() {
    ui_.lblTrack->setText(QStringLiteral("Mellowin"));
    ui_.lblAlbum->setText(QStringLiteral("Your iPod's music on your PC"));
    ui_.lblArtist->setText(QStringLiteral("Play, copy, rip, burn and stream"));
}

// Clears the song and the disc displays together. Each widget is tested because a window may lack
// some of them.
void SongPlayer::ResetMediaVars() {
    for (ucSlider* s : {ui_.sldTrackPos, ui_.sldTrackPosCD})
        if (auto* sl = s) sl->setValue(0);
    for (QLabel* l : {ui_.lblTrackPos, ui_.lblTrackTimeCountDown})
        if (auto* lb = l) lb->setText(QStringLiteral("00:00:00"));
}

// ---------------------------------------------------------------- the hidden CD player

void SongPlayer::cmdStopCD_Click() {
    // Play and Pause are shared with the song player, so they are released only if a disc was
    // really playing or paused. Otherwise a call made while a song plays would change its buttons.
    auto* cd = w_.AmpCD();
    if (!cd) return;
    const int status = cd->GetPlayerStatus(0);
    if (status != Status::Playing && status != Status::Paused) return;
    CommandStop_Click();
    ui_.butPlay->setChecked(false);
    ui_.butPause->setChecked(false);
}

void SongPlayer::CommandStop_Click() {
    // The position display belongs to the song player: while a song plays it keeps running,
    // so a disc coming or going does not freeze the song's time.
    if (!w_.AmpMP3() || w_.AmpMP3()->GetPlayerStatus(0) != Status::Playing)
        timers().tmrMediaPlayer->setEnabled(false);
    if (w_.AmpCD()) w_.AmpCD()->StopSound(0);
    timers().tmrSpectrum->setEnabled(true);
}

// Does nothing while the library is busy or deleting. The disc's status event comes through here
// as well.
void SongPlayer::cmdCDstop_Click() {
    if (model_.busy || music_.deleting()) return;
    CommandStop_Click();
}

void SongPlayer::sldVolumeCD_Change() {
    if (w_.AmpCD()) w_.AmpCD()->SetPlayerVolume(0, ui_.sldVolumeCD->Value());
}

void SongPlayer::sldVolumeRadio_Change() {
    if (w_.AmpRadio()) w_.AmpRadio()->SetPlayerVolume(0, ui_.sldVolumeRadio->Value());
}

// ---------------------------------------------------------------- error texts, downloads

void SongPlayer::InitPlayerErrorMessages() {
    gPlayerErrorTexts = playerErrorTexts();
}

void SongPlayer::ampMP3_DownloadComplete() {
    // Only files are loaded into the song player, so no download ever completes for it.
}

}  // namespace player

namespace player {

// Builds the player and connects it to the window's buttons, sliders, timers and hooks and to the
// library's hooks. The window owns the result. Call it once per window: a second call would answer
// each click twice and wrap displayPlaylist again.
SongPlayer* PlugPlayer(frmMain& window, library::LibraryBrowser& music) {
    auto* p = new SongPlayer(window, music);
    p->setObjectName(QStringLiteral("SongPlayer"));
    const PlayerControls ui = window.playerControls();
    // No song has been chosen yet. Row checks treat -1 as outside the grid, and cmdPlayMP3_Click
    // turns it into row 1.
    p->setPlayRow(-1);

    // Play and Pause show what the player does, not what the last click did: their handlers
    // set them, so a click's own toggle is taken back first.
    auto wireButton = [&](QPushButton* b, const char* tip, bool checkable, bool handlerSets,
                          void (SongPlayer::*handler)()) {
        if (!b) return;
        b->setCheckable(checkable);
        if (tip) b->setToolTip(QLatin1String(tip));
        // Qt sends clicked for the user's clicks and not for setChecked, so the handlers can set
        // the buttons without calling themselves again.
        QObject::connect(b, &QPushButton::clicked, p, [p, b, handlerSets, handler](bool checked) {
            if (handlerSets && b->isCheckable()) b->setChecked(!checked);
            try {
                (p->*handler)();
            } catch (const std::exception& e) {
                platform::errors::report(QString::fromUtf8(e.what()));
            }
        });
    };
    wireButton(ui.butPrev, "Play previous song", false, false, &SongPlayer::cmdPrevMP3_Click);
    wireButton(ui.butPlay, "Play song", true, true, &SongPlayer::cmdPlayMP3_Click);
    wireButton(ui.butPause, "Pause", true, true, &SongPlayer::cmdPauseMP3_Click);
    wireButton(ui.butNext, "Play next song", false, false, &SongPlayer::cmdNextMP3_Click);
    // Shuffle and Repeat keep the click's own toggle, because their handlers read the new state
    // from the button.
    wireButton(ui.butShuffle, "Random track selection", true, false, &SongPlayer::butShuffle_Click);
    wireButton(ui.butRepeat, "Repeat current track", true, false, &SongPlayer::butRepeat_Click);
    if (auto* stop = ui.butStop) stop->setToolTip(QStringLiteral("Stop playing"));
    // Previous and Next start disabled.
    for (QPushButton* n : {ui.butPrev, ui.butNext})
        if (auto* b = n) b->setEnabled(false);
    // The time labels sit on the strip's dark ground.
    for (QLabel* n : {ui.lblTrackPos, ui.lblTrackTimeCountDown})
        if (auto* l = n) {
            QPalette pal = l->palette();
            pal.setColor(QPalette::WindowText, Qt::white);
            l->setPalette(pal);
        }

    if (auto* pos = ui.sldTrackPos) {
        QObject::connect(pos, &ucSlider::MouseDown, p, [p] { p->sldTrackPos_MouseDown(); });
        QObject::connect(pos, &ucSlider::MouseUp, p, [p] { p->sldTrackPos_MouseUp(); });
    }
    if (auto* v = ui.sldVolume)
        QObject::connect(v, &ucSlider::Change, p, [p] { p->sldVolume_Change(); });
    if (auto* v = ui.sldVolumeCD)
        QObject::connect(v, &ucSlider::Change, p, [p] { p->sldVolumeCD_Change(); });
    if (auto* v = ui.sldVolumeRadio)
        QObject::connect(v, &ucSlider::Change, p, [p] { p->sldVolumeRadio_Change(); });

    // A procedure that does not catch its own failures reports them here, where the
    // window's timers and other subsystems call it: nothing escapes into the event loop.
    auto reported = [p](void (SongPlayer::*procedure)()) {
        return [p, procedure] {
            try {
                (p->*procedure)();
            } catch (const std::exception& e) {
                platform::errors::report(QString::fromUtf8(e.what()));
            }
        };
    };
    // Each tick handler stops its own timer first (the play clock catches its own), so a
    // failing tick is told once rather than at every interval.
    const MainTimers& timers = window.timers();
    QObject::connect(timers.tmrMediaPlayer, &platform::ui::IntervalTimer::Timer, p,
                     reported(&SongPlayer::tmrMediaPlayer_Timer));
    QObject::connect(timers.TmrCmdNextMP3, &platform::ui::IntervalTimer::Timer, p,
                     reported(&SongPlayer::TmrCmdNextMP3_Timer));
    QObject::connect(timers.tmrGetCover, &platform::ui::IntervalTimer::Timer, p,
                     reported(&SongPlayer::tmrGetCover_Timer));
    auto& h = window.hooks();
    // The media control may not exist yet when PlugPlayer runs, so this hook is also used as a
    // chance to attach to it.
    h.ResetTrackInfo = [p] {
        p->connectPlaybackEvents();
        p->ResetTrackInfo();
    };
    h.cmdStopMP3_Click = reported(&SongPlayer::cmdStopMP3_Click);
    h.cmdStopCD_Click = reported(&SongPlayer::cmdStopCD_Click);
    h.tmr_ControlButtons_Timer = reported(&SongPlayer::tmr_ControlButtons_Timer);
    // Every refill of the song grid forgets the album the cover lookup was armed for.
    if (auto fill = h.displayPlaylist)
        h.displayPlaylist = [p, fill](long playlist, long mode) {
            // The earlier hook runs first and refills the grid. It must already be set when
            // PlugPlayer is called; an empty hook is left unwrapped.
            fill(playlist, mode);
            p->mPlayingAlbum.clear();
        };

    auto& m = music.hooks();
    // A missing control reads as status 0, so the library can ask at any time.
    m.playerStatus = [&window] {
        return window.AmpMP3() ? window.AmpMP3()->GetPlayerStatus(0) : 0;
    };
    m.cdPlayerStatus = [&window] {
        return window.AmpCD() ? window.AmpCD()->GetPlayerStatus(0) : 0;
    };
    m.stopPlayback = reported(&SongPlayer::cmdStopMP3_Click);
    m.playSelected = reported(&SongPlayer::grdMusic_DblClick);
    m.controlButtons = reported(&SongPlayer::tmr_ControlButtons_Timer);
    // The controls are captured by value, since the local ui is gone once PlugPlayer returns.
    m.enablePlayer = [ui](bool on) {
        if (QWidget* controls = ui.PicMP3controls) controls->setEnabled(on);
    };
    m.nowPlayingCaptions = [ui] {
        return QStringList{ui.lblAlbum->text(), ui.lblArtist->text(), ui.lblTrack->text()};
    };
    // The order here is title, artist, album, while nowPlayingCaptions gives album, artist, title.
    m.loadedSong = [p] { return QStringList{p->mNowTitle, p->mNowArtist, p->mNowAlbum}; };

    p->InitPlayerErrorMessages();
    return p;
}

// May be called at any time and as often as needed. Without a song control it returns with
// connected_ still false, so a later call tries again; after that the flag keeps each event from
// being handled twice.
void SongPlayer::connectPlaybackEvents() {
    auto* a = w_.AmpMP3();
    if (!a || connected_) return;
    connected_ = true;
    using PC = platform::media::PlaybackControl;
    connect(a, &PC::SoundLoaded, this, &SongPlayer::AmpMP3_SoundLoaded);
    connect(a, &PC::SoundSyncLoaded, this, &SongPlayer::AmpMP3_SoundSyncLoaded);
    // Wrapped because ampMP3_SoundDone asks for the player's status outside its steps, where a
    // throw would pass into Qt's signal call.
    connect(a, &PC::SoundDone, this, [this] {
        try {
            ampMP3_SoundDone();
        } catch (const std::exception& e) {
            platform::errors::report(QString::fromUtf8(e.what()));
        }
    });
    connect(a, &PC::SoundPlaying, this, [this] { ampMP3_SoundPlaying(); });
    connect(a, &PC::SoundPaused, this, [this] { ampMP3_SoundPaused(); });
    connect(a, &PC::SoundStopped, this, [this] { ampMP3_SoundStopped(); });
    connect(a, &PC::CdCoverPictureFileAvailable, this,
            &SongPlayer::ampMP3_CdCoverPictureFileAvailable);
    connect(a, &PC::DownloadComplete, this, [this] { ampMP3_DownloadComplete(); });
    // Looked up only on the call that connects the song control, so the disc control has to exist
    // by then for its events to be heard.
    if (auto* cd = w_.AmpCD())
        connect(cd, &PC::CdPlayerStatusChanged, this, [this](int, int status) {
            if (status == 0 || status == 1) cmdCDstop_Click();
        });
}

}  // namespace player
