#pragma once
// The wizard's windows as designed: one table of rows per window and page, each row a
// control's name, place in twips, caption and tip and how it is built, binding the window's
// member by type where the window keeps the control. Each window is built from its tables
// once.
class frmStart;
class frmBackup;
class frmRestore;

// A friend of each wizard window: its rows keep the window's controls in its private members.
struct WizardDesign {
    // Sets the window's caption, font and fixed size and builds its controls into it and its
    // pages.
    static void build(frmStart& window);
    static void build(frmBackup& window);
    static void build(frmRestore& window);
};
