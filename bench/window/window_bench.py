#!/usr/bin/env python3
"""The waits a user sees on a big iPod, timed through the real program's windows.

Builds the big iPod with the project's generator (ipod_tools_bench --keep), starts
build/bin/mellowin on it under a private Xvfb with openbox (the scenario harness), and drives
its window with the X server's own pointer and keyboard:

  start    from starting the program to its window on the screen (mapped and exposed)
           showing the filled song grid and taking input (the probe answers from the
           program's event loop, no other window is open); the first look waits on the
           program's probe folder being made (inotify), not on a step of the bench's own;
           until the window shows, the program is asked again every 5 ms (asked at once,
           its answers would take the cores its read runs on), then at once;
           beside it a bare Qt window of the same kind (bench/window/empty_window) started
           on the same desktop, what no program of this kind avoids;
  rating   every song selected, Set > Rating answered with a number: from the Return that
           closes the question to the window taking input again with the new rating shown;
  edit     the first song's rating or comment set through the grid's menu right after the grid
           fills, then the other one: from the Return to the window taking input again with the
           row showing it (the first edit of a start against a later one);
  delete   the first songs of the grid selected (Shift+Page Down), the Delete key and its
           questions answered: from the last answer to the window taking input again with
           the rows gone;
  stream-add   every song selected, "Add to Stream list" clicked in the grid's menu: from the
           click to the window taking input again with music.txt written (its songs said
           beside it);
  stream-start the start as `start` times it, with a stream list of every song saved on the
           iPod by an earlier run (music.txt naming each song's file): beside `start`, what
           the saved list costs the start;
  close    from the Alt+F4 that closes the main window, with nothing to write, to the
           program's process having ended.

The program runs events while it writes, so the window may take input while its write is
still going on: each rating and delete also says when the write was over (no writer tool
running, no window but the main one) and when toipod was seen running, beside the disk's floor
measured after it (window_peer floor: the database rewritten whole as it is, waited onto the
disk, renamed into place and hashed, with no parse; once through the file cache and once past
it, the lower taken).

"Taking input" is judged from outside the program: its event loop answers the probe, no
modal window (a question, a progress window) is open, the main window is enabled, and the
grid shows the change. The window is asked again as soon as it answers "not yet", naming the
few controls judged (the grid's rows only where the rating is looked for), and the answer is
awaited with inotify; the clock starts as the X server has the key or click (sent through the
bench's own connection, not a process started for it): a figure is the program's time to
within one brief answer. Each measure of ours is followed by libgpod doing the same change to
the same database (bench/window/window_peer: parse, change, write) in a process of its own,
in turns, round after round, every round from the same iPod. Beside each figure stands the
load average (/proc/loadavg) before and after it.

  bench/window/window_bench.py [--songs N] [--unsigned] [--tagged] [--rounds R]
                               [--measures start,rating,edit,delete,stream-add,stream-start,close]
                               [--delete N] [--cpus 0,1] [--busy K] [--dir DIR] [--programs BUILD]
                               [--first-start] [--without-libgpod]

Every round starts with the settings store one untimed start before the rounds left behind,
as a user who ran the program before has it; --first-start times a new user's first start
instead (the store made in the start, its first writes waited onto the disk).

--without-libgpod leaves libgpod's own write out of the rating, edit and delete rounds (at 80,000
songs it takes most of a round); the disk's floor is still measured beside each.
--cpus pins ours, the X server and the peer to those cores (taskset), and keeps the bench's
own polling on the other cores; --busy K starts K spinning processes on the other cores for
the time of the run. --dir keeps the generated
iPod there for the next run (it is built again when its song count differs). --programs runs
mellowin and its tools from another build's bin/ (a build to compare with), answering through
this build's probe, so that both are measured the same way.
Never part of the test run.
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
sys.path.insert(0, os.path.join(SOURCE, "platform", "testing", "scenarios"))
import harness  # noqa: E402
from harness import ScenarioFailure, wait_until  # noqa: E402

BIN = harness.BIN
# The bare window is the yardstick, not a program compared: it comes from this build even
# when --programs times another build's programs.
YARDSTICK = os.path.join(BIN, "empty_window")
# The controls the waits judge: the probe tells only these (and the windows).
JUDGED = ("frmMain", "grdMusic", "qt_msgbox_label")
MEASURES = ("start", "rating", "edit", "delete", "stream-add", "stream-start", "close")
# Until a started program's main window is on the screen it is asked this often, not again at
# once: its event loop answers every ask on the very cores its read runs on (hundreds of
# answers in a big start, a tenth of a second and more taken from the read), and libgpod's
# parse beside it is never asked. Once the window shows, it is asked again at once.
BEFORE_SHOWN_STEP = 0.005


def descendants(pid):
    """The processes a program started, and theirs, by their executables' names."""
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        try:
            tasks = os.listdir(f"/proc/{parent}/task")
        except OSError:
            continue
        for task in tasks:
            try:
                with open(f"/proc/{parent}/task/{task}/children") as f:
                    kids = [int(k) for k in f.read().split()]
            except OSError:
                continue
            for kid in kids:
                try:
                    found.append(os.path.basename(os.readlink(f"/proc/{kid}/exe")))
                except OSError:
                    pass
                todo.append(kid)
    return found


def seconds(t, measure):
    """A start at a small iPod is over in tens of milliseconds, and its ratio to libgpod's
    parse turns on a few of them: starts are given to the millisecond, the longer work in
    seconds."""
    return f"{t * 1000:7.0f} ms" if measure in ("start", "stream-start", "close") else f"{t:7.2f} s"


class Bench:
    def __init__(self, args):
        self.args = args
        self.dir = os.path.abspath(args.dir or tempfile.mkdtemp(prefix="window-bench-", dir=harness.BUILD))
        self.ipod = os.path.join(self.dir, "ipod")
        self.tmp = os.path.join(self.dir, "tmp")
        self.pristine = os.path.join(self.dir, "pristine")
        self.pin = ["taskset", "-c", args.cpus] if args.cpus else []
        self.spinners = []

    # The iPod, built once and put back before every run.
    def build_ipod(self):
        stamp = os.path.join(self.dir, "songs")
        want = (f"{self.args.songs} {'unsigned' if self.args.unsigned else 'signed'}"
                f"{' tagged' if self.args.tagged else ''}")
        if os.path.exists(stamp) and open(stamp).read() == want:
            return
        for d in (self.ipod, self.tmp, self.pristine):
            shutil.rmtree(d, ignore_errors=True)
        print(f"building an iPod of {self.args.songs} songs in {self.dir} ...", flush=True)
        subprocess.run([os.path.join(BIN, "ipod_tools_bench"), "--songs", str(self.args.songs),
                        *([] if self.args.unsigned else ["--signed"]), *(["--tagged"] if self.args.tagged else []),
                        "--keep", self.dir], check=True)
        os.makedirs(self.pristine)
        # Hard links: the song files are never written, and a delete removes links, not the
        # kept ones.
        subprocess.run(["cp", "-al", self.ipod, os.path.join(self.pristine, "ipod")], check=True)
        # The database files are rewritten in place by some writers: those are copied.
        for sub in ("iPod_Control/iTunes",):
            shutil.rmtree(os.path.join(self.pristine, "ipod", sub))
            shutil.copytree(os.path.join(self.ipod, sub), os.path.join(self.pristine, "ipod", sub))
        shutil.copytree(self.tmp, os.path.join(self.pristine, "tmp"), symlinks=True)
        with open(stamp, "w") as f:
            f.write(want)

    def restore(self):
        for d in (self.ipod, self.tmp):
            shutil.rmtree(d, ignore_errors=True)
        subprocess.run(["cp", "-al", os.path.join(self.pristine, "ipod"), self.ipod], check=True)
        shutil.rmtree(os.path.join(self.ipod, "iPod_Control/iTunes"))
        shutil.copytree(os.path.join(self.pristine, "ipod/iPod_Control/iTunes"),
                        os.path.join(self.ipod, "iPod_Control/iTunes"))
        shutil.copytree(os.path.join(self.pristine, "tmp"), self.tmp, symlinks=True)

    def write_stream_list(self):
        """music.txt as a run that added every song to the stream list leaves it: the rec.mp3
        line, then each song file of the iPod by its drive path, in the folders' order."""
        music = os.path.join(self.ipod, "iPod_Control", "Music")
        lines = ["E:\\rec.mp3"]
        for folder in sorted(os.listdir(music)):
            for name in sorted(os.listdir(os.path.join(music, folder))):
                lines.append(f"E:\\iPod_Control\\Music\\{folder}\\{name}")
        with open(os.path.join(self.ipod, "music.txt"), "w", newline="") as f:
            f.write("".join(line + "\r\n" for line in lines))
        return len(lines) - 1

    def stream_add(self, app):
        """Every song selected, "Add to Stream list" clicked: from the click on the menu entry
        to the window taking input again with the stream list filled."""
        app.framed()
        grid = app.find(name="grdMusic", timeout=60)
        app.click(grid["rows"][0])
        app.key("ctrl+a")
        wait_until(lambda: all(r["selected"] for r in app.find(name="grdMusic")["rows"] if "rect" in r), 120,
                   message="the rows to show selected")
        app.click(app.find(name="grdMusic")["rows"][0], button=3)

        def entry():
            for c in app.controls():
                if c.get("cls") == "QMenu":
                    for a in c.get("actions", []):
                        if a["text"].replace("&", "") == "Add to Stream list" and a["enabled"]:
                            return a
            return None

        action = wait_until(entry, 60, step=0.05, message="the menu entry")
        t0 = app.sc.desktop.timed().click(*harness.point(action))
        # The list is hidden outside Stream mode, so the probe does not show it: the add's last
        # step, music.txt written, says it is over once the window takes input again.
        listed = os.path.join(self.ipod, "music.txt")
        wait_until(lambda: os.path.exists(listed) and self.taking_input(app, lambda g: True), 900, step=0,
                   message="the stream list to fill")
        took = time.monotonic() - t0
        with open(listed, newline="") as f:
            lines = f.read().count("\r\n") - 1
        return took, lines

    def close(self, app):
        """Alt+F4 to the main window, nothing to write: from the key to the process's end."""
        app.framed()
        app.activate(app.find(name="frmMain")["title"])
        timed = app.sc.desktop.timed()
        alt = timed.x.XKeysymToKeycode(timed.dpy, timed.x.XStringToKeysym(b"Alt_L"))
        timed.xtst.XTestFakeKeyEvent(timed.dpy, alt, True, 0)
        timed.x.XSync(timed.dpy, 0)
        try:
            t0 = timed.key("F4")
        finally:
            timed.xtst.XTestFakeKeyEvent(timed.dpy, alt, False, 0)
            timed.x.XSync(timed.dpy, 0)
        code = app.proc.wait()
        took = time.monotonic() - t0
        if code != 0:
            raise ScenarioFailure(f"the program ended with {code}")
        return took

    # The peer.
    def peer(self, *args):
        """Seconds and peak memory (MiB) of libgpod doing it, in a process of its own."""
        self.restore()
        t0 = time.monotonic()
        p = subprocess.Popen([*self.pin, os.path.join(BIN, "window_peer"), *map(str, args), self.ipod])
        _, status, usage = os.wait4(p.pid, 0)
        took = time.monotonic() - t0
        if status != 0:
            raise ScenarioFailure(f"window_peer {args} failed ({status})")
        return took, usage.ru_maxrss / 1024

    # Ours.
    def start(self, desktop, run, stream_list=False):
        self.restore()
        if stream_list:
            self.write_stream_list()
        root = os.path.join(self.dir, f"run{run}")
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(os.path.join(root, "xdg-run"), mode=0o700)
        # The user's settings store as the start before this one left it (made by one start
        # before the rounds), unless every round is to be a first start of a new user.
        if run > 0 and not self.args.first_start:
            for suffix in ("", "-wal"):
                kept = os.path.join(self.dir, "settings", "registry.sqlite" + suffix)
                if os.path.exists(kept):
                    shutil.copy(kept, os.path.join(root, "registry.sqlite" + suffix))
        env = dict(desktop.env, TMPDIR=self.tmp, HOME=self.tmp, MELLOWIN_DRIVES=f"E:={self.ipod}",
                   MELLOWIN_REGISTRY=os.path.join(root, "registry.sqlite"),
                   XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_RUNTIME_DIR=os.path.join(root, "xdg-run"),
                   MELLOWIN_AUDIO="null", MELLOWIN_PROCESS_SCOPE=f"window_bench@{os.getpid()}",
                   # An iPod mounted on the machine would be found before the bench's own.
                   MELLOWIN_MOUNTS="/dev/null")
        world = harness.World(root, desktop, env)
        t0 = time.monotonic()
        app = harness.App(world, "mellowin", cpus=self.args.cpus)
        songs = self.args.songs
        self.wait_started(app, lambda g: g.get("rowCount") == songs, "the grid to fill")
        took = time.monotonic() - t0
        with open(f"/proc/{app.pid}/status") as f:
            peak = next(int(line.split()[1]) for line in f if line.startswith("VmHWM")) / 1024
        return app, took, peak

    def bare_window(self, desktop, run):
        """Seconds from starting a bare Qt window of the main window's kind (bench/window/
        empty_window: an empty tree view in a window of the same size) to it taking input, on
        the same desktop: what any program of this kind pays before reading a song."""
        root = os.path.join(self.dir, f"bare{run}")
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(os.path.join(root, "xdg-run"), mode=0o700)
        env = dict(desktop.env, HOME=self.tmp, XDG_CONFIG_HOME=os.path.join(root, "config"),
                   XDG_RUNTIME_DIR=os.path.join(root, "xdg-run"))
        world = harness.World(root, desktop, env)
        t0 = time.monotonic()
        app = harness.App(world, YARDSTICK, cpus=self.args.cpus, name="empty_window")
        try:
            self.wait_started(app, lambda g: True, "the bare window")
            return time.monotonic() - t0
        finally:
            app.stop()

    def wait_started(self, app, grid_shows, message):
        """Waits for a started program's main window to be on the screen taking input with
        its grid as asked; asked every BEFORE_SHOWN_STEP until the window shows."""
        seen = {}

        def started():
            if self.taking_input(app, grid_shows, shown=True, seen=seen):
                return True
            if not seen.get("shown"):
                time.sleep(BEFORE_SHOWN_STEP)
            return False

        wait_until(started, 600, step=0, message=message)

    @staticmethod
    def taking_input(app, grid_shows, rows=False, windows=None, shown=False, seen=None):
        """The window takes input: its event loop answers, no modal window is open, the main
        window is enabled, and the grid shows what was asked (with its rows when `rows`).
        With `windows`, only that many windows may be open; with `shown`, the main window
        must be on the screen (mapped and exposed), as a start's first sight of it is; `seen`,
        a dict, is told "shown" once it is."""
        try:
            state = app.state(timeout=600, names=JUDGED, rows=("grdMusic",) if rows else ())
        except ScenarioFailure:
            if not app.alive():
                raise
            return False
        main = grid = None
        for window in state["windows"]:
            top = window[0]
            if top.get("modal"):
                return False
            for c in window:
                if c.get("name") == "frmMain":
                    main = c
                    if shown and not top.get("exposed"):
                        return False
                    if seen is not None:
                        seen["shown"] = True
                if c.get("name") == "grdMusic":
                    grid = c
        if messages := [c.get("text") for w in state["windows"] for c in w if c.get("name") == "qt_msgbox_label"]:
            raise ScenarioFailure(f"a message: {messages}")
        if windows is not None and len(state["windows"]) != windows:
            return False
        return bool(main and main.get("enabled") and grid and grid_shows(grid))

    def done(self, app, t0):
        """Seconds from t0 until the work behind the window is over too: the program runs no
        writer (toipod) any more and shows no window but its main one."""
        writer = []

        def over():
            if "toipod" in descendants(app.pid):
                writer.append(time.monotonic() - t0)
                return False
            return self.taking_input(app, lambda g: True, windows=1)

        wait_until(over, 900, step=0, message="the write to end")
        self.writer = (writer[0], writer[-1]) if writer else None
        return time.monotonic() - t0

    def rating(self, app, stars):
        app.framed()
        grid = app.find(name="grdMusic", timeout=60)
        column = next(i for i, h in enumerate(grid["headers"]) if h["text"] == "Rating")
        app.click(grid["rows"][0])
        app.key("ctrl+a")
        wait_until(lambda: all(r["selected"] for r in app.find(name="grdMusic")["rows"] if "rect" in r), 120,
                   message="the rows to show selected")
        app.context_menu(app.find(name="grdMusic")["rows"][0], "Set", "Rating")
        asked = "Multiple change of rating"
        app.click(app.find(cls="QLineEdit", window=asked, timeout=60))
        app.type(str(stars))
        wait_until(lambda: app.find(cls="QLineEdit", window=asked).get("text") == str(stars), 20,
                   message="the number to arrive")
        t0 = app.sc.desktop.timed().key("Return")

        def shows(g):
            seen = [r for r in g.get("rows", []) if "rect" in r]
            return seen and all(r["texts"][column].strip() == str(stars) for r in seen)

        wait_until(lambda: self.taking_input(app, shows, rows=True), 900, step=0,
                   message="the rating to show")
        return time.monotonic() - t0, self.done(app, t0)

    def edit(self, app, field, value):
        """One song's field set through the grid's menu (Set > Rating or Set > Comment), as a
        user does right after the grid fills: the row clicked, then clicked with the right
        button on the same place. Gives the seconds from that right click to the menu showing,
        from the Return that closes the question to the window taking input again with the row
        showing the new value, and until the write is over."""
        # The window manager may still be framing the window the grid filled in: its rows are
        # looked up once the program knows the frame.
        app.framed()
        grid = app.find(name="grdMusic", timeout=60)
        header = {"Rating": "Rating", "Comment": "Comments"}[field]
        column = next(i for i, h in enumerate(grid["headers"]) if h["text"] == header)
        row = next(r for r in grid["rows"] if "rect" in r)
        app.click(row)
        t0 = app.sc.desktop.timed().click(*harness.point(row), button=3)

        def menu():
            return any(a["text"].replace("&", "") == "Set" and a["enabled"]
                       for c in app.controls() if c.get("cls") == "QMenu" for a in c.get("actions", []))

        try:
            wait_until(menu, 60, step=0, message="the grid's menu")
        except ScenarioFailure:
            self.shot(app, "no-menu")
            raise
        shown = time.monotonic() - t0
        app.choose("Set", field)
        modal = wait_until(lambda: app.state().get("modal"), 60, step=0.05, message="the question")
        box = app.find(cls="QLineEdit", window=modal, timeout=60)
        app.click(box)
        app.key("ctrl+a")
        app.type(value)
        wait_until(lambda: app.find(cls="QLineEdit", window=modal).get("text") == value, 20,
                   message="the value to arrive")
        t0 = app.sc.desktop.timed().key("Return")

        def shows(g):
            seen = [r for r in g.get("rows", []) if "rect" in r]
            return seen and seen[0]["texts"][column].strip() == value

        wait_until(lambda: self.taking_input(app, shows, rows=True), 900, step=0,
                   message=f"the {field.lower()} to show")
        took = time.monotonic() - t0
        return shown, took, self.done(app, t0), self.writer_span()

    def shot(self, app, what):
        path = app.sc.desktop.screenshot(os.path.join(self.dir, f"{what}.png"))
        print(f"screen at the failure: {path}", flush=True)

    def delete(self, app, count):
        app.framed()
        grid = app.find(name="grdMusic", timeout=60)
        shown = [r for r in grid["rows"] if "rect" in r]
        page = max(1, len(shown) - 2)
        app.click(shown[0])
        # Page Down moves the current row by a page at most: more presses than rows, each
        # short of its page, select close to `count`; the grid's count afterwards says how
        # many went.
        app.xdo("key", "--clearmodifiers", "--repeat", max(1, (count - 1) // page), "--delay", 15, "shift+Next")
        time.sleep(1)
        before = grid["rowCount"]
        app.key("Delete")

        def messages():
            return [c.get("text") for w in app.state(timeout=600, names=("qt_msgbox_label",))["windows"]
                    for c in w if c.get("name") == "qt_msgbox_label"]

        t0 = None
        end = time.monotonic() + 120
        while True:
            texts = messages()
            if texts:
                button = app.find(cls="QPushButton", text="Yes", timeout=10) if any(
                    "delete" in t.lower() for t in texts) else app.find(cls="QPushButton", text="OK")
                t0 = app.sc.desktop.timed().click(*button.centre)
                # The question answered goes; another may follow it.
                wait_until(lambda: messages() != texts, 120, step=0, message="the question to go")
                continue
            if t0 is not None:
                break
            if time.monotonic() > end:
                raise ScenarioFailure("no question about the delete")
            time.sleep(0.1)
        wait_until(lambda: self.taking_input(app, lambda g: g.get("rowCount", before) < before), 900, step=0,
                   message="the rows to go")
        took = time.monotonic() - t0
        return took, self.done(app, t0), before - app.find(name="grdMusic")["rowCount"]

    def run(self):
        harness.observe_from_others(self.args.cpus)
        self.build_ipod()
        self.spinners += harness.spin_others(self.args.cpus, self.args.busy)
        desktop = harness.Desktop(self.dir)
        harness.pin(desktop.xvfb.pid, self.args.cpus)
        results = {}
        bares = []
        try:
            if not self.args.first_start:
                # One start, not timed, leaves the settings store a user who started the
                # program before has.
                app, _, _ = self.start(desktop, 0)
                app.stop()
                shutil.rmtree(os.path.join(self.dir, "settings"), ignore_errors=True)
                shutil.copytree(os.path.join(self.dir, "run0"), os.path.join(self.dir, "settings"),
                                ignore=shutil.ignore_patterns("xdg-run", "*-shm", "probe", "*.log"))
            run = 0
            for rnd in range(self.args.rounds):
                for measure in self.args.measures:
                    run += 1
                    before = harness.load()
                    listed = self.write_stream_list() if measure == "stream-start" else None
                    app, started, peak = self.start(desktop, run, stream_list=measure == "stream-start")
                    extra = ""
                    try:
                        if measure in ("start", "stream-start"):
                            ours = started
                            if measure == "stream-start":
                                extra = f"  ({listed} songs in music.txt)"
                        elif measure == "stream-add":
                            ours, lines = self.stream_add(app)
                            extra = f"  (music.txt {lines} songs)"
                        elif measure == "close":
                            ours = self.close(app)
                        elif measure == "rating":
                            ours, over = self.rating(app, 4 if rnd % 2 == 0 else 3)
                            extra = f"  (write over at {over:.2f} s{self.writer_span()})"
                            theirs, theirs_mem = None, None
                        elif measure == "edit":
                            # The first edit after the grid fills, then a second one: a rating
                            # and a comment in turns, round by round.
                            fields = [("Rating", str(1 + run % 5)), ("Comment", f"edited {run}")]
                            if rnd % 2:
                                fields.reverse()
                            menu, ours, over, span = self.edit(app, *fields[0])
                            later_menu, later, later_over, _ = self.edit(app, *fields[1])
                            extra = (f"  ({fields[0][0].lower()}; menu after {menu:.2f} s; write over at {over:.2f} s"
                                     f"{span}; then a {fields[1][0].lower()}: menu after {later_menu:.2f} s,"
                                     f" input {later:.2f} s, over at {later_over:.2f} s)")
                            theirs, theirs_mem = None, None
                        else:
                            ours, over, gone = self.delete(app, self.args.delete)
                            extra = f"  ({gone} songs; write over at {over:.2f} s{self.writer_span()})"
                            theirs = None
                    finally:
                        app.stop()
                    after = harness.load()
                    floor = None
                    if measure in ("stream-add", "stream-start", "close"):
                        # Ours alone: libgpod has no such list or close to stand beside it.
                        results.setdefault(measure, []).append((ours,))
                        print(f"round {rnd + 1} {measure:12} ours {seconds(ours, measure)}"
                              f" (load {before:.1f}-{after:.1f}){extra}", flush=True)
                        continue
                    # Left out (--without-libgpod), libgpod's figures stand empty.
                    theirs, theirs_mem = None, 0.0
                    if measure in ("rating", "edit") and self.args.without_libgpod:
                        peer_load = harness.load()
                    elif measure in ("rating", "edit"):
                        peer_load = harness.load()
                        theirs, theirs_mem = self.peer("rate", 4)
                    elif measure == "delete" and self.args.without_libgpod:
                        peer_load = harness.load()
                    elif measure == "delete":
                        peer_load = harness.load()
                        theirs, theirs_mem = self.peer("delete", gone)
                    else:
                        # Only once ours has ended: the peer's iPod is put back in the folders
                        # ours works in, and neither the peer nor the bare window shares the
                        # cores with what ours still does after its grid filled.
                        peer_load = harness.load()
                        theirs, theirs_mem = self.peer("parse")
                        bare_load = harness.load()
                        bare = self.bare_window(desktop, run)
                        bares.append(bare)
                        extra = (f"  peak {peak:.0f} MiB   a bare Qt window {bare * 1000:.0f} ms"
                                 f" (load {bare_load:.1f}-{harness.load():.1f})")
                    peer_after = harness.load()
                    floor_text = ""
                    if measure != "start":
                        # The disk's floor beside it: the database rewritten whole as it is,
                        # through the file cache and past it; the lower is the floor.
                        floor_load = harness.load()
                        cached, _ = self.peer("floor")
                        straight, _ = self.peer("floor-straight")
                        floor = min(cached, straight)
                        floor_text = (f"   floor {floor:5.2f} s (cached {cached:.2f}, straight {straight:.2f};"
                                      f" load {floor_load:.1f}-{harness.load():.1f}),"
                                      f" write over {over / floor:.2f} x floor")
                    results.setdefault(measure, []).append((ours, theirs, peak if measure == "start" else None,
                                                            theirs_mem, over if measure != "start" else None, floor))
                    peer_text = (f"   libgpod {seconds(theirs, measure)}, {theirs_mem:.0f} MiB"
                                 f" (load {peer_load:.1f}-{peer_after:.1f})" if theirs is not None else "")
                    print(f"round {rnd + 1} {measure:7} ours {seconds(ours, measure)} (load {before:.1f}-{after:.1f})"
                          f"{extra}{peer_text}{floor_text}", flush=True)
        finally:
            desktop.close()
            for s in self.spinners:
                s.kill()
                s.wait()
        print()
        for measure, rows in results.items():
            ours = statistics.median(r[0] for r in rows)
            if len(rows[0]) == 1:
                every = " ".join(seconds(r[0], measure).strip() for r in rows)
                print(f"{measure:12} median ours {seconds(ours, measure)}  min {seconds(min(r[0] for r in rows), measure)}"
                      f"  max {seconds(max(r[0] for r in rows), measure)}  ({len(rows)}: {every})")
                continue
            theirs = statistics.median(r[1] for r in rows) if rows[0][1] is not None else None
            line = f"{measure:7} median ours {seconds(ours, measure)}"
            if theirs is not None:
                line += f"  libgpod {seconds(theirs, measure)}  ours/libgpod {ours / theirs:5.2f}"
            if measure != "start":
                over = statistics.median(r[4] for r in rows)
                line += f"  write over {over:.2f} s"
                if theirs is not None:
                    line += f", {over / theirs:.2f} x libgpod"
                line += f"  floor {statistics.median(r[5] for r in rows):.2f} s"
                ratios = [r[4] / r[5] for r in rows]
                line += (f"; write over / floor, round by round, min / median / max {min(ratios):.2f} /"
                         f" {statistics.median(ratios):.2f} / {max(ratios):.2f}")
            else:
                line += (f"  memory ours {statistics.median(r[2] for r in rows):.0f} MiB"
                         f" / libgpod {statistics.median(r[3] for r in rows):.0f} MiB")
                bare = statistics.median(bares)
                line += (f"; a bare Qt window {bare * 1000:.0f} ms, ours less it {(ours - bare) * 1000:.0f} ms ="
                         f" {(ours - bare) / theirs:.2f} x libgpod")
            print(line)

    def writer_span(self):
        """When toipod was seen running, from the click."""
        return f", toipod seen {self.writer[0]:.2f}-{self.writer[1]:.2f} s" if self.writer else ", no toipod seen"


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--songs", type=int, default=80000)
    p.add_argument("--unsigned", action="store_true", help="a database without a signature")
    p.add_argument("--tagged", action="store_true",
                   help="song files with a tag naming the song, as the database does (empty files without)")
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--measures", default="start,rating,delete")
    p.add_argument("--delete", type=int, default=10000, help="songs a delete selects")
    p.add_argument("--cpus", help="cores for ours, the X server and the peer (taskset list)")
    p.add_argument("--busy", type=int, default=0, help="spinning processes on the other cores")
    p.add_argument("--dir", help="where the iPod is built and kept")
    p.add_argument("--programs", help="a build folder whose bin/ holds the programs to time")
    p.add_argument("--first-start", action="store_true",
                   help="every round a user's first start: no settings store before it")
    p.add_argument("--without-libgpod", action="store_true",
                   help="rating, edit and delete without libgpod's own write beside them (the floor stays)")
    args = p.parse_args()
    if args.programs:
        harness.BIN = os.path.join(os.path.abspath(args.programs), "bin")
    args.measures = [m for m in args.measures.split(",") if m]
    for m in args.measures:
        if m not in MEASURES:
            p.error(f"no measure '{m}'")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    Bench(args).run()


if __name__ == "__main__":
    main()
