#pragma once
// The wizard's windows as designed: one table of rows per window and page, each row a
// control's name, place in twips, caption and tip and how it is built, binding the member of
// the window's controls struct by type where the window keeps the control. Each window is
// built from its tables once, from its constructor.
class QWidget;
struct StartControls;
struct BackupControls;
struct RestoreControls;

namespace wizardLayout {

// Sets the window's caption, font and fixed size and builds its controls into it and its
// pages, keeping them in `controls`.
void build(QWidget& window, StartControls& controls);
void build(QWidget& window, BackupControls& controls);
void build(QWidget& window, RestoreControls& controls);

}  // namespace wizardLayout
