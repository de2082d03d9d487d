#pragma once
// The export panel's settings: loaded from Mellowin.ini when the main window loads,
// written with a first set of codec defaults when the settings file is missing, and the
// window placement kept in the per-user settings store.
#include <QString>
#include <functional>

class QWidget;

namespace ModMainCode {

// The main window's export panel as these procedures see it.
class ExportPanel {
public:
    virtual ~ExportPanel() = default;
    virtual QString exportFolder() const = 0;  // txtExportFolder
    virtual void setExportFolder(const QString& text) = 0;
    virtual QString nameLayout() const = 0;  // txtFormat
    virtual void setNameLayout(const QString& text) = 0;
    virtual QString exportFormat() const = 0;  // cboExportFormat
    // Selects the entry of that text; a text that matches no entry changes nothing.
    virtual void setExportFormat(const QString& text) = 0;
};

// Fills the panel from root & "Mellowin.ini"; empty or missing values leave the
// window's own values. Reports nothing.
void LoadConfig(const QString& iPodRoot, ExportPanel& panel);

// Writes the codec defaults and the panel's export settings. A failing step stops the
// rest and tells the user; a write the file system refuses is not such a failure.
void SaveConfig(const QString& iPodRoot, const ExportPanel& panel);

// Stores a value in the per-user settings store (application, section, key, value).
using SaveSettingFunction =
    std::function<void(const QString&, const QString&, const QString&, const QString&)>;

// Stores the window's top, left, width and height in twips under "Mellowin"/"Settings",
// keyed by the window's name; a minimised window stores nothing.
void SaveFormPlacement(const QWidget& window, const SaveSettingFunction& saveSetting);

}  // namespace ModMainCode
