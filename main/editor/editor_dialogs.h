#pragma once
// The editor's small dialogs, each asking one thing and handing the answer back through its
// accessors, read by the caller after the dialog has closed.
#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class CheckBox_Zol;

namespace platform::media {
class SoundRecorder;
}

namespace designed {
struct TestView;
}

namespace editor {

// Each dialog's designed controls, named as its rows name them.
struct SilenceControls {
    QLineEdit* TextSilenceLength = nullptr;
    QPushButton* CommandOK = nullptr;
    QPushButton* CommandCancel = nullptr;
};
struct BackgroundFileControls {
    QLineEdit* TextPathname = nullptr;
    QPushButton* CommandBrowse = nullptr;
    CheckBox_Zol* CheckLoop = nullptr;
    QPushButton* CommandOK = nullptr;
    QPushButton* CommandCancel = nullptr;
};
struct UrlControls {
    QLineEdit* TextURL = nullptr;
    QPushButton* CommandOK = nullptr;
    QPushButton* CommandCancel = nullptr;
};
struct CodecChoiceControls {
    QComboBox* ComboCodecs = nullptr;
    QComboBox* ComboCodecFormats = nullptr;
    QPushButton* CommandOK = nullptr;
    QPushButton* CommandCancel = nullptr;
};

class frmSilence : public QDialog, private SilenceControls {
    Q_OBJECT
public:
    using Controls = SilenceControls;

    explicit frmSilence(QWidget* parent = nullptr);
    // The length accepted by OK; -1 when the dialog was cancelled.
    int silenceLengthMs() const { return m_nSilenceLengthInMs; }
    void CommandOK_Click();

private:
    // The dialog's tests type into it and press its buttons.
    friend designed::TestView;

    int m_nSilenceLengthInMs = -1;
};

class frmChooseBackgroundFile : public QDialog, private BackgroundFileControls {
    Q_OBJECT
public:
    using Controls = BackgroundFileControls;

    explicit frmChooseBackgroundFile(QWidget* parent = nullptr);
    // The file and the loop choice accepted by OK; no file when the dialog was cancelled.
    const QString& pathname() const { return m_strPathname; }
    bool loop() const { return m_bLoop; }
    void CommandBrowse_Click();
    void CommandOK_Click();

private:
    // The dialog's tests type into it and press its buttons.
    friend designed::TestView;

    QString m_strPathname;
    bool m_bLoop = false;
};

class frmUrl : public QDialog, private UrlControls {
    Q_OBJECT
public:
    using Controls = UrlControls;

    explicit frmUrl(QWidget* parent = nullptr);
    // The address accepted by OK; empty when the dialog was cancelled.
    const QString& url() const { return m_strUrl; }
    void CommandOK_Click();
    void CommandCancel_Click();

private:
    // The dialog's tests type into it and press its buttons.
    friend designed::TestView;

    QString m_strUrl;
};

// The choice of an installed encoder and one of its formats for "Installed Codec".
class frmACMCodecs : public QDialog, private CodecChoiceControls {
    Q_OBJECT
public:
    using Controls = CodecChoiceControls;

    frmACMCodecs(platform::media::SoundRecorder* recorder, QWidget* parent = nullptr);
    // The chosen indexes after OK; -1 when the dialog was cancelled.
    qint16 chosenCodec() const { return chosenCodec_; }
    qint16 chosenFormat() const { return chosenFormat_; }

private:
    // The dialog's tests choose in it and press its buttons.
    friend designed::TestView;

    void FillCodecFormats(int codec);

    qint16 chosenCodec_ = -1, chosenFormat_ = -1;
    platform::media::SoundRecorder* r_;
};

}  // namespace editor
