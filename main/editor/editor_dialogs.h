#pragma once
// The editor's small dialogs, each asking one thing and handing the answer back in its
// public result variables, read by the caller after the dialog has closed.
#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class CheckBox_Zol;

namespace platform::media {
class SoundRecorder;
}

namespace editor {

class frmSilence : public QDialog {
    Q_OBJECT
public:
    explicit frmSilence(QWidget* parent = nullptr);
    QLineEdit* TextSilenceLength = nullptr;
    QPushButton *CommandOK = nullptr, *CommandCancel = nullptr;
    int m_nSilenceLengthInMs = -1;
    void CommandOK_Click();
};

class frmChooseBackgroundFile : public QDialog {
    Q_OBJECT
public:
    explicit frmChooseBackgroundFile(QWidget* parent = nullptr);
    QLineEdit* TextPathname = nullptr;
    QPushButton *CommandBrowse = nullptr, *CommandOK = nullptr, *CommandCancel = nullptr;
    CheckBox_Zol* CheckLoop = nullptr;
    QString m_strPathname;
    bool m_bLoop = false;
    void CommandBrowse_Click();
    void CommandOK_Click();
};

class frmUrl : public QDialog {
    Q_OBJECT
public:
    explicit frmUrl(QWidget* parent = nullptr);
    QLineEdit* TextURL = nullptr;
    QPushButton *CommandOK = nullptr, *CommandCancel = nullptr;
    QString m_strUrl;
    void CommandOK_Click();
    void CommandCancel_Click();
};

// The choice of an installed encoder and one of its formats for "Installed Codec".
class frmACMCodecs : public QDialog {
    Q_OBJECT
public:
    frmACMCodecs(platform::media::SoundRecorder* recorder, QWidget* parent = nullptr);
    QComboBox *ComboCodecs = nullptr, *ComboCodecFormats = nullptr;
    QPushButton *CommandOK = nullptr, *CommandCancel = nullptr;
    // The chosen indexes after OK; -1 when the dialog was cancelled.
    qint16 chosenCodec = -1, chosenFormat = -1;

private:
    void FillCodecFormats(int codec);
    platform::media::SoundRecorder* r_;
};

}  // namespace editor
