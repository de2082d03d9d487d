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

class frmErase : public QDialog {
    Q_OBJECT
public:
    explicit frmErase(QWidget* parent = nullptr);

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
    // The dialog's tests read and press its controls through this friend.
    friend struct EraseControls;

    QLabel* lblEraseMsg = nullptr;
    QLabel* lblStatus = nullptr;
    CheckBox_Zol* chkQuikErase = nullptr;
    XP_ProgressBar* prgEraseProgress = nullptr;
    QPushButton* cmdErase = nullptr;
    QPushButton* cmdCancel = nullptr;
    bool mbErasing = false;

    void release();
    std::shared_ptr<platform::disc::Device> mobjDevice;
    platform::disc::Engine* mobjEngine = nullptr;
    QList<QMetaObject::Connection> connections_;
};

class frmDiscInfo : public QDialog {
    Q_OBJECT
public:
    explicit frmDiscInfo(QWidget* parent = nullptr);

    // Fills the dialog from the writer's disc and shows it modeless, owned by `parent`.
    void ShowDiscInfo(std::shared_ptr<platform::disc::Device> device, QWidget* parent);
    void ShowDiscStatus();
    void FillSessionTree();

private:
    // The dialog's tests read and press its controls through this friend.
    friend struct DiscInfoControls;

    QLabel *lblValueMediaType, *lblValueDiscStatus, *lblValueIsOpen, *lblValueSessions,
        *lblValueLastSessionStatus, *lblValueCDDiscType, *lblValuePhysicalFreeSpace,
        *lblValueLogicalFreeSpace, *lblValuePhysicalUsedSpace, *lblValueLogicalUsedSpace,
        *lblValuePhysicalCapacity, *lblValueLogicalCapacity;
    QTreeWidget* tvwDiscContent = nullptr;
    QPushButton* cmdOk = nullptr;

    std::shared_ptr<platform::disc::Device> mobjDevice;
};

class frmCDmessage : public QDialog {
    Q_OBJECT
public:
    // Its choice is stored in the settings file of that iPod.
    explicit frmCDmessage(const ModMainCode::IPodIdentity& ipod, QWidget* parent = nullptr);
    // Shows the warning modally. When prompts are answered by a script or a log (tests, runs
    // with no one at the screen) its text goes there and it closes as its close box does,
    // storing nothing.
    static void ShowWarning(const ModMainCode::IPodIdentity& ipod, QWidget* parent);
    void cmdClose_Click();

private:
    // The dialog's tests read and press its controls through this friend.
    friend struct CDMessageControls;

    QLabel* Lblinfo = nullptr;
    CheckBox_Zol* chkNoShow = nullptr;
    QPushButton* cmdClose = nullptr;
    QString ipodRoot_;
};
