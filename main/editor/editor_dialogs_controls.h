#pragma once
// For the tests only: the controls of the editor's small dialogs, through the friend each
// dialog keeps for its tests, each as the dialog made it.
#include "main/editor/editor_dialogs.h"

namespace editor {

struct SilenceControls {
    explicit SilenceControls(frmSilence& window) : w(window) {}
    frmSilence& w;
    QLineEdit* TextSilenceLength = w.TextSilenceLength;
    QPushButton* CommandOK = w.CommandOK;
    QPushButton* CommandCancel = w.CommandCancel;
};

struct BackgroundFileControls {
    explicit BackgroundFileControls(frmChooseBackgroundFile& window) : w(window) {}
    frmChooseBackgroundFile& w;
    QLineEdit* TextPathname = w.TextPathname;
    QPushButton* CommandBrowse = w.CommandBrowse;
    QPushButton* CommandOK = w.CommandOK;
    QPushButton* CommandCancel = w.CommandCancel;
    CheckBox_Zol* CheckLoop = w.CheckLoop;
};

struct UrlControls {
    explicit UrlControls(frmUrl& window) : w(window) {}
    frmUrl& w;
    QLineEdit* TextURL = w.TextURL;
    QPushButton* CommandOK = w.CommandOK;
    QPushButton* CommandCancel = w.CommandCancel;
};

struct CodecChoiceControls {
    explicit CodecChoiceControls(frmACMCodecs& window) : w(window) {}
    frmACMCodecs& w;
    QComboBox* ComboCodecs = w.ComboCodecs;
    QComboBox* ComboCodecFormats = w.ComboCodecFormats;
    QPushButton* CommandOK = w.CommandOK;
    QPushButton* CommandCancel = w.CommandCancel;
};

// The controls of the dialog given, as a test reaches them: ui(dialog).CommandOK.
inline SilenceControls ui(frmSilence& window) {
    return SilenceControls(window);
}
inline BackgroundFileControls ui(frmChooseBackgroundFile& window) {
    return BackgroundFileControls(window);
}
inline UrlControls ui(frmUrl& window) {
    return UrlControls(window);
}
inline CodecChoiceControls ui(frmACMCodecs& window) {
    return CodecChoiceControls(window);
}

}  // namespace editor
