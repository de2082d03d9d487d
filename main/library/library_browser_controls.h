#pragma once
// For the tests and benches only: the music view's controls and state, through the friend the
// browser keeps for them. Each is the browser's own member, read and set through, as the
// browser's code sees it.
#include "main/library/library_browser.h"

namespace library {

struct LibraryBrowserControls {
    explicit LibraryBrowserControls(LibraryBrowser& b)
        : grdMusic(b.grdMusic),
          grdMusicModel(b.grdMusicModel),
          grdMusicList(b.grdMusicList),
          grbiPodPlayLists(b.grbiPodPlayLists),
          grbiPodLib(b.grbiPodLib),
          Image5(b.Image5),
          lblSongCount(b.lblSongCount),
          mnuContext(b.mnuContext),
          mnuTransfer(b.mnuTransfer),
          mnuAddToStream(b.mnuAddToStream),
          mnuEditSonginfo(b.mnuEditSonginfo),
          mnuSetYr(b.mnuSetYr),
          mnuSetRating(b.mnuSetRating),
          mnuSetComment(b.mnuSetComment),
          mnuPlayLists(b.mnuPlayLists),
          mnuAddPlayList(b.mnuAddPlayList),
          mnuExportPlaylist(b.mnuExportPlaylist),
          mnuBurnPlayList(b.mnuBurnPlayList),
          mCurrentRow(b.mCurrentRow),
          mCurrentPlaylist(b.mCurrentPlaylist),
          mFindText(b.mFindText),
          mFindIndex(b.mFindIndex) {}
    SongGridView*& grdMusic;
    SongGridModel*& grdMusicModel;
    SongGridModel*& grdMusicList;
    PlaylistListView*& grbiPodPlayLists;
    QTreeWidget*& grbiPodLib;
    QToolButton*& Image5;
    QLabel*& lblSongCount;
    QMenu*& mnuContext;
    QAction*& mnuTransfer;
    QAction*& mnuAddToStream;
    QAction*& mnuEditSonginfo;
    QAction*& mnuSetYr;
    QAction*& mnuSetRating;
    QAction*& mnuSetComment;
    QMenu*& mnuPlayLists;
    QAction*& mnuAddPlayList;
    QAction*& mnuExportPlaylist;
    QAction*& mnuBurnPlayList;
    qint32& mCurrentRow;
    qint32& mCurrentPlaylist;
    QString& mFindText;
    int& mFindIndex;
};

// The controls of the browser given, as a test reaches them: ui(browser).grdMusic.
inline LibraryBrowserControls ui(LibraryBrowser& browser) {
    return LibraryBrowserControls(browser);
}

}  // namespace library
