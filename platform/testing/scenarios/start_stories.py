"""Stories of the program's start and end: what it leaves behind, where its window opens, two
copies at once."""
import os

from harness import FrameWatch, SCREEN, check, wait_until
from window_steps import close_main, delete_rows, edit_in_grid, song_by_title


SCREEN_WIDTH = SCREEN[0]


def start_and_close(s):
    s.make_ipod()
    before = s.ipod_songs()
    app = s.mellowin()
    s.shot("started")
    # The window opens at its smallest: the drive label lies inside it, whole.
    x, _, w, _ = app.find(name="frmMain")["rect"]
    label = app.find(name="Label6(8)")
    s.expect(label["text"] == "iPod mounted as drive E:" and label["rect"][0] + label["rect"][2] <= x + w,
             f"the drive label {label['text']!r} at {label['rect']} reaches past the window's right edge {x + w}")
    temp = s.temp_of()
    check(close_main(app) == 0, "the program ended with an error")
    # Nothing of the closed session stays in the temp folder: neither the work file nor the
    # copy of the iPod's database its writes merge from (each as big as the other).
    left_in_temp(s, temp, "a close with nothing edited")
    after = s.ipod_songs()
    check(sorted(x["title"] for x in after) == sorted(x["title"] for x in before),
          "closing without edits changed the iPod's songs")
    check(not [f for f in os.listdir(s.ipod) if f.lower().endswith(".bat")], "a batch file was left on the iPod")

    # The same with Eject asked for in the settings: the close asks, the answer is No.
    app = s.mellowin()
    app.press("Image6")
    if not app.find(name="chkEject").get("checked"):
        app.press("chkEject")
    app.find(name="chkEject", checked=True, timeout=10)
    app.press("cmdOk")
    app.absent(name="chkEject")
    app.close_window(app.find(name="frmMain")["title"])
    app.message("Eject iPod?")
    s.shot("eject-question")
    app.answer(button="No")
    check(app.wait_exit(90) == 0, "the program ended with an error after the Eject question")
    check(len(s.ipod_songs()) == len(before), "the iPod lost songs on close")

    # Eject, answered Yes: the edit is written, the closer ends the suite's other programs
    # and hands the iPod's mount to the system's unmount. The iPod is a USB disk of a
    # private device tree and mount table; only the system's commands, which need root and
    # a real device, are stand-ins that write down how they were called.
    calls = eject_stand_ins(s)
    app = s.mellowin("eject-yes")
    edit_in_grid(app, "Open Skies", "Set", "Year", text="1999")
    wizard = s.start("stowfold", name="stowfold")
    wizard.find(name="Command1", timeout=30)
    app.close_window(app.find(name="frmMain")["title"])
    app.message("Eject iPod?")
    app.answer(button="Yes")
    check(app.wait_exit(90) == 0, "the program ended with an error after ejecting")
    s.shot("quenchor")
    wait_until(lambda: os.path.exists(calls) and "power-off" in open(calls).read(), 60,
               message="the unmount to reach the system")
    with open(calls) as f:
        made = f.read().splitlines()
    check(made == [f"umount -- {s.ipod}", "udisksctl power-off --no-user-interaction --block-device /dev/sdb"],
          f"the system was asked: {made}")
    wait_until(lambda: not wizard.alive(), 30, message="the closer to end the backup wizard")
    songs = s.ipod_songs()
    check(len(songs) == len(before), "the iPod lost songs on the eject")
    check(song_by_title(songs, "Open Skies").get("year") == "1999",
          f"the edit made before the eject did not reach the iPod: {song_by_title(songs, 'Open Skies')}")
    left_in_temp(s, temp, "a close that wrote an edit")

    # The settings opened again show Eject ticked; unticked there, the close asks nothing.
    app = s.mellowin("eject-unticked")
    app.press("Image6")
    check(app.find(name="chkEject").get("checked"), "the Options window forgot the Eject box ticked")
    app.press("chkEject")
    app.find(name="chkEject", checked=False, timeout=10)
    app.press("cmdOk")
    app.absent(name="chkEject")
    title = app.find(name="frmMain")["title"]

    def ended_or_asked():
        if not app.alive():
            return ["none"]
        try:
            return app.messages()
        except Exception:  # the program ended while it was asked
            return None

    app.close_window(title)
    asked = wait_until(ended_or_asked, 60, step=0.5,
                       message="the close with Eject unticked to end the program or ask")
    if asked != ["none"]:
        app.answer(button="No")
        app.wait_exit(90)
    check(asked == ["none"], f"the close with Eject unticked asked {asked}")


def left_in_temp(s, temp, after):
    """Fails when a closed session left its work file, a merge base or an edit list in the
    iPod's temp folder."""
    kept = [n for _, _, names in os.walk(temp) for n in names if ".TMPtunesDB." in n]
    check(not kept, f"{after} left {kept} in the temp folder {temp}")


def eject_stand_ins(s):
    """Makes the scenario's iPod a mounted USB disk (a device tree and a mount table of its
    own) and puts stand-ins for umount and udisksctl first on the PATH; returns the file
    they write their calls to."""
    sys_root = os.path.join(s.root, "sys")
    usb = os.path.join(sys_root, "devices/pci0000:00/0000:00:14.0/usb1/1-2")
    disk = os.path.join(usb, "1-2:1.0/host6/target6:0:0/6:0:0:0/block/sdb")
    os.makedirs(os.path.join(disk, "sdb1"))
    for d in ("dev/block", "class/block", "block"):
        os.makedirs(os.path.join(sys_root, d))
    for name, text in (("idVendor", "05ac"), ("idProduct", "1261"), ("serial", "000A27001A2B3C4D")):
        with open(os.path.join(usb, name), "w") as f:
            f.write(text + "\n")
    with open(os.path.join(disk, "sdb1", "partition"), "w") as f:
        f.write("1\n")
    os.symlink(os.path.dirname(os.path.dirname(disk)), os.path.join(disk, "device"))
    for link, target in (("dev/block/8:17", "sdb1"), ("dev/block/8:16", ""), ("class/block/sdb1", "sdb1"),
                         ("class/block/sdb", ""), ("block/sdb", "")):
        os.symlink(os.path.join(disk, target) if target else disk, os.path.join(sys_root, link))
    table = os.path.join(s.root, "mountinfo")
    with open(table, "w") as f:
        f.write("22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/root rw\n"
                f"41 22 8:17 / {s.ipod.replace(' ', chr(92) + '040')} rw,nosuid - vfat ipod-stick rw\n")
    calls = os.path.join(s.root, "system-calls.txt")
    stand_ins = os.path.join(s.root, "stand-ins")
    os.makedirs(stand_ins)
    for name, extra in (("umount", f"grep -v ' 8:17 ' '{table}' > '{table}.new' && mv '{table}.new' '{table}'\n"),
                        ("udisksctl", "")):
        path = os.path.join(stand_ins, name)
        with open(path, "w") as f:
            f.write(f"#!/bin/sh\necho \"{name} $*\" >> '{calls}'\n{extra}exit 0\n")
        os.chmod(path, 0o755)
    s.env.update(MELLOWIN_MOUNTS=table, MELLOWIN_SYSFS=sys_root, PATH=stand_ins + os.pathsep + s.env["PATH"])
    return calls


def window_placement(s):
    """The window opens where it was closed, as the window manager places it."""
    s.make_ipod()

    def placed(app):
        return app.settled(app.find(name="frmMain")["title"])

    app = s.mellowin("start-1")
    first = placed(app)
    # The user moves the window, by its title bar, somewhere else.
    x, y, w, h = first
    app.drag((x + w // 2, y + 8), (x + w // 2 + 137, y + 8 + 91), steps=20)
    moved = wait_until(lambda: (lambda p: p if p[:2] != first[:2] else None)(placed(app)), 10,
                       message="the window to move")
    close_main(app)
    # Each start comes back where the one before was left, however many there are: a place
    # read back a frame's height off at every other start shows only from the third on. The
    # X server tells every place the manager put the frame at, so a frame put a title bar
    # higher and moved down straight after (a race a busy desktop loses) is seen as well.
    frames = [moved]
    for start in range(4):
        watch = FrameWatch(s.desktop, os.path.join(s.root, f"frames-{start + 2}.txt"))
        app = s.mellowin(f"start-{start + 2}")
        title = app.find(name="frmMain")["title"]
        frames.append(placed(app))
        places = watch.places(app.frame_of(title))
        watch.stop()
        s.expect(places == [moved[:2]], f"start {start + 2}: the window manager put the frame at {places}, "
                                        f"left at {moved[:2]}")
        close_main(app)
    s.expect(all(f == moved for f in frames),
             f"the window manager placed the window at {frames} (moved to, then four starts)")

    # Left against the screen's bottom right corner, it comes back there: its frame is known
    # only once the manager has framed it, and a guess at it must not move the window.
    app = s.mellowin("to-corner")
    title = app.find(name="frmMain")["title"]
    x, y, w, h = placed(app)
    corner = (SCREEN_WIDTH - w, SCREEN[1] - h)
    wanted = corner
    for _ in range(3):
        app.xdo("windowmove", app.xwindow(title), *wanted)
        at = wait_until(lambda: (lambda p: p if p[:2] != (x, y) else None)(placed(app)), 10,
                        message="the window to move to the corner")
        if at[:2] == corner:
            break
        # The manager took the place asked for as the inside's, or the frame's: ask again by the
        # difference.
        x, y = at[:2]
        wanted = (wanted[0] + corner[0] - x, wanted[1] + corner[1] - y)
    check(at[:2] == corner, f"the window could not be moved to the corner {corner}: it is at {at}")
    close_main(app)
    for start in range(2):
        app = s.mellowin(f"at-corner-{start + 1}")
        back = placed(app)
        s.expect(back == at, f"left at {at} against the screen's corner, start {start + 1} placed it at {back}")
        close_main(app)

    app = s.mellowin("maximised")
    title = app.find(name="frmMain")["title"]
    # A double click on the title bar is how a user maximises under openbox.
    x, y, w, h = placed(app)
    app.click((x + w // 2, y + 8), count=2)
    wait_until(lambda: placed(app)[2] >= SCREEN_WIDTH - 10, 10, message="the window to fill the screen")
    close_main(app)
    app = s.mellowin("after-maximised")
    x, y, w, h = placed(app)
    s.shot("after-maximised")
    check(y >= 0 and x + w > 50 and x < SCREEN_WIDTH - 50,
          f"the title bar is off the screen after a maximised close: frame {(x, y, w, h)}")
    check(title == app.find(name="frmMain")["title"], "the window's title changed")
    close_main(app)


def two_copies(s):
    s.make_ipod()
    first = s.mellowin("copy-a")
    # The user minimises copy A and starts the program again on the same iPod: the second
    # start brings copy A's window back to the front and ends, with no second model of the
    # iPod's songs to write back over copy A's.
    first.xdo("windowminimize", "--sync", first.xwindow(first.find(name="frmMain")["title"]))
    wait_until(lambda: not first.find(name="frmMain").get("active"), 10, message="copy A to be minimised")
    second = s.start("mellowin", name="copy-b")
    second.wait_exit(60)
    wait_until(lambda: first.find(name="frmMain").get("active"), 20, message="copy A's window to come to the front")
    s.shot("copy-a-in-front")
    # Copy A's writes at once (a rating, a deletion) and at its close all reach the iPod.
    edit_in_grid(first, "Gravel", "Set", "Comment", text="edited in copy A")
    edit_in_grid(first, "Open Skies", "Set", "Rating", text="4")
    delete_rows(first, "Ouverture")
    check(close_main(first) == 0, "copy A ended with an error")
    songs = s.ipod_songs()
    check(song_by_title(songs, "Gravel").get("comment") == "edited in copy A", f"comment: {songs}")
    check(song_by_title(songs, "Open Skies").get("rating") == "80", f"rating: {songs}")
    rated = song_by_title(s.gpod_songs(), "Open Skies") or {}
    check(rated.get("rating") == 80, f"libgpod reads the rating of 'Open Skies' as {rated.get('rating')}, set 4 stars")
    check(song_by_title(songs, "Ouverture") is None, f"the deleted song is back: {songs}")


STORIES = {
    "start_and_close": (start_and_close, False),
    "window_placement": (window_placement, False),
    "two_copies": (two_copies, False),
}
