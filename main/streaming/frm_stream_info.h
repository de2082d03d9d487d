#pragma once
// "Stream info": the station's name, genre, web address, announced bit rate and listen port,
// kept in section STREAM of Mellowin.ini; OK also rewrites config.xml on the iPod root.
#include <QDialog>
#include <functional>

#include "platform/ui/timer/timer.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ModMainCode {
struct IPodIdentity;
}
namespace modDB {
struct SongModel;
}
namespace designed {
struct TestView;
}

namespace streaming {

// The dialog's designed controls, each named as the designed dialog names it.
struct StreamInfoControls {
    QLineEdit* txtName = nullptr;
    QComboBox* txtGenre = nullptr;
    QLineEdit* TxtUrl = nullptr;
    QComboBox* cboMP3Bitrate = nullptr;
    QLineEdit* txtPort = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;
};

class frmStreamInfo : public QDialog, private StreamInfoControls {
    Q_OBJECT
public:
    using Controls = StreamInfoControls;

    // The iPod whose settings file and server configuration the dialog edits.
    explicit frmStreamInfo(const ModMainCode::IPodIdentity& ipod, QWidget* parent = nullptr);

    void Form_Load();
    void cmdOk_Click();
    void cmdCancel_Click();

    // Loads the dialog when it is not open, and shows it without blocking anything.
    static frmStreamInfo* showWindow(const ModMainCode::IPodIdentity& ipod,
                                     std::function<void(const QString&)> portChanged);
    // The open dialog, or nullptr.
    static frmStreamInfo* openWindow();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    // OK's work: true when the settings were stored.
    bool storeSettings();
    // The dialog's tests read and move its controls as a user would.
    friend designed::TestView;

    // Told the port text as entered when OK stores it (the main window's port label).
    std::function<void(const QString&)> portChanged;

    const ModMainCode::IPodIdentity& ipod_;
    // OK pumps events and asks questions; a close meanwhile waits for it.
    platform::ui::CloseDelay closeDelay_{*this, [this] { close(); }};
};

}  // namespace streaming
