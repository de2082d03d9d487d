#pragma once
// The burn panel's dialogs: erasing a re-writable disc, the disc's information, and the
// warning shown when no writer can be used.
#include <QDialog>
#include <memory>

#include "common/ipod_discovery.h"
#include "platform/disc/disc.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class CheckBox_Zol;
class XP_ProgressBar;

namespace designed {
struct TestView;
}

// Each dialog's designed controls, named as its rows name them.
struct EraseControls {
    QLabel* lblEraseMsg = nullptr;
    QLabel* lblStatus = nullptr;
    CheckBox_Zol* chkQuikErase = nullptr;
    XP_ProgressBar* prgEraseProgress = nullptr;
    QPushButton* cmdErase = nullptr;
    QPushButton* cmdCancel = nullptr;
};
struct DiscInfoControls {
    QLabel* lblValueMediaType = nullptr;
    QLabel* lblValueDiscStatus = nullptr;
    QLabel* lblValueIsOpen = nullptr;
    QLabel* lblValueSessions = nullptr;
    QLabel* lblValueLastSessionStatus = nullptr;
    QLabel* lblValueCDDiscType = nullptr;
    QLabel* lblValuePhysicalFreeSpace = nullptr;
    QLabel* lblValueLogicalFreeSpace = nullptr;
    QLabel* lblValuePhysicalUsedSpace = nullptr;
    QLabel* lblValueLogicalUsedSpace = nullptr;
    QLabel* lblValuePhysicalCapacity = nullptr;
    QLabel* lblValueLogicalCapacity = nullptr;
    QTreeWidget* tvwDiscContent = nullptr;
    QPushButton* cmdOk = nullptr;
};
struct CDMessageControls {
    QLabel* Lblinfo = nullptr;
    CheckBox_Zol* chkNoShow = nullptr;
    QPushButton* cmdClose = nullptr;
};

class frmErase : public QDialog, private EraseControls {
    Q_OBJECT
public:
    using Controls = EraseControls;

    explicit frmErase(QWidget* parent = nullptr);
    // Whether the disc is being erased.
    bool erasing() const { return mbErasing; }

    // Shows the dialog modally for the writer; returns when it has closed.
    void ShowErase(std::shared_ptr<platform::disc::Device> device, platform::disc::Engine* engine);
    // Prepares the dialog as ShowErase does, without showing it (tests open it themselves).
    void prepare(std::shared_ptr<platform::disc::Device> device, platform::disc::Engine* engine);
    void cmdErase_Click();
    void cmdCancel_Click();
    void EraseProgress(int status, int percent);
    void DeviceError(const platform::disc::ErrorInfo& error);

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    // The dialog's tests read and press its controls.
    friend designed::TestView;

    bool mbErasing = false;

    void release();
    std::shared_ptr<platform::disc::Device> mobjDevice;
    platform::disc::Engine* mobjEngine = nullptr;
    QList<QMetaObject::Connection> connections_;
};

class frmDiscInfo : public QDialog, private DiscInfoControls {
    Q_OBJECT
public:
    using Controls = DiscInfoControls;

    explicit frmDiscInfo(QWidget* parent = nullptr);

    // Fills the dialog from the writer's disc and shows it modeless, owned by `parent`.
    void ShowDiscInfo(std::shared_ptr<platform::disc::Device> device, QWidget* parent);
    void ShowDiscStatus();
    void FillSessionTree();

private:
    // The dialog's tests read and press its controls.
    friend designed::TestView;

    std::shared_ptr<platform::disc::Device> mobjDevice;
};

class frmCDmessage : public QDialog, private CDMessageControls {
    Q_OBJECT
public:
    using Controls = CDMessageControls;

    // Its choice is stored in the settings file of that iPod.
    explicit frmCDmessage(const ModMainCode::IPodIdentity& ipod, QWidget* parent = nullptr);
    // Shows the warning modally. When prompts are answered by a script or a log (tests, runs
    // with no one at the screen) its text goes there and it closes as its close box does,
    // storing nothing.
    static void ShowWarning(const ModMainCode::IPodIdentity& ipod, QWidget* parent);
    void cmdClose_Click();

private:
    // The dialog's tests read and press its controls.
    friend designed::TestView;
    QString ipodRoot_;
};
