#pragma once
// For the tests and the benchmark only: the controls of each wizard window, through the friend
// each window keeps for them. Each is the window's own member, as its designed rows built it
// and as the window's code sees it, so a control renamed or dropped fails to compile here.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include "backup/wizard/frm_backup.h"
#include "backup/wizard/frm_restore.h"
#include "backup/wizard/frm_start.h"

struct StartControls {
    explicit StartControls(frmStart& w)
        : Command1(w.Command1_), Command2(w.Command2_), lblHome(w.lblHome_) {}

    QPushButton* const& Command1;
    QPushButton* const& Command2;
    QLabel* const& lblHome;
};

struct BackupControls {
    explicit BackupControls(frmBackup& w)
        : frBG(w.frBG_),
          frStep1(w.frStep1_),
          frStep2(w.frStep2_),
          frStep3(w.frStep3_),
          frProgress(w.frProgress_),
          BGcmdNext(w.BGcmdNext_),
          canbg(w.canbg_),
          S1back(w.S1back_),
          S1Next(w.S1Next_),
          can1(w.can1_),
          S2Back(w.S2Back_),
          Command3(w.Command3_),
          can2(w.can2_),
          txtBackupFolder(w.txtBackupFolder_),
          cmdSelectFolder(w.cmdSelectFolder_),
          Command2(w.Command2_),
          lblBackupFreeSpace(w.lblBackupFreeSpace_),
          txtName(w.txtName_),
          txtPassword(w.txtPassword_),
          chkVerify(w.chkVerify_),
          optCompression(w.optCompression_),
          optBackupType(w.optBackupType_),
          lstSkipped(w.lstSkipped_),
          lblFileCaption(w.lblFileCaption_),
          lblFileName(w.lblFileName_),
          stbProgFile(w.stbProgFile_),
          stbProg(w.stbProg_),
          cmdAbort(w.cmdAbort_),
          cmdClose(w.cmdClose_) {}

    // The pages.
    QWidget* const& frBG;
    QWidget* const& frStep1;
    QWidget* const& frStep2;
    QWidget* const& frStep3;
    QWidget* const& frProgress;
    // Each page's buttons along its foot.
    QPushButton* const& BGcmdNext;
    QPushButton* const& canbg;
    QPushButton* const& S1back;
    QPushButton* const& S1Next;
    QPushButton* const& can1;
    QPushButton* const& S2Back;
    QPushButton* const& Command3;
    QPushButton* const& can2;
    // The name and location page.
    QLineEdit* const& txtBackupFolder;
    QPushButton* const& cmdSelectFolder;
    QPushButton* const& Command2;  // the roomiest drive
    QLabel* const& lblBackupFreeSpace;
    QLineEdit* const& txtName;
    QLineEdit* const& txtPassword;
    QCheckBox* const& chkVerify;
    // The compression and backup type options: optCompression[level].
    QRadioButton* const (&optCompression)[4];
    QRadioButton* const (&optBackupType)[4];
    // The progress page.
    QListWidget* const& lstSkipped;
    QLabel* const& lblFileCaption;
    QLabel* const& lblFileName;
    QProgressBar* const& stbProgFile;
    QProgressBar* const& stbProg;
    QPushButton* const& cmdAbort;
    QPushButton* const& cmdClose;
};

struct RestoreControls {
    explicit RestoreControls(frmRestore& w)
        : fr1(w.fr1_),
          fr2(w.fr2_),
          fr3(w.fr3_),
          frStatus(w.frStatus_),
          txtBackupSet(w.txtBackupSet_),
          cmdBrowseCatalogs(w.cmdBrowseCatalogs_),
          cmdPrev(w.cmdPrev_),
          cmdNext(w.cmdNext_),
          cmdCancel(w.cmdCancel_),
          optOriginalLocation(w.optOriginalLocation_),
          optAltTree(w.optAltTree_),
          txtAltTree(w.txtAltTree_),
          cmdBrowseAltLocation(w.cmdBrowseAltLocation_),
          Command3(w.Command3_),
          Command2(w.Command2_),
          txtPassword(w.txtPassword_),
          Command5(w.Command5_),
          cmdRestore(w.cmdRestore_),
          lstSkipped(w.lstSkipped_),
          lblFileName(w.lblFileName_),
          stbProgFile(w.stbProgFile_),
          stbProg(w.stbProg_),
          cmdAbort(w.cmdAbort_),
          cmdClose(w.cmdClose_) {}

    // The pages.
    QWidget* const& fr1;
    QWidget* const& fr2;
    QWidget* const& fr3;
    QWidget* const& frStatus;
    // The backup set page.
    QLineEdit* const& txtBackupSet;
    QPushButton* const& cmdBrowseCatalogs;
    QPushButton* const& cmdPrev;
    QPushButton* const& cmdNext;
    QPushButton* const& cmdCancel;
    // The restore folder page.
    QRadioButton* const& optOriginalLocation;
    QRadioButton* const& optAltTree;
    QLineEdit* const& txtAltTree;
    QPushButton* const& cmdBrowseAltLocation;
    QPushButton* const& Command3;  // previous
    QPushButton* const& Command2;  // next
    // The password page.
    QLineEdit* const& txtPassword;
    QPushButton* const& Command5;  // previous
    QPushButton* const& cmdRestore;
    // The status page.
    QListWidget* const& lstSkipped;
    QLabel* const& lblFileName;
    QProgressBar* const& stbProgFile;
    QProgressBar* const& stbProg;
    QPushButton* const& cmdAbort;
    QPushButton* const& cmdClose;
};

// The controls of the window given, as a test reaches them: ui(backup).cmdClose.
inline StartControls ui(frmStart& window) {
    return StartControls(window);
}
inline BackupControls ui(frmBackup& window) {
    return BackupControls(window);
}
inline RestoreControls ui(frmRestore& window) {
    return RestoreControls(window);
}
