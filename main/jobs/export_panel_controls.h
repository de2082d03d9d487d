#pragma once
// For the tests only: the export panel's controls, through the friend the panel keeps for its
// tests. Each is the panel's own member, read and set through, as the panel's code sees it.
#include "main/jobs/export_panel.h"

struct ExportPanelControls {
    explicit ExportPanelControls(ExportPanel& p)
        : txtExportFolder(p.txtExportFolder),
          cmdSelectFolder(p.cmdSelectFolder),
          txtFormat(p.txtFormat),
          cboExportFormat(p.cboExportFormat),
          lblSetQuality(p.lblSetQuality),
          cboMP3(p.cboMP3),
          cboAAC(p.cboAAC),
          cboOGG(p.cboOGG),
          cboWMA(p.cboWMA),
          cmdExportFiles(p.cmdExportFiles),
          cmdExportAllFiles(p.cmdExportAllFiles) {}

    QLineEdit*& txtExportFolder;
    QPushButton*& cmdSelectFolder;
    QLineEdit*& txtFormat;
    QComboBox*& cboExportFormat;
    QLabel*& lblSetQuality;
    QComboBox*& cboMP3;
    QComboBox*& cboAAC;
    QComboBox*& cboOGG;
    QComboBox*& cboWMA;
    QPushButton*& cmdExportFiles;
    QPushButton*& cmdExportAllFiles;
};

// The controls of the panel given, as a test reaches them: ui(panel).cmdExportFiles.
inline ExportPanelControls ui(ExportPanel& panel) {
    return ExportPanelControls(panel);
}
