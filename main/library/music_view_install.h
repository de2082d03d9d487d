#pragma once
// Puts the music view into the main window: its song grid and playlist list take the
// places of the designed lists, and the window's library hooks call its handlers.
class frmMain;

namespace library {

class LibraryBrowser;

// The browser stays a hidden child of the window that owns the handlers and the menus.
LibraryBrowser* installMusicView(frmMain& window);
// Installs a music view made beforehand: the panels that use it are handed it, so where it
// is installed among them decides nothing.
void installMusicView(frmMain& window, LibraryBrowser& view);

}  // namespace library
