#pragma once
// The main window's Stream mode: the panel with the server's buttons, status and addresses,
// and the stream list, the songs the server plays in play order. The list is the in-memory
// form of music.txt on the iPod root: every change is written back at once.
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>

#include "main/streaming/stream_server_control.h"
#include "platform/process/worker_thread.h"
#include "platform/ui/common_controls/list_view.h"

class CheckBox_Zol;
class QLabel;
class QMenu;
class QAction;
class QPushButton;
namespace ModMainCode {
struct IPodIdentity;
}
namespace modDB {
struct SongModel;
}
class frmMain;

namespace library {
class LibraryBrowser;
}

namespace designed {
struct TestView;
}

namespace streaming {

class frmStreamPanel;
frmStreamPanel* PlugStreamPanel(frmMain& window, library::LibraryBrowser& music);

// The panel's designed controls, each named as its row in the panel's table names it, the
// list's right-click menu and the drop marker shown over the window while rows are dragged.
struct StreamPanelControls {
    platform::ui::ListView* grdStream = nullptr;
    QLabel* txtPort = nullptr;
    QLabel* lblStreamStatus = nullptr;
    QLabel* lblStreamIP = nullptr;
    QPushButton* cmdStreamStart = nullptr;
    QPushButton* cmdStreamStop = nullptr;
    QPushButton* cmdStreamInfo = nullptr;
    CheckBox_Zol* chkStreamAuto = nullptr;
    QMenu* mnuOther = nullptr;
    QAction* mnuRemoveSelected = nullptr;
    QAction* mnuEditSong = nullptr;
    QLabel* dropMarker = nullptr;
    // Over the list while the saved list is still being read.
    QLabel* lblStreamFilling = nullptr;
};

struct FilledStreamList;

class frmStreamPanel : public QWidget, private StreamPanelControls {
    Q_OBJECT
public:
    using Controls = StreamPanelControls;

    // Songs are added from the music view it is handed.
    frmStreamPanel(frmMain& window, library::LibraryBrowser& music, QWidget* parent = nullptr);
    ~frmStreamPanel() override;

    // The list and its files.
    void mnuAddToStream_Click();
    void ResetStream();
    void CleanStream();
    // True when the list shown is now music.txt on the iPod (or, empty, no file is there);
    // false when it waits for the reading or could not be written, which is told.
    bool cmdStreamSave_Click();
    // Reads music.txt beside the window's thread; the list shows it once it is in. Until then
    // saves, starts and clean-ups wait for it, and songs added meanwhile follow it.
    void StreamLoad();
    bool streamListFilling() const { return filling_; }
    // Run on the reading thread once the saved rows are made, before they are handed over:
    // tests hold the reading there.
    void setFillPause(std::function<void()> pause) { fillPause_ = std::move(pause); }
    void grdStream_KeyPress(short& KeyAscii);
    void grdStream_KeyUp(short KeyCode, short Shift);
    void grdStream_MouseDown(short Button, short Shift, float x, float y);
    void grdStream_MouseMove(short Button, short Shift, float x, float y);
    void mnuRemoveSelected_Click();
    // The server.
    void cmdStreamStart_Click();
    void cmdStreamStop_Click();
    void tmrCheckSC_Timer();
    void cmdStreamInfo_Click();
    // Re-ordering by dragging rows inside the list.
    void grdStream_OLEStartDrag(platform::ui::DataObject& Data, int& AllowedEffects);
    void grdStream_OLEDragOver(platform::ui::DataObject& Data, int& Effect, short Button,
                               short Shift, float x, float y, short State);
    void grdStream_OLEDragDrop(platform::ui::DataObject& Data, int& Effect, short Button,
                               short Shift, float x, float y);
    void grdStream_OLECompleteDrag(int& Effect);

    StreamServerControl& server() { return server_; }
    // The duplicate test's titles, as the add keeps them.
    const QStringList& streamTitles() const { return mStreamTitles; }

private:
    // The panel's plugging puts its list in the window's place; its tests read and move its
    // controls as a user would.
    friend frmStreamPanel* PlugStreamPanel(frmMain& window, library::LibraryBrowser& music);
    friend designed::TestView;

    void buildControls();
    void armStatusCheck();
    // Says why the server started here never listened.
    void tellStartFailure();
    QString iPodFile(const char* name) const;
    void moveDraggedRowBefore(int target);  // 0: to the end
    void streamListFilled();
    // The reading waited for and its rows taken in now, as its end would.
    void finishFill();
    void showFilling(bool filling);
    // music.txt on the iPod that was not taken in: the user is told, and before any save
    // replaces or removes it, it is moved to a free name beside it (false, told, when it
    // cannot be).
    void tellListUnread();
    bool keepUnreadListAside();
    QString unreadListAsideName() const;
    void placeFillingNote();
    bool eventFilter(QObject* watched, QEvent* e) override;

    frmMain& window_;
    library::LibraryBrowser& music_;
    // The iPod as the window knows it, current after a rename or a drive re-find.
    const ModMainCode::IPodIdentity& ipod_;
    StreamServerControl server_;
    // Why the last server started here never listened; shown until the next start.
    QString serverFailure_;
    QStringList mStreamTitles;
    // The same titles by titleKey, which the duplicate test looks up.
    QSet<QString> mStreamKeys;
    platform::ui::ListItem mDragItem;
    int mDropMarkerY = 0;
    bool dragFromList_ = false;
    // The saved list's reading, and what was asked of the list while it ran.
    platform::process::WorkerThread fill_;
    std::atomic<bool> stopFill_{false};
    // Made by the reading thread, read here once it is over.
    std::shared_ptr<FilledStreamList> filled_;
    std::function<void()> fillPause_;
    bool filling_ = false;
    bool saveAfterFill_ = false;
    bool startAfterFill_ = false;
    bool cleanAfterFill_ = false;
    // Why music.txt on the iPod was not taken in whole by the last reading; empty when it
    // was, when there is none, or once it has been kept aside.
    QString unreadList_;
    // The reading began before the window's first activation, whose auto start looks at the
    // list: if it came meanwhile, it saw no rows.
    bool fillBeforeActivation_ = false;
};

// Puts the stream panel and list into the main window and fills the window's streaming
// hooks and the song grid's "Add to Stream list".
frmStreamPanel* PlugStreamPanel(frmMain& window, library::LibraryBrowser& music);

}  // namespace streaming
