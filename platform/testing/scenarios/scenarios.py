#!/usr/bin/env python3
"""The user stories, each a few lines on the harness: scenarios.py STORY runs one."""
import hashlib
import os
import shutil
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import BIN as BIN_DIR, SCREEN, FrameWatch, ScenarioFailure, SinkRecorder, check, decode, main, tone, wait_until  # noqa: E402

SCREEN_WIDTH = SCREEN[0]


def close_main(app):
    """Closes the main window through the window manager and waits for the program to end."""
    return app.close_and_wait(app.find(name="frmMain")["title"])


def song_by_title(songs, title):
    return next((x for x in songs if x.get("title") == title), None)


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


def edit_in_grid(app, title, *menu, text):
    row = app.row("grdMusic", title)
    app.click(row)
    app.context_menu(row, *menu)
    app.answer(text)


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


# Every field of the song details window, each typed with a value no other field or song
# holds, so a value that lands in the wrong field or on the wrong song shows.
DETAILS = {"txtsong": "Gravel Road", "txtArtist": "Pines Copper", "txtAlbum": "Details Album", "txtYear": "1987",
           "cboGenre": "Jazz", "cboMediaType": "VIDEO", "cboRating": "3", "txtSongNum": "7", "txtSongNums": "12",
           "txtCDnum": "2", "txtCDnums": "3", "txtComment": "heard at dusk"}
# What libgpod reads of each, on the iPod.
DETAILS_ON_IPOD = {"title": "Gravel Road", "artist": "Pines Copper", "album": "Details Album", "year": 1987,
                   "genre": "Jazz", "mediatype": 2, "rating": 60, "track_nr": 7, "tracks": 12, "cd_nr": 2, "cds": 3,
                   "comment": "heard at dusk"}


def edit_songs(s):
    s.make_ipod()
    before = {x["title"]: x for x in s.gpod_songs()}
    app = s.mellowin()
    edit_in_grid(app, "Déjà vu", "Set", "Rating", text="4")
    edit_in_grid(app, "Open Skies", "Set", "Year", text="2001")
    edit_in_grid(app, "Ouverture", "Set", "Comment", text="first light")
    # The song details window: every field typed over, taken with Ok.
    row = app.row("grdMusic", "Gravel")
    app.click(row)
    app.context_menu(row, "Edit song tags")
    for name, text in DETAILS.items():
        app.fill(name, text, window="Change song details")
    typed = {name: app.find(name=name, window="Change song details")["text"] for name in DETAILS}
    check(typed == DETAILS, f"the details window holds {typed} after typing {DETAILS}")
    app.press("cmdOk", window="Change song details")
    app.absent(window="Change song details")
    # The grid's row shows what was typed.
    shown = app.row("grdMusic", "Gravel Road")["texts"]
    for name in ("txtArtist", "txtAlbum", "txtYear", "cboGenre", "txtSongNum", "txtComment"):
        s.expect(DETAILS[name] in shown, f"the grid's row of the edited song shows {shown}, not {DETAILS[name]!r}")
    s.shot("edited")
    check(close_main(app) == 0, "the program ended with an error")
    songs = s.ipod_songs()
    check(song_by_title(songs, "Gravel") is None, f"the old title is still on the iPod: {songs}")
    gnupod = song_by_title(songs, "Gravel Road")
    want = {"title": "Gravel Road", "artist": "Pines Copper", "album": "Details Album", "year": "1987",
            "genre": "Jazz", "rating": "60", "songnum": "7", "songs": "12", "cdnum": "2", "cds": "3",
            "comment": "heard at dusk"}
    check(gnupod and {k: gnupod.get(k) for k in want} == want,
          f"gnupod reads the edited song as {gnupod and {k: gnupod.get(k) for k in want}}, typed {want}")
    gpod = {x["title"]: x for x in s.gpod_songs()}
    got = {k: gpod.get("Gravel Road", {}).get(k) for k in DETAILS_ON_IPOD}
    check(got == DETAILS_ON_IPOD, f"libgpod reads the edited song as {got}, typed {DETAILS_ON_IPOD}")
    # The grid's edits, each on its own song, and nothing else of those songs changed.
    for title, field, value in (("Déjà vu", "rating", 80), ("Open Skies", "year", 2001),
                                ("Ouverture", "comment", "first light")):
        after = dict(gpod.get(title, {}))
        check(after.get(field) == value, f"{field} of '{title}': libgpod reads {after.get(field)!r}, set {value!r}")
        after[field] = before[title][field]
        check(after == before[title], f"'{title}' changed beyond its {field}: {before[title]} became {after}")
    check(before["Gravel"]["path"] == gpod["Gravel Road"]["path"], "the edited song lost its file")


def free_port():
    import socket
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def curl(url, *args, timeout=10):
    # The station answers in ICY, which curl takes as HTTP/0.9.
    return subprocess.run(["curl", "-s", "--http0.9", "--max-time", str(timeout), *args, url], capture_output=True)


def start_station(s, app, titles, info=None):
    """Adds songs to the stream list from the grid, sets a free port (and the other fields of
    the Stream info window given in info) and starts the station."""
    for title in titles:
        row = app.row("grdMusic", title)
        app.click(row)
        app.context_menu(row, "Add to Stream list")
    app.press("butStream")
    app.press("cmdStreamInfo")
    port = free_port()
    for name, text in (info or {}).items():
        if name.startswith("cbo"):
            from value_stories import pick_quality
            pick_quality(app, name, text)
        else:
            app.fill(name, text, window="Stream info")
    app.click(app.find(name="txtPort", window="Stream info"))
    app.key("ctrl+a")
    app.type(str(port))
    app.click(app.find(cls="QPushButton", text="Ok", window="Stream info"))
    settle(app, lambda: not app.all(window="Stream info"), timeout=30)
    check(app.find(name="txtPort")["text"] == str(port), "the panel does not show the port set")
    app.press("cmdStreamStart")
    wait_until(lambda: curl(f"http://127.0.0.1:{port}/1.pls", timeout=2).returncode == 0, 30,
               message="the station to answer")
    app.find(name="lblStreamStatus", contains="running", timeout=30)
    return port


# Every field of the Stream info window but the port (each other than what the window first
# shows), and the header a listener's player reads it from.
STATION_INFO = {"txtName": "Pine's Night Shift", "txtGenre": "Blues", "TxtUrl": "http://radio.example/late",
                "cboMP3Bitrate": "Good Quality (128 kbps)"}
STATION_HEADERS = {"icy-name": "Pine's Night Shift", "icy-genre": "Blues", "icy-url": "http://radio.example/late",
                   "icy-br": "128"}


def icy_headers(answer):
    """The header lines of a station's ICY answer, by lower-case name."""
    head = answer.split(b"\r\n\r\n", 1)[0].decode("utf-8", "replace")
    return {k.strip().lower(): v.strip() for k, _, v in
            (line.partition(":") for line in head.split("\r\n")[1:]) if k}


def stream(s):
    s.make_ipod()
    app = s.mellowin()
    port = start_station(s, app, ["Ouverture", "Déjà vu"], STATION_INFO)
    s.shot("streaming")
    # A listener hears the first song's own bytes, announced as the station was set.
    first = curl(f"http://127.0.0.1:{port}/1", timeout=3).stdout
    heard = {k: icy_headers(first).get(k) for k in STATION_HEADERS}
    s.expect(heard == STATION_HEADERS, f"the station announces {heard}, set {STATION_HEADERS}")
    got = first + curl(f"http://127.0.0.1:{port}/2", timeout=3).stdout
    with open(s.song_file(song_by_title(s.ipod_songs(), "Ouverture")), "rb") as f:
        audio = f.read()
    check(len(got) > 4096, f"the listener got {len(got)} bytes")
    check(audio[len(audio) // 4:len(audio) // 4 + 2048] in got, "the stream does not carry the song's bytes")
    app.press("cmdStreamStop")
    app.find(name="lblStreamStatus", contains="stopped", timeout=30)
    wait_until(lambda: curl(f"http://127.0.0.1:{port}/1.pls", timeout=2).returncode != 0, 20,
               message="the station to stop")
    # Opened again, the window shows what was set.
    app.press("cmdStreamInfo")
    shown = {name: app.find(name=name, window="Stream info")["text"] for name in STATION_INFO}
    s.expect(shown == STATION_INFO, f"the Stream info window opened again shows {shown}, set {STATION_INFO}")
    app.click(app.find(cls="QPushButton", text="Cancel", window="Stream info"))
    app.absent(window="Stream info")
    check(close_main(app) == 0, "the program ended with an error")


def stream_web_page(s):
    """A browser opening the station's address gets its page: the station's songs in the
    order of the stream list, each a link to a playlist a player opens."""
    from html.parser import HTMLParser
    s.make_ipod()
    titles = ["Ouverture", "Déjà vu", "Open Skies"]
    app = s.mellowin()
    port = start_station(s, app, titles)
    page = curl(f"http://127.0.0.1:{port}/", "-H", "Accept-Language: en")
    check(page.returncode == 0, f"no answer from the station's address: {page.stderr!r}")

    class Links(HTMLParser):
        def __init__(self):
            super().__init__()
            self.links, self.href, self.title, self.where = [], None, "", None

        def handle_starttag(self, tag, attrs):
            self.where = tag
            if tag == "a":
                self.href = dict(attrs).get("href")
                self.links.append([self.href, ""])

        def handle_endtag(self, tag):
            if tag == "a":
                self.href = None

        def handle_data(self, data):
            if self.href is not None:
                self.links[-1][1] += data
            elif self.where == "title":
                self.title += data

    parsed = Links()
    parsed.feed(page.stdout.decode("utf-8", "replace"))
    # The station names a song by its file on the iPod, without the extension.
    songs = s.ipod_songs()
    names = [os.path.splitext(os.path.basename(s.song_file(song_by_title(songs, t))))[0] for t in titles]
    s.shot("web-page")
    check(parsed.title.strip() == "Mellowin Radio", f"the page's title is {parsed.title!r}")
    check([(h, t.strip()) for h, t in parsed.links] == [(f"{n}.pls", name) for n, name in enumerate(names)],
          f"the page lists {parsed.links}, the stream list {list(zip(titles, names))}")
    # Each link is a playlist whose stream starts with that song: a player opening it hears
    # the song's own bytes before any other song's (the station plays on through the list).
    # Not the first link: a stream that names no track (0) starts with the list's second.
    marks = {}
    for title in titles:
        with open(s.song_file(song_by_title(songs, title)), "rb") as f:
            audio = f.read()
        marks[title] = audio[len(audio) // 4:len(audio) // 4 + 2048]
    for n, title in list(enumerate(titles))[1:]:
        pls = curl(f"http://127.0.0.1:{port}/{n}.pls").stdout.decode("utf-8", "replace")
        entries = [line.split("=", 1)[1] for line in pls.replace("\r", "\n").splitlines()
                   if line.startswith("File1=")]
        check(entries and entries[0].startswith(f"http://127.0.0.1:{port}/"), f"the link {n}.pls holds {pls!r}")
        got = curl(entries[0], timeout=3).stdout
        heard = sorted((got.find(mark), t) for t, mark in marks.items() if mark in got)
        check(heard and heard[0][1] == title,
              f"the link {n}.pls ({entries[0]}) plays {[t for _, t in heard]} first, not '{title}' "
              f"({len(got)} bytes heard)")
    check(close_main(app) == 0, "the program ended with an error")


def stream_refuses_outside_files(s):
    """A music.txt on the iPod naming files of the computer never puts them on the wire:
    neither through the program, which reads the list at its start and writes it back on
    Start, nor through the station started on its own on that list. Nor does a web folder on
    the iPod that is a link to the computer's root: a browser asking for a file of the
    computer gets a 404, and the station's own page still comes."""
    s.make_ipod()
    song = song_by_title(s.ipod_songs(), "Ouverture")
    with open(s.song_file(song), "rb") as f:
        audio = f.read()
    # Beside the iPod's own song: files of the computer by their drive (one a song of the
    # user's, which the station could play), one reached by going up out of the music folder,
    # and ones through links inside it.
    private = os.path.join(s.files, "private", "secret.mp3")
    make_song(private, "Not For The Station", pitch=777)
    with open(private, "rb") as f:
        secret = f.read()
    music = os.path.join(s.ipod, "iPod_Control", "Music", "F00")
    os.symlink("/etc/passwd", os.path.join(music, "LINKED.mp3"))
    os.symlink(private, os.path.join(music, "PRIVATE.mp3"))
    os.symlink("/", os.path.join(s.ipod, "web"))
    hostile = ["Z:\\etc\\passwd", "F:\\private\\secret.mp3",
               "E:\\iPod_Control\\Music\\..\\..\\..\\..\\..\\..\\..\\..\\etc\\passwd",
               "E:\\iPod_Control\\Music\\F00\\LINKED.mp3", "E:\\iPod_Control\\Music\\F00\\PRIVATE.mp3"]
    listing = ["Z:" + os.path.join(BIN_DIR, "rec.mp3").replace("/", "\\"),
               "E:" + song["path"].replace(":", "\\"), *hostile]

    def write_list():
        with open(os.path.join(s.ipod, "music.txt"), "w", encoding="utf-8", newline="") as f:
            f.write("".join(line + "\r\n" for line in listing))

    def refused(port, label):
        heard = b""
        for track in range(5):
            got = curl(f"http://127.0.0.1:{port}/{track}", timeout=3).stdout
            check(b"root:" not in got, f"{label}: /etc/passwd was served as track {track}")
            check(secret[len(secret) // 4:len(secret) // 4 + 2048] not in got,
                  f"{label}: the user's own song outside the iPod was served as track {track}")
            heard += got
        check(audio[len(audio) // 4:len(audio) // 4 + 2048] in heard, f"{label}: the iPod's own song is not served")
        # A browser's requests, through the web folder that leads to "/".
        for path in ("/etc/passwd", "/etc/", "/./etc/passwd"):
            page = curl(f"http://127.0.0.1:{port}{path}", "-H", "Accept-Language: en", "-w", "%{http_code}")
            check(b"root:" not in page.stdout, f"{label}: /etc/passwd was served as the page {path}")
            check(page.stdout.endswith(b"404"), f"{label}: the page {path} answered {page.stdout[-3:]!r}, not 404")
        page = curl(f"http://127.0.0.1:{port}/", "-H", "Accept-Language: en")
        check(b"<title>Mellowin Radio</title>" in page.stdout, f"{label}: the station's own page is not served")

    write_list()
    app = s.mellowin()
    app.press("butStream")
    # The saved list is read beside the window; a note shows over the list until it is in.
    app.absent(name="lblStreamFilling")
    rows = [r["texts"] for r in app.find(name="grdStream")["rows"]]
    check(len(rows) == 1 and rows[0][0] == "Ouverture", f"the stream list shows {rows}")
    port = start_station(s, app, [])
    refused(port, "the program's station")
    app.press("cmdStreamStop")
    app.find(name="lblStreamStatus", contains="stopped", timeout=30)
    check(close_main(app) == 0, "the program ended with an error")

    # The station on its own, on the list as the file has it: it reads the port the program
    # saved beside the list.
    write_list()
    station = s.start("brindle", "E:\\", "E:\\", name="brindle")
    wait_until(lambda: curl(f"http://127.0.0.1:{port}/0.pls", timeout=2).returncode == 0, 60,
               message="the station on its own to answer")
    refused(port, "the station on its own")
    station.stop()


def seconds(label):
    h, m, sec = (int(x) for x in label.split(":"))
    return h * 3600 + m * 60 + sec


def thumb_drag(app, slider, fraction):
    """Drags a slider's thumb (found at its Value) to a fraction of its rail."""
    x, y, w, h = slider["rect"]
    span = max(1, slider["p.Max"] - slider["p.Min"])
    at = x + int(w * (slider["p.Value"] - slider["p.Min"]) / span)
    at = min(max(at, x + 4), x + w - 4)
    app.drag((at, y + h // 2), (x + int(w * fraction), y + h // 2))


def player(s):
    # A song long enough that it still plays when the story drags its thumb, however busy the
    # machine; one after it for Next.
    s.make_ipod()
    song = "Long Play"
    s.add_songs([("long.mp3", song, "Scenario Band", "Scenario Album", 257, 240),
                 ("encore.mp3", "Encore", "Scenario Band", "Scenario Album", 392, 6)])
    app = s.mellowin()
    for name in ("sldTrackPos", "sldVolume"):
        slider = app.find(name=name)
        check(slider["p.Orientation"] == 0 and slider["rect"][2] > 3 * slider["rect"][3],
              f"{name} is not a horizontal slider a user can drag: {slider['rect']}, "
              f"orientation {slider['p.Orientation']}")
    # What the user hears: the sound server's output, recorded while the song plays.
    heard = SinkRecorder(s)
    app.click(app.row("grdMusic", song), count=2)
    app.find(name="lblTrack", text=song, timeout=20)
    wait_until(lambda: app.find(name="sldTrackPos")["p.Value"] > 0, 30, message="the position thumb to move")
    wait_until(lambda: seconds(app.find(name="lblTrackPos")["text"]) >= 1, 10,
               message="the played time to count")
    wait_until(lambda: seconds(app.find(name="lblTrackPos")["text"]) >= 2, 20, message="two seconds played")
    got = tone(heard.stop())
    want = tone(decode(s.song_file(song_by_title(s.ipod_songs(), song)))[:10 * 44100])
    print(f"heard {got[2]:.1f}s of {got[1]:.0f} Hz at {got[0]:.0f}; the song: {want[1]:.0f} Hz at {want[0]:.0f}")
    check(got[2] >= 1.0 and got[0] > 0.5 * want[0],
          f"the sound server heard {got[2]:.1f}s at loudness {got[0]:.0f} while the song played "
          f"(the song's loudness {want[0]:.0f})")
    check(abs(got[1] - want[1]) < 0.03 * want[1],
          f"the sound heard is a {got[1]:.0f} Hz tone, the song a {want[1]:.0f} Hz one")
    # The label after the thumb's rail shows the song's length.
    length = app.find(name="lblTrackTimeCountDown")["text"]
    check(length == "00:04:00", f"the song of four minutes shows a length of {length}")
    s.shot("playing")

    # Seek by dragging the position thumb most of the way along: the song is still playing,
    # far from where the thumb is dropped.
    app.find(name="lblTrack", text=song)
    check(seconds(app.find(name="lblTrackPos")["text"]) < 150, "the song had played past where the thumb goes")
    thumb_drag(app, app.find(name="sldTrackPos"), 0.75)
    wait_until(lambda: seconds(app.find(name="lblTrackPos")["text"]) >= 150, 10, message="the seek to take")

    # Volume by dragging its thumb to the far left and then half way: the sound server hears
    # the song as loud as the slider stands, silence at its far left.
    def loudness():
        # Taken over a second and a half of what the server played after its first second,
        # by which what was queued before the move has played.
        heard = SinkRecorder(s)
        heard.wait_for(2.5)
        pcm = heard.stop()[44100:]
        return (sum(x * x for x in pcm) / max(1, len(pcm))) ** 0.5

    volume = app.find(name="sldVolume")
    levels = [(volume["p.Value"], loudness())]
    thumb_drag(app, volume, 0.0)
    low = wait_until(lambda: (lambda v: v["p.Value"] == v["p.Min"] and v)(app.find(name="sldVolume")), 10,
                     message="the volume thumb at the far left of its rail")["p.Value"]
    levels.append((low, loudness()))
    thumb_drag(app, app.find(name="sldVolume"), 0.5)
    wait_until(lambda: app.find(name="sldVolume")["p.Value"] > low, 10,
               message="the volume thumb dragged half way to move (dragging it changed nothing)")
    levels.append((app.find(name="sldVolume")["p.Value"], loudness()))
    (first, full), (_, silent), (half, middle) = levels
    check(full > 300 and silent < 0.05 * full and abs(middle / full - half / first) < 0.2,
          f"the sound server heard the loudness {[round(x) for _, x in levels]} at the volumes "
          f"{[v for v, _ in levels]}")

    # Pause holds the position; Play goes on; Next plays the next song.
    app.press("butPause")
    # Read once the program took the click: a time read before it runs on.
    app.find(name="butPause", checked=True, timeout=10)
    held = app.find(name="lblTrackPos")["text"]
    # The player's clock ticks each second while it plays: the window's own one-second timer
    # ticking three times means the program has run through two seconds and more in which
    # a player that had not paused would have shown a new time.
    app.let_time_pass("Timer_CheckMountedIPOD", 3)
    check(app.find(name="lblTrackPos")["text"] == held, "the time runs on while paused")
    app.press("butNext")
    wait_until(lambda: app.find(name="lblTrack")["text"] not in (song, ""), 10,
               message="the next song to play")
    # With Shuffle off, the next song is the one below in the grid.
    rows = [r["texts"][0] for r in app.find(name="grdMusic")["rows"]]
    if rows.index(song) + 1 < len(rows):
        check(app.find(name="lblTrack")["text"] == rows[rows.index(song) + 1],
              f"Next played {app.find(name='lblTrack')['text']!r}, the grid's next row is "
              f"{rows[rows.index(song) + 1]!r} ({rows})")
    app.press("butStop")
    check(close_main(app) == 0, "the program ended with an error")


def make_song(path, title, artist="Scenario Band", duration=1, pitch=523, album="Scenario Album", genre=None,
              year=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    codec = ["-c:a", "aac", "-b:a", "96k"] if path.endswith(".m4a") else ["-c:a", "libmp3lame", "-b:a", "128k"]
    more = ["-metadata", f"genre={genre}"] if genre else []
    more += ["-metadata", f"date={year}"] if year else []
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"sine=frequency={pitch}:duration={duration}",
                    *codec, "-metadata", f"title={title}", "-metadata", f"artist={artist}",
                    "-metadata", f"album={album}", *more, path], check=True)


def has_row(app, grid, text):
    return any(any(t == text or t.startswith(text + " (") for t in r["texts"]) for r in app.find(name=grid)["rows"])


def settle(app, until, timeout=120, answers=None, wanted=None):
    """Waits until until() holds, answering message boxes on the way, and when wanted is
    given until a message holding that text has been answered too; returns their texts."""
    seen = []

    def step():
        for text in app.messages():
            seen.append(text)
            button = next((b for key, b in (answers or {}).items() if key in text), "OK")
            app.dismiss(button)
        return until() and (wanted is None or any(wanted in t for t in seen))

    try:
        wait_until(step, timeout, step=0.5, message="the work to finish")
    except ScenarioFailure as e:
        # What was answered on the way is most of what tells a slow run from a lost one.
        raise ScenarioFailure(f"{e}; the messages answered meanwhile: {seen or 'none'}") from None
    return seen


# Genres of the standard list, one a song of the import; and every field of the Edit Song
# window, each other than the file's tag it corrects (the window closes only on a year).
IMPORT_GENRES = ["Blues", "Classical", "Country", "Folk", "Jazz", "Reggae", "Soul"]
IMPORT_EDIT = {"txtsong": "Edited Import", "txtArtist": "Edited Artist", "txtAlbum": "Edited Album",
               "cboGenre": "Funk", "txtYear": "1984"}


def list_folder(app, folder):
    """Lists a folder's songs in the import panel with "Scan folders", its subfolders left
    out; gives the rows' texts and the messages answered meanwhile."""
    app.press("butImport")
    app.press("cmdAddFolder")
    app.pick(folder)
    seen = settle(app, lambda: app.find(name="cmdAddFile")["enabled"], answers={"subfolders": "No"})
    return [r["texts"] for r in app.find(name="grdImport")["rows"]], seen


def start_import(app, listed):
    """"Start import" on a list of `listed` rows, waited for to its end; gives the messages
    answered on the way."""
    app.press("cmdTransferToiPod")
    # The transfer's end is judged once it began (its window, a message, a row gone): judged
    # before the program took the click, the list as it stood would pass for the end.
    wait_until(lambda: app.all(cls="frmImportToIpod") or app.messages()
               or not app.find(name="cmdAddFile")["enabled"] or len(app.find(name="grdImport")["rows"]) != listed,
               30, step=0.2, message="the transfer to begin")
    return settle(app, lambda: app.find(name="cmdAddFile")["enabled"] and not app.all(cls="frmImportToIpod"))


def import_songs(s):
    s.make_ipod()
    before = {x["title"] for x in s.ipod_songs()}
    folder = os.path.join(s.files, "new")
    # Names a command line would take apart if a quote were lost: blanks, a leading dash,
    # quotes, apostrophes, a shell's signs and letters beyond ASCII; each a tone of its own.
    named = {"one.mp3": "Scenario One", "two.m4a": "Scenario Two", 'say "hi".mp3': "Scenario Quote",
             "it's a - test.mp3": "Scenario Apostrophe", "-dash first.mp3": "Scenario Dash",
             "Ça va – déjà 日本.m4a": "Scenario Accents", "a  b $HOME `x` & c.mp3": "Scenario Shell"}
    sources = {}
    # Each song's artist, album and genre of its own, as its file's tags give them.
    tagged = {}
    for n, (name, title) in enumerate(named.items()):
        tags = {"artist": f"Import Artist {n}", "album": f"Import Album {chr(65 + n)}", "genre": IMPORT_GENRES[n]}
        # Each file a year of its own, which the song keeps unless one is typed for it.
        make_song(os.path.join(folder, name), title, pitch=300 + 60 * n, year=1970 + n, **tags)
        tags["year"] = 1970 + n
        sources[title] = os.path.join(folder, name)
        tagged[title] = tags
    open(os.path.join(folder, "empty.mp3"), "w").close()
    with open(os.path.join(folder, "notes.mp3"), "w") as f:
        f.write("these are notes, not a song\n")
    app = s.mellowin()
    listed, seen = list_folder(app, folder)
    check(len(listed) >= 2, f"the folder's songs are not listed: {listed} {seen}")
    s.shot("listed")
    # One row's tags corrected in the Edit Song window, every field typed: the transfer takes
    # the row's values, not its file's.
    app.click(app.row("grdImport", "Scenario Two"))
    app.press("cmdImportChangeTrack")
    app.window("Edit Song")
    for field, text in IMPORT_EDIT.items():
        app.fill(field, text, window="Edit Song")
    app.press("cmdOk", window="Edit Song")
    app.absent(window="Edit Song")
    edited = IMPORT_EDIT["txtsong"]
    sources[edited] = sources.pop("Scenario Two")
    tagged[edited] = {"artist": IMPORT_EDIT["txtArtist"], "album": IMPORT_EDIT["txtAlbum"],
                      "genre": IMPORT_EDIT["cboGenre"], "year": int(IMPORT_EDIT["txtYear"])}
    del tagged["Scenario Two"]
    seen += start_import(app, len(listed))
    s.shot("imported")
    arrived = {x["title"] for x in s.ipod_songs()} - before
    left = [r["texts"] for r in app.find(name="grdImport")["rows"]]
    # A double quote cannot be written in the add-song tool's work file: that one file is
    # refused, by name, and every other arrives.
    check(set(sources) - {"Scenario Quote"} <= arrived,
          f"songs missing on the iPod: {sorted(set(sources) - {'Scenario Quote'} - arrived)} {seen}")
    s.expect("Scenario Quote" in arrived or any('say "hi".mp3: the name holds a quote' in t for t in seen),
             f"the song whose name holds a quote neither arrived nor was named as refused: {seen}")
    # Each song on the iPod is its own file's sound, sample for sample, with the tags its row
    # held, as libgpod reads them.
    for song in s.ipod_songs():
        if song["title"] in sources:
            problem = sound_differs(decode(s.song_file(song)), decode(sources[song["title"]]), exact=True)
            s.expect(problem is None, f"'{song['title']}' on the iPod is not the sound of its file: {problem}")
    wrong = []
    for song in s.gpod_songs():
        if song["title"] in tagged:
            got = {k: song.get(k) for k in ("artist", "album", "genre", "year")}
            if got != tagged[song["title"]]:
                wrong.append(f"'{song['title']}' {got}, listed {tagged[song['title']]}")
    s.expect(not wrong, "libgpod reads the imported songs as " + "; ".join(wrong))
    s.expect(len(arrived) + len(left) == len(listed),
          f"{len(listed)} rows listed, {len(arrived)} reached the iPod, {len(left)} left in the list: "
          "a refused file was counted as added")
    if left:
        s.expect(any(" of " in t and "added" in t for t in seen), f"no message says how many were added: {seen}")
    # The song grid shows the new songs at once.
    app.press("butIPOD")
    try:
        grid = wait_until(lambda: (lambda g: g["rowCount"] == len(before) + len(arrived) and g)(
            app.find(name="grdMusic")), 10)
    except ScenarioFailure:
        grid = app.find(name="grdMusic")
    s.expect(grid["rowCount"] == len(before) + len(arrived),
          f"the grid holds {grid['rowCount']} rows after the import, the iPod {len(before) + len(arrived)}")
    app.row("grdMusic", "Scenario One")
    # The import wrote the iPod's database: the close finds nothing left to write.
    database = os.path.join(s.ipod, "iPod_Control", "iTunes", "iTunesDB")
    written = os.stat(database)
    check(close_main(app) == 0, "the program ended with an error")
    closed = os.stat(database)
    s.expect((closed.st_ino, closed.st_mtime_ns) == (written.st_ino, written.st_mtime_ns),
             "the close wrote the iPod's database again after the import")


def ffprobe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name:format=duration", "-of",
                          "json", path], capture_output=True, text=True)
    import json
    return json.loads(out.stdout) if out.returncode == 0 else None


def export_selected(app, folder_windows, fmt, before=None):
    """Exports the selected songs in one format and waits for the worker to finish; `before`
    sets the rest of the panel once the format is chosen."""
    app.press("butIPOD")
    app.fill("txtExportFolder", folder_windows)
    app.select("cboExportFormat", fmt)
    if before:
        before()
    selected = sum(1 for r in app.find(name="grdMusic")["rows"] if r["selected"])
    check(selected > 0, "the song grid lost its selection before the export")
    app.press("cmdExportFiles")
    worker = app.program("quillane", timeout=60)
    # Done when the window offers Close in the place of Cancel.
    seen = settle(worker, lambda: not worker.alive() or worker.all(cls="QPushButton", text="Close"), timeout=180)
    # "Export completed." may come up over the window after Close shows: answer it, then Close.
    end = time.monotonic() + 60
    while worker.alive() and time.monotonic() < end:
        try:
            for text in worker.messages():
                seen.append(text)
                worker.dismiss("OK")
            seen += [c.text for c in worker.all(cls="QLabel") if c.text]
            close = worker.all(cls="QPushButton", text="Close")
            if close:
                worker.click(close[0])
        except Exception:
            if worker.alive():
                raise
        time.sleep(0.5)
    worker.wait_gone(5)
    return seen


FORMATS = {"No Conversion": None, "Convert to MP3": "mp3", "Convert to WAV": "pcm_s16le",
           "Convert to AAC": "aac", "Convert to OGG Vorbis": "vorbis"}


def sound_differs(got, want, exact=False):
    """What tells two decoded sounds apart to a listener, or None: their length (a lossy
    encoder pads or trims at most a few frames), pitch and loudness, and with exact every
    sample."""
    if exact:
        if got == want:
            return None
        at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
        return f"{len(got)} samples against {len(want)}, the first difference at sample {at}"
    g, w = tone(got), tone(want)
    if abs(len(got) - len(want)) > 0.06 * 44100:
        return f"it lasts {len(got) / 44100:.3f}s, the song {len(want) / 44100:.3f}s"
    if abs(g[2] - w[2]) > 0.06:
        return f"{g[2]:.3f}s of it are heard, of the song {w[2]:.3f}s"
    if abs(g[1] - w[1]) > 0.02 * w[1]:
        return f"it is a {g[1]:.0f} Hz tone, the song a {w[1]:.0f} Hz one"
    if abs(g[0] - w[0]) > 0.15 * w[0]:
        return f"its loudness is {g[0]:.0f}, the song's {w[0]:.0f}"
    return None


# The extension each conversion gives its files; No Conversion keeps the song's own.
EXTENSIONS = {"Convert to MP3": ".mp3", "Convert to WAV": ".wav", "Convert to AAC": ".m4a",
              "Convert to OGG Vorbis": ".ogg"}


def file_name_of(text):
    return "".join(c for c in text if c not in '\\/:*?"<>|')


def export_formats(s):
    s.make_ipod()
    songs = s.ipod_songs()
    sources = {x["title"]: decode(s.song_file(x)) for x in songs}
    app = s.mellowin()
    select_all_songs(app, len(songs))
    for n, (fmt, codec) in enumerate(FORMATS.items()):
        folder = os.path.join(s.files, f"export{n}")
        texts = export_selected(app, f"F:\\export{n}", fmt)
        files = [os.path.join(d, f) for d, _, fs in os.walk(folder) for f in fs]
        check(len(files) == len(songs), f"{fmt}: {len(files)} files written for {len(songs)} songs: {files} {texts}")
        # Each song in a file of its own, named artist/album/title with the format's extension.
        named = {os.path.join(file_name_of(x["artist"]), file_name_of(x["album"]), file_name_of(x["title"]) +
                              EXTENSIONS.get(fmt, os.path.splitext(s.song_file(x))[1].lower())): x["title"]
                 for x in songs}
        written = sorted(os.path.relpath(f, folder) for f in files)
        check(written == sorted(named), f"{fmt}: the files are {written}, the songs' names {sorted(named)}")
        # Each song's sound, decoded by ffmpeg from what was written, is the song's: whole
        # (the length), the same tone and as loud; unconverted and WAV, sample for sample.
        for f in files:
            info = ffprobe(f)
            check(info and info["streams"], f"{fmt}: ffprobe cannot read {f}")
            if codec:
                check(info["streams"][0]["codec_name"] == codec, f"{fmt}: {f} holds {info['streams'][0]['codec_name']}")
            title = named[os.path.relpath(f, folder)]
            problem = sound_differs(decode(f), sources[title], exact=fmt in ("No Conversion", "Convert to WAV"))
            check(problem is None, f"{fmt}: {os.path.relpath(f, folder)} is not the sound of '{title}': {problem}")
    s.shot("exported")
    check(close_main(app) == 0, "the program ended with an error")


def tags_of(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "json", path],
                         capture_output=True, text=True)
    import json
    tags = json.loads(out.stdout).get("format", {}).get("tags", {}) if out.returncode == 0 else {}
    return {k.lower(): v for k, v in tags.items()}


def select_all_songs(app, count):
    """Selects every row of the song grid as a user does (a click on a row, then Ctrl+A) and
    waits until the grid shows them all selected."""
    app.click(app.find(name="grdMusic")["rows"][0])
    app.key("ctrl+a")
    wait_until(lambda: sum(1 for r in app.find(name="grdMusic")["rows"] if r["selected"]) == count, 10,
               message=f"all {count} rows of the song grid to show selected")


def export_case_clash(s):
    """Two songs whose titles differ only in case stay two files, each with its own song."""
    s.make_ipod()
    s.add_songs([("intro1.mp3", "Intro", "Case Band", "Case Album", 330),
                 ("intro2.mp3", "INTRO", "Case Band", "Case Album", 440)])
    songs = s.ipod_songs()
    app = s.mellowin()
    select_all_songs(app, len(songs))
    texts = export_selected(app, "F:\\clash", "No Conversion")
    folder = os.path.join(s.files, "clash")
    files = [os.path.join(d, f) for d, _, fs in os.walk(folder) for f in fs]
    check(len(files) == len(songs), f"{len(files)} files for {len(songs)} songs: {files} {texts}")
    clash = [f for f in files if tags_of(f).get("title") in ("Intro", "INTRO")]
    check(len(clash) == 2, f"the files of the two songs: {clash} (all: {files})")
    for f in clash:
        title = tags_of(f)["title"]
        song = song_by_title(songs, title)
        problem = sound_differs(decode(f), decode(s.song_file(song)), exact=True)
        check(problem is None, f"{os.path.relpath(f, folder)}, tagged '{title}', does not hold that song: {problem}")
    check(close_main(app) == 0, "the program ended with an error")


def delete_rows(app, *titles):
    """Selects rows of the song grid (Ctrl+click) and deletes them with the Delete key,
    saying Yes to the questions."""
    app.click(app.row("grdMusic", titles[0]))
    for title in titles[1:]:
        app.xdo("keydown", "ctrl")
        app.click(app.row("grdMusic", title))
        app.xdo("keyup", "ctrl")
    app.key("Delete")
    return settle(app, lambda: all(not [r for r in app.find(name="grdMusic")["rows"] if t in r["texts"]]
                                   for t in titles), answers={"delete": "Yes"}, timeout=60)


def delete_songs(s):
    s.make_ipod()
    before = s.ipod_songs()
    app = s.mellowin()
    delete_rows(app, "Gravel", "Déjà vu")
    check(close_main(app) == 0, "the program ended with an error")
    after = s.ipod_songs()
    titles = sorted(x["title"] for x in after)
    check(titles == sorted(x["title"] for x in before if x["title"] not in ("Gravel", "Déjà vu")),
          f"the iPod holds {titles}")
    for song in after:
        check(os.path.exists(s.song_file(song)),
              f"the file of '{song['title']}' is gone")
    music = [f for d, _, fs in os.walk(os.path.join(s.ipod, "iPod_Control", "Music")) for f in fs]
    check(len(music) == len(after), f"{len(music)} files left in the music folders for {len(after)} songs")


def details_title(app, row):
    """Opens "Edit song tags" on a row; returns the title the details window shows, closed again."""
    app.click(row)
    app.context_menu(row, "Edit song tags")
    title = app.find(name="txtsong", window="Change song details")["text"]
    app.close_window("Change song details")
    app.absent(window="Change song details")
    return title


def cleanup(s):
    s.make_ipod()
    app = s.mellowin()
    delete_rows(app, "Gravel")
    # A lost song in one of the music folders, and a playlist edit not yet written.
    make_song(os.path.join(s.ipod, "iPod_Control", "Music", "F03", "LOST.mp3"), "Lost Song")
    first = app.find(name="grbiPodPlayLists")["rows"][0]
    app.click(first)
    app.context_menu(first, "Add new playlist")
    app.answer("Kept Edits")
    settle(app, lambda: has_row(app, "grbiPodPlayLists", "Kept Edits"), answers={"Podcast": "No"}, timeout=30)
    kept = app.row("grbiPodPlayLists", "Kept Edits")
    app.click(app.row("grdMusic", "Open Skies"))
    app.drag(app.row("grdMusic", "Open Skies"), kept)
    app.press("imgLostFiles")
    app.window("Cleanup iPod")
    app.press("cmdScan")
    app.find(name="lblInfo", contains="files found", timeout=60)
    app.row("lvFiles", "Lost Song", timeout=10) if app.all(name="lvFiles") else None
    app.press("cmdSelectAll")
    app.press("cmdAddToiPodDB")
    settle(app, lambda: app.find(name="cmdOk", window="Cleanup iPod")["enabled"], timeout=120)
    app.press("cmdOk", window="Cleanup iPod")
    app.absent(window="Cleanup iPod")
    app.row("grdMusic", "Lost Song")
    # Every row's song is the song the row shows.
    for r in app.find(name="grdMusic")["rows"][:6]:
        shown = details_title(app, r)
        check(shown == r["texts"][0], f"the row '{r['texts'][0]}' opens the song '{shown}'")
    delete_rows(app, "Ouverture")
    check(close_main(app) == 0, "the program ended with an error")
    titles = sorted(x["title"] for x in s.ipod_songs())
    check("Lost Song" in titles and "Ouverture" not in titles and "Gravel" not in titles and "Open Skies" in titles,
          f"the iPod holds {titles}")
    lists = s.ipod_playlists()
    check("Kept Edits" in lists and len(lists["Kept Edits"]) == 1, f"the new playlist did not reach the iPod: {lists}")


def playlists(s):
    s.make_ipod()
    app = s.mellowin()
    first = app.find(name="grbiPodPlayLists")["rows"][0]
    app.click(first)
    # The name box cancelled: the podcast question still comes, and Yes to it adds nothing.
    lists = len(app.find(name="grbiPodPlayLists")["rows"])
    app.context_menu(first, "Add new playlist")
    app.answer(button="Cancel")
    app.message("a Podcast playlist?", timeout=10)
    app.dismiss("Yes")
    app.absent(name="qt_msgbox_label")
    check(len(app.find(name="grbiPodPlayLists")["rows"]) == lists, "a cancelled name added a playlist")
    # The list is built anew after the command: its first row is picked again.
    first = app.find(name="grbiPodPlayLists")["rows"][0]
    app.click(first)
    app.context_menu(first, "Add new playlist")
    app.answer("Scenario List")
    settle(app, lambda: has_row(app, "grbiPodPlayLists", "Scenario List"), answers={"Podcast": "No"}, timeout=30)
    target = app.row("grbiPodPlayLists", "Scenario List")
    # In an order neither the titles' nor its reverse, so that a list sorted or turned shows.
    order = ["Gravel", "Ouverture", "Déjà vu"]
    for title in order:
        app.click(app.row("grdMusic", title))
        app.drag(app.row("grdMusic", title), app.row("grbiPodPlayLists", "Scenario List"))
        wait_until(lambda: has_row(app, "grbiPodPlayLists", "Scenario List"), 10, message="the playlist")
    road = app.row("grbiPodPlayLists", "Road Trip")
    app.click(road)
    app.context_menu(app.row("grbiPodPlayLists", "Road Trip"), "Delete selected playlist")
    # Only the playlist goes: its songs stay on the iPod (and in the new playlist).
    settle(app, lambda: not [r for r in app.find(name="grbiPodPlayLists")["rows"]
                             if any(t.startswith("Road Trip") for t in r["texts"])],
           answers={"delete the songs in this playlist": "No", "": "Yes"}, timeout=30)
    check(target, "no playlist")
    s.shot("playlists")
    check(close_main(app) == 0, "the program ended with an error")
    lists = s.ipod_playlists()
    songs = {x["id"]: x["title"] for x in s.ipod_songs()}
    check("Road Trip" not in lists, f"the deleted playlist is still on the iPod: {list(lists)}")
    check([songs.get(i) for i in lists.get("Scenario List", [])] == order,
          f"gnupod reads the new playlist as {[songs.get(i) for i in lists.get('Scenario List', [])]}, "
          f"its songs put in as {order}")
    check(len(songs) == 5, "a playlist edit changed the songs")


def itunes_library(s, tracks):
    """An iTunes library in the user's music folder, written by plistlib (the format's
    reference writer); its music folder is C:\\Music. tracks = [(title, artist, album)]."""
    import plistlib
    import urllib.parse
    music = os.path.join(s.root, "c", "Music")
    os.makedirs(music, exist_ok=True)
    s.env["MELLOWIN_DRIVES"] += f";C:={os.path.join(s.root, 'c')}"
    entries = {}
    for n, (title, artist, album) in enumerate(tracks, start=100):
        where = urllib.parse.quote(f"C:/Music/{artist}/{album}/{title}.mp3")
        entries[str(n)] = {"Track ID": n, "Name": title, "Artist": artist, "Album": album,
                           "Kind": "MPEG audio file", "Location": "file://localhost/" + where}
    library = {"Major Version": 1, "Minor Version": 1, "Application Version": "9.2.1.5",
               "Music Folder": "file://localhost/C:/Music/", "Library Persistent ID": "B1C2D3E4F5A60718",
               "Tracks": entries, "Playlists": [{"Name": "Library", "Master": True, "Playlist ID": 1,
                                                 "Playlist Items": [{"Track ID": int(k)} for k in entries]}]}
    folder = os.path.join(s.root, "Music", "iTunes")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "iTunes Music Library.xml"), "wb") as f:
        plistlib.dump(library, f)
    return folder, music


def ini_set(path, section, values):
    """Sets keys of one section of a Windows settings file, as the program writes it."""
    lines = []
    if os.path.exists(path):
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    at = next((i for i, line in enumerate(lines) if line.strip().lower() == f"[{section.lower()}]"), None)
    if at is None:
        lines += [f"[{section}]"]
        at = len(lines) - 1
    lines = [line for line in lines if line.split("=")[0] not in values or not line.strip()]
    at = next(i for i, line in enumerate(lines) if line.strip().lower() == f"[{section.lower()}]")
    lines[at + 1:at + 1] = [f"{k}={v}" for k, v in values.items()]
    with open(path, "w", encoding="utf-8", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")


def sync_run(s, app, label):
    """Scans the iTunes library from the Sync panel and synchronises what it lists; returns
    the rows listed and the worker's messages."""
    app.press("cmdSyncScan")

    # The scan has ended when the Syncronize button agrees with the list: usable once rows
    # are listed, not before (it starts out usable, and stays so after a sync).
    def scanned():
        return (app.all(name="cmdSyncScan", enabled=True) and
                app.find(name="cmdSyncUpdates")["enabled"] == (app.find(name="grdiTunes")["rowCount"] > 0))

    wait_until(scanned, 60, step=0.3, message="the scan to finish")
    listed = [r["texts"] for r in app.find(name="grdiTunes")["rows"]]
    s.shot(label)
    if not listed:
        # Nothing to synchronise: the button stays unusable.
        return listed, []
    app.press("cmdSyncUpdates")
    worker = app.program("quillane", timeout=60)
    seen = settle(worker, lambda: not worker.alive() or worker.all(cls="QPushButton", text="Close"), timeout=120)
    seen += settle(worker, lambda: True)
    if worker.alive():
        worker.click(worker.find(cls="QPushButton", text="Close"))
        worker.wait_gone(20)
    return listed, seen


def sync_itunes(s):
    s.make_ipod()
    # A first start writes the iPod's settings file; iTunes was chosen in an earlier run:
    # a small program in its place writes down how it was started.
    close_main(s.mellowin("first-start"))
    calls = os.path.join(s.root, "itunes-calls.txt")
    program = os.path.join(s.files, "itunes")
    with open(program, "w") as f:
        f.write(f"#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '{calls}'; done\necho -- >> '{calls}'\n")
    os.chmod(program, 0o755)
    ini_set(os.path.join(s.ipod, "Mellowin.ini"), "General", {"FlagiTunes": "True", "iTunesPath": "F:\\itunes"})
    songs = s.ipod_songs()
    held = song_by_title(songs, "Ouverture")
    folder, music = itunes_library(s, [(held["title"], held["artist"], held["album"]),
                                       ("Only in iTunes", "Elsewhere", "Other Album")])
    playlist = os.path.join(folder, "MellowinExport.m3u")

    app = s.mellowin()
    app.press("butSync")
    listed, seen = sync_run(s, app, "sync-1-scanned")
    titles = sorted(r[0] for r in listed)
    wanted = sorted(x["title"] for x in songs if x["title"] != "Ouverture")
    check(titles == wanted, f"the scan listed {titles}, the library lacks {wanted}")
    copied = {os.path.join(d, f) for d, _, fs in os.walk(music) for f in fs}
    check(len(copied) == len(wanted), f"{len(copied)} files copied into the iTunes folder: {sorted(copied)} {seen}")
    for song in songs:
        if song["title"] == "Ouverture":
            continue
        with open(s.song_file(song), "rb") as f:
            data = f.read()
        check(any(open(c, "rb").read() == data for c in copied), f"'{song['title']}' was not copied whole")
    with open(playlist, encoding="utf-8") as f:
        entries = [line for line in f.read().splitlines() if line]
    check(len(entries) == len(wanted) and all(e.startswith("C:\\Music\\") for e in entries),
          f"MellowinExport.m3u holds {entries}")
    wait_until(lambda: os.path.exists(calls), 20, message="iTunes to be started")
    with open(calls) as f:
        started = f.read().splitlines()
    check(started == [playlist, "--"], f"iTunes was started with {started}")
    s.expect(any("iTunes is starting up" in t for t in seen), f"no word that iTunes starts: {seen}")

    # The second sync finds every song in the iTunes folder: nothing is listed or copied,
    # the playlist stays as it was and iTunes is not started again.
    before = os.stat(playlist).st_mtime_ns
    listed, seen = sync_run(s, app, "sync-2-scanned")
    check(not listed, f"the second scan listed {listed}")
    check({os.path.join(d, f) for d, _, fs in os.walk(music) for f in fs} == copied,
          "the second sync changed the iTunes folder")
    check(os.stat(playlist).st_mtime_ns == before, "the second sync wrote MellowinExport.m3u again")
    with open(calls) as f:
        check(f.read().splitlines() == started, "iTunes was started again")
    check(close_main(app) == 0, "the program ended with an error")


def burn_disc(s, app, drive, image, data):
    """Writes the burn list to an image drive through the worker, as a user does, and closes
    the worker's window once it is done. Returns the messages seen and, for each, whether
    the image was there when it was shown."""
    app.press("butBurn")
    app.select("cboDevices", drive)
    app.press(f"OptCDwriteDataTypeA({1 if data else 0})")
    app.press("cmdBurnCD")
    app.message("Insert a black CD")
    app.dismiss("OK")
    worker = app.program("quillane", timeout=60)
    seen = []

    def done():
        for text in worker.messages():
            seen.append((text, os.path.exists(image)))
            worker.dismiss("OK")
        return worker.all(name="cmdClose", enabled=True)

    wait_until(done, 240, step=0.5, message="the disc to be written")
    s.shot("data-written" if data else "audio-written")
    worker.press("cmdClose")
    worker.wait_gone(30)
    return seen


def pcm(path):
    """A song decoded by ffmpeg as a disc holds it: 16-bit stereo at 44.1 kHz."""
    return subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", path, "-f", "s16le", "-ac", "2",
                           "-ar", "44100", "-"], capture_output=True, check=True).stdout


def cue_tracks(cue):
    """The tracks of a BIN/CUE image: [(title, bytes of the track)]."""
    folder = os.path.dirname(cue)
    tracks, binary = [], None
    with open(cue, encoding="utf-8") as f:
        for line in f:
            words = line.split()
            if words[:1] == ["FILE"]:
                binary = os.path.join(folder, line.split('"')[1])
            elif words[:1] == ["TRACK"]:
                tracks.append({"title": ""})
            elif words[:1] == ["TITLE"] and tracks:
                tracks[-1]["title"] = line.split('"')[1]
            elif words[:2] == ["INDEX", "01"]:
                m, sec, fr = map(int, words[2].split(":"))
                tracks[-1]["start"] = ((m * 60 + sec) * 75 + fr) * 2352
    with open(binary, "rb") as f:
        data = f.read()
    ends = [t["start"] for t in tracks[1:]] + [len(data)]
    return [(t["title"], data[t["start"]:end]) for t, end in zip(tracks, ends)]


# A disc name beyond the eight letters of a DOS name, in the letters a volume name takes.
BURN_VOLUME = "MIX_FOR_THE_ROAD_2"


def burn(s):
    s.make_ipod()
    songs = {x["title"]: s.song_file(x) for x in s.ipod_songs()}
    cue, iso = os.path.join(s.root, "audio.cue"), os.path.join(s.root, "data.iso")
    s.env["MELLOWIN_DISC_IMAGES"] = f"{cue};{iso}"
    # Writers are looked for only when the machine has a CD drive, as every burner is one.
    s.env["MELLOWIN_CD_IMAGES"] = make_cd_image(os.path.join(s.root, "cd"), ["Drive Check"])
    app = s.mellowin()
    titles = ["Gravel", "Ouverture"]
    for title in titles:
        app.click(app.row("grdMusic", title))
        app.context_menu(app.row("grdMusic", title), "Add to Burn CD list")
    app.press("butBurn")
    wait_until(lambda: [r["texts"][0] for r in app.find(name="grdBurnList")["rows"]] == titles, 10,
               message=f"the burn list to hold {titles}")
    s.shot("burn-panel")

    # An audio disc: one track a song, each sample what ffmpeg decodes of it, then silence to
    # the end of its last sector.
    seen = burn_disc(s, app, "Audio image audio.cue", cue, data=False)
    check(os.path.exists(cue), f"no audio image written: {seen}")
    tracks = cue_tracks(cue)
    check([t for t, _ in tracks] == titles, f"the audio image holds the tracks {[t for t, _ in tracks]}")
    for title, got in tracks:
        want = pcm(songs[title])
        want += b"\0" * (-len(want) % 2352)
        check(got == want, f"track '{title}' differs from the song: {len(got)} bytes on the disc, "
              f"{len(want)} decoded")
    s.expect(any("Complete" in t and there for t, there in seen),
             f"no completion message while the image was there: {seen}")

    # A data disc: the songs' files as they are, under the disc's name typed.
    app.fill("txtVolIdentifier", BURN_VOLUME)
    seen = burn_disc(s, app, "Data image data.iso", iso, data=True)
    check(os.path.exists(iso), f"no data image written: {seen}")
    pvd = subprocess.run(["xorriso", "-indev", iso, "-pvd_info"], capture_output=True, text=True).stdout
    volume = next((line.split(":", 1)[1].strip() for line in pvd.splitlines() if line.startswith("Volume Id")), None)
    check(volume == BURN_VOLUME, f"xorriso reads the data disc's name as {volume!r}, typed {BURN_VOLUME!r}")
    out = os.path.join(s.root, "data-disc")
    subprocess.run(["xorriso", "-osirrox", "on", "-indev", iso, "-extract", "/", out], capture_output=True,
                   check=True)
    on_disc = {}
    for folder, _, names in os.walk(out):
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                on_disc[os.path.relpath(os.path.join(folder, name), out)] = f.read()
    for title in titles:
        with open(songs[title], "rb") as f:
            check(f.read() in on_disc.values(), f"'{title}' is not on the data disc as it is: {sorted(on_disc)}")
    check(len(on_disc) == 2, f"the data disc holds {sorted(on_disc)}")
    s.expect(any("Complete" in t and there for t, there in seen),
             f"no completion message while the image was there: {seen}")

    # "Test only" ticked: the write is tried and no disc is made.
    os.remove(iso)
    app.press("chkBurnTest")
    seen = burn_disc(s, app, "Data image data.iso", iso, data=True)
    check(not os.path.exists(iso), f"a test write made the data image: {seen}")
    check(close_main(app) == 0, "the program ended with an error")


def click_option_text(s, app, name, **kw):
    """Clicks an option on its text, well right of its round button, as a user does; when that
    does not choose it, says so and clicks the button itself to go on with the story."""
    option = app.steady(name=name, **kw)
    x, y, w, h = option["rect"]
    app.click((x + min(w - 5, 120), y + min(h // 2, 8)))
    try:
        chosen = app.find(name=name, checked=True, timeout=10, **kw).get("checked")
    except ScenarioFailure:
        chosen = False
    s.expect(chosen, f"a click on the text of {name} does not choose it")
    if not chosen:
        app.press(name, **kw)


def ipod_files(s, root=None):
    """Every file of the iPod (or of a folder restored from it) and its bytes' digest, the
    peer's own work folder left out."""
    root = root or s.ipod
    out = {}
    for folder, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if d != ".gnupod"]
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, root)] = hashlib.sha256(f.read()).hexdigest()
    return out


def backup_and_restore(s):
    """The whole iPod backed up, lost and restored comes back file for file, without a
    password and with one (the archive then unreadable without it)."""
    s.make_ipod()
    s.ipod_songs()  # the peer's folder is made once, before the iPod is taken down
    whole = ipod_files(s)
    check(len(whole) >= 8, f"the iPod holds {sorted(whole)}")
    for round, password in enumerate(("", "Sésame ouvre-toi 42")):
        store = os.path.join(s.files, f"backups{round}")
        os.makedirs(store)
        wizard = s.start("stowfold", name=f"stowfold-backup{round}")
        wizard.press("Command1")
        wizard.press("BGcmdNext")
        wizard.press("cmdSelectFolder", window="Backup Wizard")
        wizard.pick(store)
        wizard.fill("txtPassword", password)
        wizard.press("S1Next")
        if round == 0:
            click_option_text(s, wizard, "optCompression(3)")
        else:
            # Opened again, the wizard offers the compression the last backup was made with.
            shown = [f"optCompression({i})" for i in range(4)
                     if wizard.find(name=f"optCompression({i})", window="Backup Wizard").get("checked")]
            check(shown == ["optCompression(3)"], f"the backup wizard opened again offers {shown}, "
                  "the last backup chose optCompression(3)")
        wizard.press("Command3", window="Backup Wizard")
        settle(wizard, lambda: wizard.all(name="cmdClose", enabled=True), timeout=180)
        s.shot(f"backup{round}-done")
        wizard.press("cmdClose")
        wizard.wait_exit(30)
        archives = [os.path.join(store, f) for f in os.listdir(store) if f.lower().endswith(".zip")]
        check(len(archives) == 1, f"backup folder holds {os.listdir(store)}")
        # 7-Zip reads the archive with the password given, and without it (or with another)
        # reads none of the songs.
        test = subprocess.run(["7z", "t", f"-p{password}", archives[0]], capture_output=True, text=True)
        check(test.returncode == 0, f"7z t with the password {password!r}: {test.stdout[-500:]}")
        if password:
            wrong = subprocess.run(["7z", "t", "-pwrong", archives[0]], capture_output=True, text=True)
            check(wrong.returncode != 0, "the archive made with a password is read with another one")
        else:
            # The best compression chosen: every deflated entry says it was made at the
            # deflate's maximum level (general purpose bits 1-2), as zip readers show it.
            with zipfile.ZipFile(archives[0]) as z:
                deflated = [i for i in z.infolist() if i.compress_type == zipfile.ZIP_DEFLATED]
                levels = {i.filename: ("maximum", "normal", "fast", "super fast")[[2, 0, 4, 6].index(i.flag_bits & 6)]
                          for i in deflated}
            check(deflated and set(levels.values()) == {"maximum"},
                  f"the backup set to the best compression holds the entries {levels}")

        # The iPod loses everything; the restore brings it all back, as it was.
        for entry in os.listdir(s.ipod):
            path = os.path.join(s.ipod, entry)
            shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)
        wizard = s.start("stowfold", name=f"stowfold-restore{round}")
        wizard.press("Command2")
        wizard.press("cmdBrowseCatalogs")
        wizard.pick(archives[0])
        wizard.press("cmdNext", window="Restore Wizard")
        click_option_text(s, wizard, "optOriginalLocation")
        wizard.press("Command2", window="Restore Wizard")
        wizard.fill("txtPassword", password)
        wizard.press("cmdRestore")
        seen = settle(wizard, lambda: wizard.all(name="cmdClose", enabled=True), timeout=180)
        wizard.press("cmdClose")
        wizard.wait_exit(30)
        now = ipod_files(s)
        lost = sorted(set(whole) - set(now))
        changed = sorted(p for p in set(whole) & set(now) if whole[p] != now[p])
        extra = sorted(set(now) - set(whole))
        check(not lost and not changed and not extra,
              f"after the restore{' with a password' if password else ''}: missing {lost}, changed {changed}, "
              f"new {extra} {seen}")

    # The first backup restored to another folder: the folder gets the iPod's files, the
    # iPod (its files moved aside to tell) none of them, only its standard empty folders,
    # which every restore makes there.
    aside = os.path.join(s.root, "ipod-aside")
    os.makedirs(aside)
    for entry in os.listdir(s.ipod):
        shutil.move(os.path.join(s.ipod, entry), aside)
    elsewhere = os.path.join(s.files, "restored here")
    os.makedirs(elsewhere)
    wizard = s.start("stowfold", name="stowfold-restore-elsewhere")
    wizard.press("Command2")
    wizard.press("cmdBrowseCatalogs")
    wizard.pick(os.path.join(s.files, "backups0", next(f for f in os.listdir(os.path.join(s.files, "backups0"))
                                                        if f.lower().endswith(".zip"))))
    wizard.press("cmdNext", window="Restore Wizard")
    click_option_text(s, wizard, "optAltTree")
    wizard.press("cmdBrowseAltLocation")
    wizard.pick(elsewhere)
    wizard.press("Command2", window="Restore Wizard")
    wizard.press("cmdRestore")
    seen = settle(wizard, lambda: wizard.all(name="cmdClose", enabled=True), timeout=180)
    wizard.press("cmdClose")
    wizard.wait_exit(30)
    there = ipod_files(s, elsewhere)
    check(there == whole, f"restored to {elsewhere}: {sorted(there)}, backed up {sorted(whole)} {seen}")
    check(not ipod_files(s), f"a restore to another folder wrote {sorted(ipod_files(s))} onto the iPod")


def make_cd_image(folder, titles, seconds=2):
    """A BIN/CUE audio disc image with CD-TEXT titles: one tone per track."""
    os.makedirs(folder, exist_ok=True)
    binary = os.path.join(folder, "disc.bin")
    with open(binary, "wb") as out:
        for n, _ in enumerate(titles):
            pcm = subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                  f"sine=frequency={300 + 100 * n}:duration={seconds}", "-ac", "2", "-ar", "44100",
                                  "-f", "s16le", "-"], capture_output=True, check=True).stdout
            out.write(pcm + b"\0" * (-len(pcm) % 2352))
    lines = ['PERFORMER "Scenario Disc Band"', 'TITLE "Scenario Disc"', 'FILE "disc.bin" BINARY']
    for n, title in enumerate(titles):
        frames = n * seconds * 75
        lines += [f"  TRACK {n + 1:02d} AUDIO", f'    TITLE "{title}"', '    PERFORMER "Scenario Disc Band"',
                  f"    INDEX 01 {frames // 4500:02d}:{frames // 75 % 60:02d}:{frames % 75:02d}"]
    cue = os.path.join(folder, "disc.cue")
    with open(cue, "w") as f:
        f.write("\r\n".join(lines) + "\r\n")
    return cue


def paranoia(cue, track, folder):
    """A track of a disc image as cd-paranoia reads it."""
    out = os.path.join(folder, f"paranoia-{track}.wav")
    subprocess.run(["cd-paranoia", "-d", cue, "-w", str(track), out], capture_output=True, check=True, cwd=folder,
                   timeout=120)
    return out


def rip_disc(s, app, before, titles, fmt, quality=None, details=None):
    """Rips the disc in the drive to the iPod in one format (and quality, when given, and the
    album's details typed in the "Change Album details" window); returns the new songs by
    title and the messages seen."""
    app.press("butRipCD")
    app.press("cmdRefreshCD1")
    app.row("grdRipCD", titles[0], timeout=30)
    if details:
        window = "Change Album details"
        app.press("cmdEditRipCD")
        app.window(window)
        for name in ("txtArtist", "txtAlbum", "txtGenre"):
            app.fill(name, details[name], window=window)
        # The year is a list to choose from: typed into it, as into any list, it picks the entry.
        app.click(app.find(name="txtYear", window=window))
        app.key("Escape")
        app.type(details["txtYear"])
        wait_until(lambda: app.find(name="txtYear", window=window)["text"] == details["txtYear"], 10,
                   message=f"the year list to show {details['txtYear']}")
        app.press("cmdOk", window=window)
        app.absent(window=window)
    app.press(f"opCDrecordType({fmt})")
    if quality:
        app.select("cboRipCDoptions", quality)
    app.press("cmdRipCD")
    # The completion message comes after the songs reached the iPod, on a loaded machine seconds
    # after: a click meant for the next step would land on it.
    seen = settle(app, lambda: app.find(name="butIPOD").get("enabled") and
                  set(titles) <= {x["title"] for x in s.ipod_songs()} - before, timeout=240,
                  wanted="Rip CD now complete")
    seen += settle(app, lambda: True)
    return {x["title"]: x for x in s.ipod_songs() if x["title"] not in before}, seen


# Every field of the "Change Album details" window, each other than the disc's CD-TEXT gives.
RIP_DETAILS = {"txtArtist": "Typed Disc Band", "txtAlbum": "Typed Disc Album", "txtGenre": "Blues",
               "txtYear": "1977"}


def rip(s):
    s.make_ipod()
    before = {x["title"] for x in s.ipod_songs()}
    folder = os.path.join(s.root, "cd")
    cue = make_cd_image(folder, ["First Ripped", "Second Ripped"])
    s.env["MELLOWIN_CD_IMAGES"] = cue
    # The rip mode is offered only when a disc writer is listed; an image writer stands in.
    s.env["MELLOWIN_DISC_IMAGES"] = os.path.join(s.root, "writer.iso")
    read = {n: paranoia(cue, n, folder) for n in (1, 2)}
    app = s.mellowin()
    # The disc that was in the drive at the start is listed on asking; ripped to MP3 at a
    # quality other than the list's first.
    ripped, seen = rip_disc(s, app, before, ["First Ripped", "Second Ripped"], 1, quality="Good (128 kbps)",
                            details=RIP_DETAILS)
    s.shot("ripped")
    check(set(ripped) == {"First Ripped", "Second Ripped"}, f"on the iPod after the rip: {set(ripped)} {seen}")
    gpod = {x["title"]: x for x in s.gpod_songs()}
    from value_stories import ffprobe_stream
    for n, (title, song) in enumerate(sorted(ripped.items()), start=1):
        # The album's details as typed over the CD-TEXT's; the track is its number on the
        # disc, on the iPod and in the file's tags, at the bit rate chosen.
        on_ipod = {k: gpod.get(title, {}).get(k) for k in ("artist", "album", "genre", "year", "track_nr")}
        want = {"artist": RIP_DETAILS["txtArtist"], "album": RIP_DETAILS["txtAlbum"],
                "genre": RIP_DETAILS["txtGenre"], "year": int(RIP_DETAILS["txtYear"]), "track_nr": n}
        check(on_ipod == want, f"libgpod reads the ripped '{title}' as {on_ipod}, ripped {want}")
        stream, tags = ffprobe_stream(s.song_file(song))
        in_file = {"codec": stream.get("codec_name"), "bit rate": stream.get("bit_rate"), "title": tags.get("title"),
                   "artist": tags.get("artist"), "album": tags.get("album"), "genre": tags.get("genre"),
                   "date": tags.get("date"), "track": (tags.get("track") or "").split("/")[0]}
        want = {"codec": "mp3", "bit rate": "128000", "title": title, "artist": RIP_DETAILS["txtArtist"],
                "album": RIP_DETAILS["txtAlbum"], "genre": RIP_DETAILS["txtGenre"], "date": RIP_DETAILS["txtYear"],
                "track": str(n)}
        check(in_file == want, f"ffprobe reads the ripped '{title}' as {in_file}, ripped {want}")
        problem = sound_differs(decode(s.song_file(song)), decode(read[n]))
        check(problem is None, f"'{title}' on the iPod is not the sound cd-paranoia reads of track {n}: {problem}")
    s.expect(any("Rip CD now complete" in t for t in seen), f"no completion message: {seen}")
    app.press("butIPOD")
    for title in ripped:
        app.row("grdMusic", title)

    # Another disc (the same sound, other titles), ripped to WAV: sample for sample what
    # cd-paranoia reads, both channels.
    make_cd_image(folder, ["Third Ripped", "Fourth Ripped"])
    before |= set(ripped)
    ripped, seen = rip_disc(s, app, before, ["Third Ripped", "Fourth Ripped"], 2)
    check(set(ripped) == {"Third Ripped", "Fourth Ripped"}, f"on the iPod after the WAV rip: {set(ripped)} {seen}")
    for n, title in ((1, "Third Ripped"), (2, "Fourth Ripped")):
        problem = sound_differs(decode(s.song_file(ripped[title]), both=True), decode(read[n], both=True), exact=True)
        check(problem is None, f"'{title}' on the iPod differs from cd-paranoia's read of track {n}: {problem}")
    check(close_main(app) == 0, "the program ended with an error")


# Every field of the editor's export window, and what ffprobe reads of each in the file.
RECORD_TAGS = {"txtSong": "Recorded Scenario", "txtAlbum": "Evening Takes", "txtArtist": "Scenario Voice",
               "cboGenre": "Blues", "txtYear": "1994", "txtComment": "one take"}
RECORD_SILENCE_MS = 1234
RECORD_FILE_TAGS = {"title": "Recorded Scenario", "album": "Evening Takes", "artist": "Scenario Voice",
                    "genre": "Blues", "date": "1994", "comment": "one take"}


def clock_seconds(text):
    return sum(float(x) * 60 ** i for i, x in enumerate(reversed(text.split(":"))))


def record(s):
    s.make_ipod()
    # A bit rate other than the one the program takes when none is set.
    ini_set(os.path.join(s.ipod, "Mellowin.ini"), "MP3", {"BITRATE": "192"})
    app = s.mellowin()
    app.press("butImport")
    app.press("cmdRecord")
    app.window("Song Editor")
    app.press("CommandStartRecording")
    # Three seconds of sound as the recorder counts them: a recorder on a busy machine may
    # trail the clock.
    wait_until(lambda: clock_seconds(app.find(name="LabelTotalDuration")["text"] or "0") >= 3, 60,
               message="three seconds recorded")
    app.press("CommandStopRecording")
    wait_until(lambda: app.find(name="LabelTotalDuration")["text"] not in ("", "00:00:00.000", "0"), 20,
               message="a recorded duration")
    # The sound is analysed for its waveform, under a progress window, before it can be edited.
    wait_until(lambda: app.find(name="CommandPlay")["enabled"] and not app.all(cls="frmMainRecD"), 60,
               message="the waveform of the recording")
    recorded = app.find(name="LabelTotalDuration")["text"]
    active = subprocess.run(["xdotool", "getactivewindow", "getwindowname"], env=s.desktop.env,
                            capture_output=True, text=True).stdout.strip()
    s.expect(active == "Song Editor", f"after the recording the window in front is {active!r}")
    # Silence of a length typed, inserted where a drag's selection begins.
    wave = app.find(name="Picture1", window="Song Editor")
    x, y, w, h = wave["rect"]
    app.drag((x + w // 8, y + h // 2), (x + w // 4, y + h // 2))
    app.menu_bar("Song Editor", "Tools", "Insert silence")
    app.fill("TextSilenceLength", str(RECORD_SILENCE_MS), window="Silence length")
    app.press("CommandOK", window="Silence length")
    app.absent(window="Silence length")
    wait_until(lambda: app.find(name="LabelTotalDuration")["text"] != recorded, 20,
               message="the silence to lengthen the sound")
    wait_until(lambda: app.find(name="CommandPlay")["enabled"] and not app.all(cls="frmMainRecD"), 60,
               message="the waveform of the lengthened sound")
    grown = app.find(name="LabelTotalDuration")["text"]
    check(abs(clock_seconds(grown) - clock_seconds(recorded) - RECORD_SILENCE_MS / 1000) < 0.002,
          f"the sound lasts {grown} after inserting {RECORD_SILENCE_MS} ms of silence into {recorded}")
    # Select the middle of the sound's waveform by dragging and delete it.
    wave = app.find(name="Picture1", window="Song Editor")
    app.drag((x + w // 4, y + h // 2), (x + w // 2, y + h // 2))
    try:
        wait_until(lambda: app.find(name="LabelSelectionDuration")["text"] not in ("", "00:00:00.000"), 10)
    except ScenarioFailure:
        pass
    selected = app.find(name="LabelSelectionDuration")["text"]
    check(selected not in ("", "00:00:00.000") and selected != grown, f"the drag selected {selected!r}")
    app.menu_bar("Song Editor", "Edit", "Delete selection")
    wait_until(lambda: app.find(name="LabelTotalDuration")["text"] != grown, 20,
               message="the deletion to shorten the sound")
    s.shot("edited-sound")
    left = app.find(name="LabelTotalDuration")["text"]
    check(abs(clock_seconds(grown) - clock_seconds(selected) - clock_seconds(left)) < 0.002,
          f"the sound lasts {left} after deleting {selected} of {grown}")
    app.press("cmdExport", window="Song Editor")
    for name, text in RECORD_TAGS.items():
        if name == "cboGenre":
            app.select(name, text)
        else:
            app.fill(name, text, window="Tag and export")
    # One channel, in place of the two the window first offers (the file tells whether it
    # was taken).
    app.press("OptionMono", window="Tag and export")
    app.press("CommandOK")
    settle(app, lambda: not app.all(window="Tag and export"), timeout=60)
    if app.all(window="Song Editor"):
        app.press("cmdClose", window="Song Editor")
    row = app.row("grdImport", "Recorded Scenario", timeout=30)
    s.shot("import-list")
    # The row names the exported file; ffprobe reads it with the tags given.
    paths = [t for t in row["texts"] if t.lower().endswith((".mp3", ".m4a", ".wav"))]
    check(paths, f"the import list row names no file: {row['texts']}")
    # The program names files by drive: Z: is the machine's root, as for every program here.
    drive, rest = paths[0].split(":", 1)
    path = os.path.join({"Z": "/", "F": s.files, "E": s.ipod}[drive.upper()], *rest.strip("\\").split("\\"))
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration,bit_rate:format_tags:"
                          "stream=codec_name,sample_rate,channels,bit_rate", "-of", "json", path], capture_output=True,
                         text=True)
    check(out.returncode == 0, f"ffprobe cannot read the exported file {paths[0]}: {out.stderr}")
    import json
    probe = json.loads(out.stdout)
    fmt, stream = probe["format"], probe["streams"][0]
    tags = {k.lower(): v for k, v in fmt.get("tags", {}).items()}
    got = {k: tags.get(k) for k in RECORD_FILE_TAGS}
    check(got == RECORD_FILE_TAGS, f"the exported file's tags: {got}, typed {RECORD_FILE_TAGS}")
    if path.lower().endswith(".mp3"):
        check(stream["codec_name"] == "mp3" and stream.get("bit_rate") == "192000",
              f"the MP3 set to 192 kbit/s is {stream['codec_name']} at {stream.get('bit_rate')} bit/s")
    got = {k: stream.get(k) for k in ("sample_rate", "channels")}
    check(got == {"sample_rate": "44100", "channels": 1}, f"the export set to 44100 Hz mono is {got}")
    # What is left of the recording after the deletion, to an MP3 frame (its encoder pads the
    # start and end).
    heard = len(decode(path)) / 44100
    edited = clock_seconds(recorded) + RECORD_SILENCE_MS / 1000 - clock_seconds(selected)
    check(abs(heard - edited) < 0.06, f"the exported sound lasts {heard:.3f}s, the edited recording "
          f"{edited:.3f}s ({recorded} with {RECORD_SILENCE_MS} ms of silence, less {selected})")
    check(close_main(app) == 0, "the program ended with an error")


STORIES = {
    "start_and_close": (start_and_close, False),
    "window_placement": (window_placement, False),
    "two_copies": (two_copies, False),
    "edit_songs": (edit_songs, False),
    "delete_songs": (delete_songs, False),
    "playlists": (playlists, False),
    "cleanup": (cleanup, False),
    "import_songs": (import_songs, False),
    "export_formats": (export_formats, False),
    "export_case_clash": (export_case_clash, False),
    "player": (player, True),
    "stream": (stream, False),
    "stream_web_page": (stream_web_page, False),
    "stream_refuses_outside_files": (stream_refuses_outside_files, False),
    "backup_and_restore": (backup_and_restore, False),
    "sync_itunes": (sync_itunes, False),
    "burn": (burn, False),
    "rip": (rip, False),
    "record": (record, True),
}
STORIES.update(__import__("job_stories").STORIES)
STORIES.update(__import__("backup_stories").STORIES)
STORIES.update(__import__("writer_stories").STORIES)
STORIES.update(__import__("desktop_stories").STORIES)
STORIES.update(__import__("value_stories").STORIES)
STORIES.update(__import__("closing_stories").STORIES)
STORIES.update(__import__("lock_stories").STORIES)

if __name__ == "__main__":
    sys.exit(main(STORIES, sys.argv))
