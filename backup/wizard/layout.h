#pragma once
// The wizard's windows as designed: one table of rows per window and page, each row a
// control's name, place in twips, caption and tip and how it is built, binding the window's
// member by type where the window keeps the control. Each window is built from its tables
// once; its controls are also listed by their designed names, for tests that drive the
// window as a user would.
#include <QHash>
#include <QString>

class QWidget;
class frmStart;
class frmBackup;
class frmRestore;

namespace wizardLayout {

using Controls = QHash<QString, QWidget*>;

}  // namespace wizardLayout

// A friend of each wizard window: its rows keep the window's controls in its private members.
struct WizardDesign {
    // Sets the window's caption, font and fixed size and builds its controls into it and its
    // pages; lists them by name in `controls`.
    static void build(frmStart& window, wizardLayout::Controls& controls);
    static void build(frmBackup& window, wizardLayout::Controls& controls);
    static void build(frmRestore& window, wizardLayout::Controls& controls);
};
