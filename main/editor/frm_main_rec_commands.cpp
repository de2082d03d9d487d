// The Song Editor's menu commands: file, edit, tools and zoom. Each hands its request to
// the recorder and returns; the recorder's events report what became of it.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <memory>

#include "audio-info/LoadTag.h"
#include "main/editor/editor_dialogs.h"
#include "main/editor/editor_globals.h"
#include "main/editor/editor_logic.h"
#include "main/editor/editor_views.h"
#include "main/editor/frm_export_rec.h"
#include "main/editor/frm_main_rec.h"
#include "platform/ui/dialogs/dialogs.h"

namespace editor {

namespace {
using platform::ui::MsgBox;
namespace mb = platform::ui::mb;

// True only when the user answers Yes. Callers ask before they touch the recorder, so any other
// answer leaves the sound in memory as it was.
bool askReplace() {
    return MsgBox("A recording session is actually in memory: do you want to create a new one?",
                  mb::YesNo) == mb::Yes;
}
}  // namespace

// ---------------------------------------------------------------- file

void frmMainRec::mnuFileNew_Click() {
    ActiveSoundRecorder1->SoundEditor.CloseSound();
    resetPositionLabels();
    // The tag globals outlive the sound, so without this the closed song's tags would carry over
    // to the next one.
    ModMainCode::ClearTagGlobals();
    Picture1->update();
}

void frmMainRec::mnuFileLoad_Click() {
    auto* r = ActiveSoundRecorder1;
    m_bReadingSongData = true;
    // The question is skipped when gEditFile already names the song to edit, and when the recorder
    // is empty.
    if (ModMainCode::gEditFile.isEmpty() && r->SoundEditor.GetDuration() > 0 && !askReplace())
        return;
    r->SoundEditor.CloseSound();
    resetPositionLabels();
    QString path = ModMainCode::gEditFile;
    if (path.isEmpty()) {
        path =
            platform::ui::Dialogs::instance().openFile("Preload a sound file", SoundFileFilter());
        if (path.isEmpty()) return;
    }
    // Cleared before the load so that a refused file cannot leave an earlier song's path here; it
    // is set again only once loadFile has succeeded.
    tagsAfterLoad_.clear();
    if (loadFile(path, 0)) tagsAfterLoad_ = path;
}

void frmMainRec::readTagsOf(const QString& path) {
    // A damaged tag is the file's fault, not the program's: it is told once, plainly, and the
    // song stays loaded with what could be read.
    QString damage;
    // Only the first report is kept, cut at its first line break: "Bad size\r\nframe 2" becomes
    // "Bad size". The lambda refers to a local that is read right after the call, so reports must
    // arrive before LoadTag returns.
    ModMainCode::LoadTag(path, [&damage](const QString& text) {
        if (damage.isEmpty()) damage = text.section(QStringLiteral("\r\n"), 0, 0);
    });
    if (!damage.isEmpty())
        MsgBox("The tags of " + path +
                   " could not be read, so the song is edited without them.\r\n" + damage,
               mb::OkOnly | mb::Exclamation);
}

// Modes are 0 new, 1 append, 2 mix and 3 insert. The mode must be set before the load starts, and
// for 2 and 3 the caller sets the position beforehand too. True means the recorder accepted the
// file; the sound itself is ready later, as its events tell.
bool frmMainRec::loadFile(const QString& path, int mode) {
    ActiveSoundRecorder1->SetSessionMode(mode);
    if (ActiveSoundRecorder1->LoadSoundFile(44100, 2, 16, QString(), path) != 0) {
        MsgBox("Cannot load file " + path, mb::OkOnly);
        return false;
    }
    return true;
}

void frmMainRec::mnuLoadFromURL_Click() {
    auto* r = ActiveSoundRecorder1;
    m_bReadingSongData = true;
    if (r->SoundEditor.GetDuration() > 0 && !askReplace()) return;
    r->SoundEditor.CloseSound();
    resetPositionLabels();
    frmUrl dialog(this);
    execDialog(dialog);
    const QString url = dialog.url();
    if (url.isEmpty()) return;
    r->SetSessionMode(0);
    // Only web addresses are read; the recorder refuses any other kind, and the refusal
    // arrives as a failed connection.
    r->LoadSoundUrl(44100, 2, 16, QString(), url);
}

void frmMainRec::mnuFileExport_Click() {
    // A dialog made afresh pumps events while it loads.
    const platform::ui::CloseDelay::Busy busy(closeDelay_);
    CommandStop_Click();
    // A close that arrives during this call is held back by busy until the handler ends; without
    // it the window could be freed before the dialog is shown.
    frmExportRec* dlg = exportDialog();
    dlg->show();
    dlg->raise();
    dlg->activateWindow();
}

void frmMainRec::mnuFileExit_Click() {
    close();
}

// ---------------------------------------------------------------- edit

void frmMainRec::mnuEditCopy_Click() {
    int flag = 0, begin = 0, end = 0;
    ActiveSoundRecorder1->WaveformAnalyzer.GetSelection(flag, begin, end);
    // A selection may be a single point, such as 500 to 500: flag is set but there is nothing to
    // copy.
    if (flag == 0 || begin == end) return;
    ActiveSoundRecorder1->SoundEditor.CopyRange(begin, end);
}

void frmMainRec::mnuEditCut_Click() {
    int flag = 0, begin = 0, end = 0;
    ActiveSoundRecorder1->WaveformAnalyzer.GetSelection(flag, begin, end);
    if (flag == 0 || begin == end) return;
    // The copy runs on the recorder first; the delete follows when it is done, without the
    // window waiting for it (a long sound is read into memory by the first edit).
    auto* r = ActiveSoundRecorder1;
    // The handler needs its own connection to remove itself, but connect returns that only after
    // the lambda is built, so both share it through this pointer.
    auto done = std::make_shared<QMetaObject::Connection>();
    *done = connect(r, &platform::media::SoundRecorder::SoundEditDone, this,
                    [this, done](int, int result) {
                        // Disconnected before the delete, because a delete also ends in
                        // SoundEditDone and would otherwise run this handler again.
                        QObject::disconnect(*done);
                        // A copy that failed deletes nothing, so the sound is not lost without
                        // being on the clipboard.
                        if (result == 1) mnuEditDeleteSel_Click();
                    });
    // A copy refused at once must not leave the handler waiting, or the next unrelated edit to
    // succeed would delete the selection.
    if (r->SoundEditor.CopyRange(begin, end) != 0) QObject::disconnect(*done);
}

void frmMainRec::mnuEditDeleteSel_Click() {
    int flag = 0, begin = 0, end = 0;
    ActiveSoundRecorder1->WaveformAnalyzer.GetSelection(flag, begin, end);
    if (flag == 0) return;
    ActiveSoundRecorder1->SoundEditor.DeleteRange(begin, end);
    // The selected stretch is gone, so its old positions no longer mean anything.
    ActiveSoundRecorder1->WaveformAnalyzer.SetSelection(0, 0, 0);
}

void frmMainRec::mnuEditReduceToSel_Click() {
    int flag = 0, begin = 0, end = 0;
    ActiveSoundRecorder1->WaveformAnalyzer.GetSelection(flag, begin, end);
    if (flag == 0) return;
    // The range is already held in begin and end, so clearing the selection first does not affect
    // the reduction.
    ActiveSoundRecorder1->WaveformAnalyzer.SetSelection(0, 0, 0);
    ActiveSoundRecorder1->SoundEditor.ReduceToRange(begin, end);
}

void frmMainRec::mnuEditSelectAll_Click() {
    // An end of -1 stands for the end of the sound.
    ActiveSoundRecorder1->WaveformAnalyzer.SetSelection(1, 0, -1);
}

void frmMainRec::mnuEditRemoveSel_Click() {
    ActiveSoundRecorder1->WaveformAnalyzer.SetSelection(0, 0, -1);
}

void frmMainRec::mnuEditPaste_Click() {
    auto* r = ActiveSoundRecorder1;
    // With 2000 ms in memory, a pasted second is appended and gives 3000 ms; with nothing in
    // memory the paste starts a new sound.
    r->SetSessionMode(r->SoundEditor.GetDuration() > 0 ? 1 : 0);
    if (r->PasteClipboard(44100, 2, 16, QString()) != 0)
        MsgBox("Cannot load from system clipboard", mb::OkOnly);
}

void frmMainRec::mnuEditPasteInsert_Click() {
    auto* r = ActiveSoundRecorder1;
    int flag = 0, begin = 0, end = 0;
    r->WaveformAnalyzer.GetSelection(flag, begin, end);
    // Without a selection the paste goes in at the start. With 1000 to 2000 selected it goes in at
    // 1000, and end plays no part.
    r->SetInsertPosition(flag == 1 ? begin : 0);
    r->SetSessionMode(3);
    if (r->PasteClipboard(44100, 2, 16, QString()) != 0)
        MsgBox("Cannot paste from system clipboard", mb::OkOnly);
}

void frmMainRec::mnuEditPasteMix_Click() {
    auto* r = ActiveSoundRecorder1;
    int flag = 0, begin = 0, end = 0;
    r->WaveformAnalyzer.GetSelection(flag, begin, end);
    // The position and the mode are both set before the paste, which is what uses them.
    r->SetMixPosition(flag == 1 ? begin : 0);
    r->SetSessionMode(2);
    if (r->PasteClipboard(44100, 2, 16, QString()) != 0)
        MsgBox("Cannot paste from system clipboard", mb::OkOnly);
}

// ---------------------------------------------------------------- tools

namespace {
QString chooseSoundFile() {
    return platform::ui::Dialogs::instance().openFile("Load a sound file", SoundFileFilter());
}
}  // namespace

void frmMainRec::mnuToolsAppendSound_Click() {
    m_bReadingSongData = true;
    const QString path = chooseSoundFile();
    if (path.isEmpty()) return;
    loadFile(path, 1);
}

void frmMainRec::mnuToolsInsertSound_Click() {
    m_bReadingSongData = true;
    const QString path = chooseSoundFile();
    if (path.isEmpty()) return;
    int flag = 0, begin = 0, end = 0;
    ActiveSoundRecorder1->WaveformAnalyzer.GetSelection(flag, begin, end);
    // Inserting a 3000 ms file at 1000 into a 3000 ms song gives 6000 ms: the first second, the
    // whole file, then the remaining two seconds.
    ActiveSoundRecorder1->SetInsertPosition(flag == 1 ? begin : 0);
    loadFile(path, 3);
}

void frmMainRec::mnuToolsMixSound_Click() {
    m_bReadingSongData = true;
    const QString path = chooseSoundFile();
    if (path.isEmpty()) return;
    int flag = 0, begin = 0, end = 0;
    ActiveSoundRecorder1->WaveformAnalyzer.GetSelection(flag, begin, end);
    ActiveSoundRecorder1->SetMixPosition(flag == 1 ? begin : 0);
    loadFile(path, 2);
}

void frmMainRec::mnuToolsInsertSilence_Click() {
    m_bReadingSongData = true;
    frmSilence dialog(this);
    execDialog(dialog);
    const int length = dialog.silenceLengthMs();
    // The dialog holds -1 until a valid length is confirmed, so a cancelled dialog ends here with
    // the selection untouched.
    if (length == -1) return;
    int flag = 0, begin = 0, end = 0;
    ActiveSoundRecorder1->WaveformAnalyzer.GetSelection(flag, begin, end);
    ActiveSoundRecorder1->WaveformAnalyzer.SetSelection(0, 0, 0);
    // Silence needs a place: with no selection nothing is inserted. At point 500, a length of 500
    // turns 3000 ms into 3500.
    if (flag != 1) return;
    ActiveSoundRecorder1->SoundEditor.InsertSilence(begin, length);
}

void frmMainRec::mnuToolsApplyBackground_Click() {
    m_bReadingSongData = true;
    frmChooseBackgroundFile dialog(this);
    execDialog(dialog);
    const QString path = dialog.pathname();
    if (path.isEmpty()) return;
    auto* r = ActiveSoundRecorder1;
    r->SetSessionMode(2);
    int flag = 0, begin = 0, end = 0;
    r->WaveformAnalyzer.GetSelection(flag, begin, end);
    // No selection covers the whole sound (0 to -1), a point at 1000 covers from there to the end
    // (1000 to -1), and a real range is used as it stands.
    if (flag == 0) {
        begin = 0;
        end = -1;
    } else if (begin == end) {
        end = -1;
    }
    // The range and the loop choice are handed over before the file is loaded, since they govern
    // how it is mixed. Looped, a 3000 ms background fills a 6000 ms sound by running twice.
    r->ApplyBackgroundSound(begin, end, dialog.loop() ? -1 : 0, 100.0f, 0);
    if (r->LoadSoundFile(44100, 2, 16, QString(), path) != 0)
        MsgBox("Cannot load file " + path, mb::OkOnly);
}

// ---------------------------------------------------------------- zoom

void frmMainRec::mnuZoomToSelection_Click() {
    ActiveSoundRecorder1->WaveformAnalyzer.ZoomToSelection(1);
}
void frmMainRec::mnuZoomToFullWaveform_Click() {
    ActiveSoundRecorder1->WaveformAnalyzer.ZoomToFull();
}
void frmMainRec::mnuZoomIn_Click() {
    // With 1000 ms on display, one step leaves 500 ms.
    ActiveSoundRecorder1->WaveformAnalyzer.ZoomIn();
}
void frmMainRec::mnuZoomOut_Click() {
    ActiveSoundRecorder1->WaveformAnalyzer.ZoomOut();
}

}  // namespace editor
