"""Stories of a close asked while the program is busy, and of what it tells when its work is
cut short. Merged into scenarios.py's STORIES."""
import os
import shutil

import time

from harness import BIN, ScenarioFailure, check, run, wait_until
from window_steps import edit_in_grid, song_by_title


def big_ipod(s, songs):
    """An iPod of that many songs, made by the suite's generator as the window bench makes
    its own (every song's file there, empty)."""
    made = os.path.join(s.root, "made")
    run([os.path.join(BIN, "ipod_tools_bench"), "--songs", str(songs), "--keep", made])
    shutil.rmtree(s.ipod, ignore_errors=True)
    os.rename(os.path.join(made, "ipod"), s.ipod)
    shutil.rmtree(made)


def progress_shown(app, step=None):
    """The progress window the program shows while it writes or reads the songs (at that
    step, named by its label, when given)."""
    try:
        state = app.state(names=["Label1"], step=0.01)
    except Exception:
        return False
    return any(w[0].get("title") == "Updating, please wait..."
               and (step is None or any(c.get("text", "").startswith(step) for c in w[1:]))
               for w in state["windows"])


def closes_received(app):
    """How many of the window manager's closes the program has received (the probe counts
    them as the X server hands them over); None once it has ended."""
    try:
        return app.state(names=[], timeout=120)["closes"]
    except ScenarioFailure:
        if app.alive():
            raise
        return None


def close_in_front(app, main_title):
    """Alt+F4 to the window in front, as the user's keys go. A window gone from the screen
    just before the key leaves the window manager a moment with no window in front, and the
    key then closes nothing: the program was sent no close, and the user, seeing the main
    window still there, presses again on it. A close the program did receive is never sent
    twice, so a close the program lost fails the story."""
    before = closes_received(app)
    app.xdo("key", "--clearmodifiers", "alt+F4")
    end = time.monotonic() + 30
    while closes_received(app) == before:
        if time.monotonic() > end:
            print("the key closed no window: the main window is closed")
            app.close_window(main_title)
            return
        time.sleep(0.1)


def close_while_busy(s):
    """On a big iPod the user deletes a song, a playlist, or edits a song's year, and closes at
    once with Alt+F4 while the program writes and reads the songs again: the close is the
    user's close of the program, kept until the work is over, and the change is on the iPod."""
    big_ipod(s, 20000)
    app = s.mellowin()
    title = app.find(name="frmMain")["title"]
    app.activate(title)
    gone = "Song number 1 <live>"
    app.click(app.row("grdMusic", gone))
    app.key("Delete")
    database = os.path.join(s.ipod, "iPod_Control", "iTunes", "iTunesDB")
    written = os.stat(database).st_mtime_ns
    app.message("Are you sure you want to delete")
    app.answer(button="Yes")
    # The write of a deletion can be over in a moment, before the program answers a look at
    # its windows: the close then follows the write at once, as the user's would.
    wait_until(lambda: progress_shown(app) or os.stat(database).st_mtime_ns != written, 60,
               step=0, message="the write's progress window")
    close_in_front(app, title)
    s.shot("closed-while-writing")
    check(app.wait_exit(120) == 0, "the program did not end after the close, or ended with an error")
    songs = s.gpod_songs()
    check(len(songs) == 19999 and not [x for x in songs if x.get("title") == gone],
          f"libgpod reads {len(songs)} songs of 20000 less the deleted one")

    # The songs read again after a playlist is deleted: the user brings the main window to the
    # front (a click on its title bar) and closes it while the read still runs. The close is
    # kept until the read is over.
    app = s.mellowin("read-again")
    title = app.find(name="frmMain")["title"]
    wid = app.activate(title)
    app.click(app.row("grbiPodPlayLists", "List 0"))
    app.key("Delete")
    app.message("permanently delete the songs")
    app.answer(button="No")
    wait_until(lambda: progress_shown(app, "Building playlists"), 60, step=0, message="the read's progress window")
    app.xdo("windowactivate", "--sync", wid)
    close_in_front(app, title)
    check(app.wait_exit(120) == 0, "the program did not end after the close during the read")
    lists = s.ipod_playlists()
    check("List 0" not in lists and "List 1" in lists, f"tunes2pod reads the playlists {sorted(lists)}")

    # An edit, and Alt+F4 as soon as its box is gone, while the edit is still being written
    # and read back: the close waits for both, and the edit is on the iPod.
    app = s.mellowin("edit-then-close")
    title = app.find(name="frmMain")["title"]
    app.activate(title)
    edited = "Song number 2 <live>"
    edit_in_grid(app, edited, "Set", "Year", text="1987")
    wait_until(lambda: not app.state(names=[]).get("modal"), 60, step=0, message="the year's box to go")
    close_in_front(app, title)
    check(app.wait_exit(120) == 0, "the program did not end after the close that followed an edit")
    year = (song_by_title(s.ipod_songs(), edited) or {}).get("year")
    check(year == "1987", f"tunes2pod reads the year of '{edited}' as {year}, 1987 typed")
    year = (song_by_title(s.gpod_songs(), edited) or {}).get("year")
    check(year == 1987, f"libgpod reads the year of '{edited}' as {year}, 1987 typed")


def outside_delete(s):
    """Another program deletes a song the user has just edited, while the program is open:
    the close brings the other edits onto the iPod as the other program left it, the deleted
    song stays deleted, and the user is told the edit of it is not on the iPod."""
    s.make_ipod()
    app = s.mellowin()
    edit_in_grid(app, "Open Skies", "Set", "Year", text="1990")
    edit_in_grid(app, "Gravel", "Set", "Year", text="1999")
    # gnuPod deletes the song from the iPod: its own reading of the database, the deletion,
    # and its database written.
    s.read_ipod()
    run(["gnupod_search", "-m", s.ipod, "-t", "^Gravel$", "--delete"])
    run(["mktunes", "-m", s.ipod])
    check(not song_by_title(s.ipod_songs(), "Gravel"), "gnuPod did not delete the song")
    app.close_window(app.find(name="frmMain")["title"])
    from writer_stories import dismiss_until_ended
    seen = dismiss_until_ended(app, 90)
    check(any("Gravel" in t and "not on the iPod" in t for t in seen),
          f"the edit of the song another program deleted went without a word: {seen}")
    songs = s.ipod_songs()
    check(not song_by_title(songs, "Gravel"), f"the song another program deleted is back: {songs}")
    check(song_by_title(songs, "Open Skies").get("year") == "1990", f"the other edit is lost: {songs}")


STORIES = {
    "outside_delete": (outside_delete, False),
    "close_while_busy": (close_while_busy, False),
}
