#pragma once
// The main window: six modes, their panels, menus and timers.
#include <QWidget>

namespace library {
class LibraryBrowser;
}

class frmMain : public QWidget {
    Q_OBJECT
public:
    explicit frmMain(QWidget* parent = nullptr);
    ~frmMain() override;

    // Turns the designed window into a working one and shows it; called once by the
    // start-up sequence while the splash window is still open.
    void Form_Load();

    // The music view: song grid, play queue and playlist list.
    library::LibraryBrowser* musicView() const { return musicView_; }
    // Fills the song grid with a list when a fill was requested (gRefreshRequested).
    void displayPlaylist(qint32& playlistNbr, qint32& t);

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    library::LibraryBrowser* musicView_ = nullptr;
};
