#pragma once
// The main window's song player: starting a song from the song grid, the now-playing
// display and its covers, the playing-row mark, the play queue's next-song choice, the
// transport buttons, the time display and the sliders; beside it the hidden CD player's
// stop steps and the radio remains. It works on the window's designed controls and its
// playback controls; the song grid and the play queue are the music view's.
#include <QImage>
#include <QObject>
#include <QString>

#include <array>
#include <functional>

#include "main/player/player_rules.h"
#include "main/shell/frm_main.h"

namespace ModMainCode {
struct IPodIdentity;
}
namespace modDB {
struct SongModel;
}
struct MainTimers;
class QLabel;
class QPushButton;
class ucSlider;
namespace library {
class LibraryBrowser;
class SongGridModel;
}  // namespace library
namespace platform::media {
class PlaybackControl;
}

namespace player {

class SongPlayer : public QObject {
    Q_OBJECT
public:
    SongPlayer(frmMain& window, library::LibraryBrowser& music);

    // The playing row of the song grid (1-based, -1 until a song is chosen); the music view
    // keeps it, since its fills and sorts move it too.
    qint32 mPlayRow() const;
    void setPlayRow(qint32 row);
    QString mNowTitle, mNowAlbum, mNowArtist, mCoverArtist, mCoverAlbum, mPlayingAlbum, mNowGenre;
    qint32 mPlaylistRowAtPlay = 0;
    bool mRepeatMP3 = false;
    qint32 mLastPick = 0;
    qint32 mLastCdDrive = -1;
    std::array<QString, 101> gPlayerErrorTexts;
    // The shuffle draw's numbers in [0, 1); tests seed it.
    ShuffleSource shuffle{0};

    // Starting a song.
    void grdMusic_DblClick();
    void mnuPlaySong_Click();
    // Now playing.
    void AmpMP3_SoundLoaded(int nPlayer, int nItemIndex);
    void AmpMP3_SoundSyncLoaded(int nPlayer, int nResult);
    // Playing-row marks.
    void grdMusicItemColor(qint32 lIndex);
    void ResetgrdMusicItemColor(qint32 lIndex, bool isRadio = false);
    void SetSpeakerIcon();
    // Covers.
    void tmrGetCover_Timer();
    void ampMP3_CdCoverPictureFileAvailable(int nCdDriveIndex, int nSize);
    // Queue and next-song choice.
    void ampMP3_SoundDone();
    void cmdNextMP3_Click();
    void TmrCmdNextMP3_Timer();
    void cmdPrevMP3_Click();
    void cmdPlayMP3_Click();
    void butRepeat_Click();
    void butShuffle_Click();
    // Transport, status and sliders.
    void cmdPauseMP3_Click();
    void cmdStopMP3_Click();
    void ampMP3_SoundPlaying();
    void ampMP3_SoundPaused();
    void ampMP3_SoundStopped();
    void tmrMediaPlayer_Timer();
    void UpdatePlayStatus();
    void sldTrackPos_MouseDown();
    void sldTrackPos_MouseUp();
    void sldVolume_Change();
    void tmr_ControlButtons_Timer();
    void activateMediaPlayer(bool) {}
    void ResetTrackInfo();
    void ResetMediaVars();
    // The hidden CD player.
    void cmdStopCD_Click();
    void CommandStop_Click();
    void cmdCDstop_Click();
    void sldVolumeCD_Change();
    void sldVolumeRadio_Change();
    // Error texts and the download events.
    void InitPlayerErrorMessages();
    void ampMP3_DownloadComplete();

    // Connects the song player's and the CD player's events once the window's load has
    // started its playback controls.
    void connectPlaybackEvents();

    // The access key handed with every web cover request.
    static QString coverAccessKey();

private:
    platform::media::PlaybackControl& amp() const;
    library::SongGridModel& grid() const;
    library::SongGridModel& queue() const;
    const MainTimers& timers() const;
    int gridRows() const;
    QString cell(int row, int column) const;  // grid row (1-based); 0 is the title
    // Queue position of a grid row and the grid row of a queue position, by the song's
    // index; the two lists hold the same songs but not always at the same rows.
    int queuePositionOf(int gridRow) const;
    int gridRowOf(int queuePosition) const;
    void layoutWithCover(bool withCover);
    bool showCachedCover(const QString& artist, const QString& album);
    void setCaptions(const QString& album, const QString& artist, const QString& title);
    void displayAndPlay();
    void setTimeLabels(const QString& text);
    int widthTwips(QWidget* w) const;
    void setLeftTwips(QWidget* w, int twips);

    frmMain& w_;
    // The window's controls the player plugs into: its strip, and the mode buttons it
    // disables while a disc plays.
    const PlayerControls ui_;
    const ModeButtons modes_;
    const ModMainCode::IPodIdentity& ipod_;
    const modDB::SongModel& model_;
    library::LibraryBrowser& music_;
    QLabel* coverImage_ = nullptr;  // the picture inside picCover
    QImage tmpPic_;                 // the hidden cover work picture
    int tmpPicWidthTwips_ = 50;
    bool connected_ = false;
    // The start in progress came from the next-song choice; a song that cannot be played
    // then hands over to the next one, until every queued song has failed once in a row.
    bool startFromChain_ = false;
    bool loadFromChain_ = false;
    int chainFailures_ = 0;
    void chainAfterFailure();
};

// Wires the song player into the main window: its buttons, sliders, timers and playback
// events, the window's player hooks and those of the music view it plays from. Returns the
// player, owned by the window.
SongPlayer* PlugPlayer(frmMain& window, library::LibraryBrowser& music);

}  // namespace player
