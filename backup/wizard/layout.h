#pragma once
// The wizard's windows as designed: each control with its kind, caption and place in
// twips, kept as data in one place per window. `buildControls` turns a table into widgets
// named after their controls: each window finds the ones it works with once, and tests find
// them, by the designed names.
#include <QHash>
#include <QString>
#include <QWidget>

#include <vector>

namespace wizardLayout {

enum class Kind {
    Page,      // a frame holding one page; its controls name it as their page
    Picture,   // the wizard's picture
    RuleDark,  // the etched rule: a dark and a light line side by side
    RuleLight,
    Label,
    BoldLabel,
    TitleLabel,  // bold underlined, 9.75 points
    LinkLabel,   // bold underlined, hand pointer
    Button,
    FolderButton,  // small picture button that opens a picker
    DriveButton,   // small picture button of the free-space choice
    TextBox,
    ReadOnlyBox,
    DisabledBox,
    PasswordBox,
    Option,
    Check,
    List,
    Progress,
};

struct Control {
    const char* name;
    const char* page;  // empty: on the window itself
    Kind kind;
    const char* caption;
    int left, top, width, height;  // twips
    const char* tip = "";
};

struct Window {
    const char* caption;
    int width, height;  // outer size, twips
    std::vector<Control> controls;
};

const Window& frmStartLayout();
const Window& frmBackupLayout();
const Window& frmRestoreLayout();

// Sets the window's caption, font and fixed size and creates its controls; returns them
// by name.
QHash<QString, QWidget*> buildControls(QWidget* window, const Window& layout);

}  // namespace wizardLayout
