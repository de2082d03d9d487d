#pragma once
// For the tests only: the export dialog's controls, through the friend the dialog keeps for
// its tests, each as the dialog made it.
#include "main/editor/frm_export_rec.h"

namespace editor {

struct ExportDialogControls {
    explicit ExportDialogControls(frmExportRec& window) : w(window) {}

    frmExportRec& w;
    QLineEdit* txtSong = w.txtSong;
    QLineEdit* txtAlbum = w.txtAlbum;
    QLineEdit* txtArtist = w.txtArtist;
    QLineEdit* txtYear = w.txtYear;
    QLineEdit* txtComment = w.txtComment;
    QComboBox* cboGenre = w.cboGenre;
    OptionBox_Zol* chkExport0 = w.chkExport0;
    OptionBox_Zol* chkExport1 = w.chkExport1;
    OptionBox_Zol* OptionExportFull = w.OptionExportFull;
    OptionBox_Zol* OptionExportSelection = w.OptionExportSelection;
    OptionBox_Zol* OptionWav = w.OptionWav;
    OptionBox_Zol* OptionMp3 = w.OptionMp3;
    OptionBox_Zol* OptionAac = w.OptionAac;
    OptionBox_Zol* OptionWMA = w.OptionWMA;
    OptionBox_Zol* OptionOgg = w.OptionOgg;
    OptionBox_Zol* OptionInstalledCodec = w.OptionInstalledCodec;
    OptionBox_Zol* Option48000 = w.Option48000;
    OptionBox_Zol* Option44100 = w.Option44100;
    OptionBox_Zol* Option22050 = w.Option22050;
    OptionBox_Zol* Option11025 = w.Option11025;
    OptionBox_Zol* Option16bits = w.Option16bits;
    OptionBox_Zol* Option8bits = w.Option8bits;
    OptionBox_Zol* OptionStereo = w.OptionStereo;
    OptionBox_Zol* OptionMono = w.OptionMono;
    QGroupBox* Picture5 = w.Picture5;
    QGroupBox* fraFrequencies = w.fraFrequencies;
    QGroupBox* fraBits = w.fraBits;
    QGroupBox* fraChannels = w.fraChannels;
    QPushButton* CommandOK = w.CommandOK;
    QPushButton* CommandCancel = w.CommandCancel;
    QTimer* Timer1 = w.Timer1;
};

// The controls of the dialog given, as a test reaches them: ui(*dialog).CommandOK.
inline ExportDialogControls ui(frmExportRec& window) {
    return ExportDialogControls(window);
}

}  // namespace editor
