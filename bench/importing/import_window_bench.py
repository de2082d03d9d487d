#!/usr/bin/env python3
"""The import of many small songs onto the demo iPod, timed through the real program's windows.

Makes --files short songs with ffmpeg (one-second tones, each with a title of its own, kept
in --dir for the next run), builds the demo iPod (scripts/make-demo-ipod, 37 songs) once,
and starts build/bin/mellowin on a fresh copy of it under a private Xvfb with openbox (the
scenario harness). The import is driven as a user does, with the X server's own pointer and
keyboard:

  list     Import, Add folder, the folder's path typed into the picker, "No" to the question
           about subfolders: from that click to every file listed and the window taking input;
  import   the "add to iPod" button: from the click to the import being over (no transfer
           window, the list emptied, Add files enabled again, no message) and the window
           taking input.

The clock starts as the X server has the click's release (sent through the bench's own
connection, not a process started for it: xdotool sleeps after a click). The window is
asked again as soon as it answers "not yet", naming the few controls judged, so that the
probe answers without walking the grids; its answer is awaited with inotify. What is left of
the measuring is one brief answer, about a millisecond. The iPod each side starts from
is a fresh copy, written out to the disk before the clock runs: a copy made a moment before
would otherwise be written out within the first wait of ours for the disk, which the peer
never waits for.

"Taking input" is judged from outside: the event loop answers the probe, no modal window is
open and the main window is enabled. The whole (list + import) stands against the peer a
user would pick, on a fresh copy of the same iPod: one gnupod_addsong call for all the files
(which reads their tags as well), then mktunes. Its gnuPod database is made beforehand by
tunes2pod, outside its time, as a gnuPod user keeps one.

After each run the iPod is read back by tunes2pod: every new title must be there, with its
file. Ours and the peer take turns, the order swapped every round; beside each figure stands
the load average (/proc/loadavg) before and after it.

  bench/importing/import_window_bench.py [--files 200] [--rounds 3] [--cpus 0,1] [--busy K]
                                         [--perf FILE] [--dir DIR] [--programs BUILD]

--cpus pins ours (and what it starts), the X server and the peer to those cores (taskset),
and keeps the bench's own polling on the other cores;
--busy K starts K spinning processes on the other cores for the time of the run; --perf
records the program and what it starts with `perf record -g` during the first round's list and import;
--programs runs mellowin and its tools from another build's bin/ (a build to compare with),
answering through this build's probe, so that both are measured the same way.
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
import xml.etree.ElementTree as ET

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
sys.path.insert(0, os.path.join(SOURCE, "platform", "testing", "scenarios"))
import harness  # noqa: E402
from harness import ScenarioFailure, wait_until  # noqa: E402

BIN = harness.BIN
DEMO_SONGS = 37
# The controls the waits judge: the probe tells only these (and the windows), so asking again
# at once costs the window's thread next to nothing.
JUDGED = ("frmMain", "grdMusic", "grdImport", "cmdAddFile", "frmSearchFolders", "frmImportToIpod",
          "qt_msgbox_label")


class PeerDiedOfItsOwn(ScenarioFailure):
    """The peer's run stopped on a fault of its own that another run does not meet."""


def title_of(i):
    return f"Bench Tone {i:04d}"


def gnupod_songs(ipod):
    """The iPod's songs as gnupod's tunes2pod reads its database: {title: path}."""
    os.makedirs(os.path.join(ipod, "iPod_Control", ".gnupod"), exist_ok=True)
    harness.run(["tunes2pod", "--force", "-m", ipod])
    root = ET.parse(os.path.join(ipod, "iPod_Control", ".gnupod", "GNUtunesDB.xml")).getroot()
    return {f.get("title"): f.get("path") for f in root.iter("file")}


class Bench:
    def __init__(self, args):
        self.args = args
        self.dir = os.path.abspath(args.dir or tempfile.mkdtemp(prefix="import-bench-", dir=harness.BUILD))
        os.makedirs(self.dir, exist_ok=True)
        self.music = os.path.join(self.dir, f"songs-{args.files}")
        self.pristine = os.path.join(self.dir, "pristine")
        self.pin = ["taskset", "-c", args.cpus] if args.cpus else []
        self.spinners = []
        self.peer_retries = 0
        self.asked = 0

    # What both import, made once.
    def make_files(self):
        if os.path.isdir(self.music) and len(os.listdir(self.music)) == self.args.files:
            return
        print(f"making {self.args.files} songs with ffmpeg ...", flush=True)
        part = self.music + ".part"
        shutil.rmtree(part, ignore_errors=True)
        os.makedirs(part)
        for i in range(self.args.files):
            harness.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                         f"sine=frequency={200 + i}:duration=1", "-c:a", "libmp3lame", "-b:a", "128k",
                         "-metadata", f"title={title_of(i)}", "-metadata", "artist=Bench Band",
                         "-metadata", "album=Bench Album", os.path.join(part, f"tone{i:04d}.mp3")])
        shutil.rmtree(self.music, ignore_errors=True)
        os.rename(part, self.music)

    def make_ipod(self):
        if os.path.isdir(os.path.join(self.pristine, "iPod_Control")):
            return
        print("making the demo iPod ...", flush=True)
        shutil.rmtree(self.pristine, ignore_errors=True)
        harness.run([os.path.join(SOURCE, "scripts", "make-demo-ipod"), self.pristine],
                    env=dict(os.environ, MLW_BIN_DIR=BIN))

    def fresh_ipod(self, name):
        ipod = os.path.join(self.dir, name)
        shutil.rmtree(ipod, ignore_errors=True)
        shutil.copytree(self.pristine, ipod, symlinks=True)
        os.sync()
        return ipod

    def judge(self, ipod, who):
        """Every new title on the iPod, with its file; the song count."""
        songs = gnupod_songs(ipod)
        missing = [title_of(i) for i in range(self.args.files) if title_of(i) not in songs]
        no_file = [t for t, p in songs.items()
                   if not os.path.isfile(os.path.join(ipod, *p.strip(":").split(":")))]
        if missing or no_file or len(songs) != DEMO_SONGS + self.args.files:
            raise ScenarioFailure(f"{who}: {len(songs)} songs on the iPod, {len(missing)} titles missing "
                                  f"({missing[:3]}), {len(no_file)} without their file ({no_file[:3]})")
        return len(songs)

    # The peer.
    def peer(self):
        ipod = self.fresh_ipod("peer-ipod")
        gnupod_songs(ipod)  # its own database, as a gnuPod user has one
        files = sorted(os.path.join(self.music, f) for f in os.listdir(self.music))
        t0 = time.monotonic()
        for argv in (["gnupod_addsong", "-m", ipod, *files], ["mktunes", "-m", ipod]):
            r = subprocess.run([*self.pin, *argv], capture_output=True, text=True)
            if r.returncode != 0:
                if harness.mktunes_died_of_its_own(argv, r.stderr):
                    raise PeerDiedOfItsOwn(f"{argv[0]} failed: {r.stderr}")
                raise ScenarioFailure(f"{argv[0]} failed: {r.stderr}")
        took = time.monotonic() - t0
        songs = self.judge(ipod, "gnupod")
        shutil.rmtree(ipod)
        return took, songs

    # Ours.
    def ours(self, desktop, run):
        ipod = self.fresh_ipod("ipod")
        root = os.path.join(self.dir, f"run{run}")
        shutil.rmtree(root, ignore_errors=True)
        for d in ("xdg-run", "tmp"):
            os.makedirs(os.path.join(root, d), mode=0o700)
        env = dict(desktop.env, TMPDIR=os.path.join(root, "tmp"), HOME=root,
                   MELLOWIN_DRIVES=f"E:={ipod}", MELLOWIN_REGISTRY=os.path.join(root, "registry.sqlite"),
                   XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_RUNTIME_DIR=os.path.join(root, "xdg-run"),
                   MELLOWIN_AUDIO="null", MELLOWIN_PROCESS_SCOPE=f"import_window_bench@{os.getpid()}",
                   # An iPod mounted on the machine would be found before the bench's own.
                   MELLOWIN_MOUNTS="/dev/null")
        world = harness.World(root, desktop, env)
        app = harness.App(world, "mellowin", cpus=self.args.cpus)
        try:
            wait_until(lambda: self.taking_input(app, lambda s: s.get("grdMusic", {}).get("rowCount") == DEMO_SONGS),
                       300, step=0.1, message="the song grid to fill")
            app.press("butImport")
            app.press("cmdAddFolder")
            app.pick(self.music, timeout=60)
            no = app.find(cls="QPushButton", text="No", timeout=60)
            perf = self.start_perf(app) if self.args.perf and run == 1 else None
            self.asked = 0
            t0 = self.click(app, no)
            wait_until(lambda: self.taking_input(
                app, lambda s: s.get("grdImport", {}).get("rowCount") == self.args.files
                and s.get("cmdAddFile", {}).get("enabled") and not s.get("frmSearchFolders")),
                600, step=0, message="the files to be listed")
            listed = time.monotonic() - t0
            asked = [self.asked]
            button = app.find(name="cmdTransferToiPod")
            # Before the click the list is full: "not yet" until the import took it.
            self.asked = 0
            t1 = self.click(app, button)
            wait_until(lambda: self.taking_input(
                app, lambda s: s.get("grdImport", {}).get("rowCount") == 0
                and s.get("cmdAddFile", {}).get("enabled") and not s.get("frmImportToIpod")),
                900, step=0, message="the import to end")
            imported = time.monotonic() - t1
            asked.append(self.asked)
            if perf:
                perf.send_signal(signal.SIGINT)
                perf.wait()
            # What the user sees afterwards: the new songs in the song grid.
            app.press("butIPOD")
            rows = app.find(name="grdMusic", timeout=60).get("rowCount")
            if rows != DEMO_SONGS + self.args.files:
                raise ScenarioFailure(f"the song grid holds {rows} rows after the import")
        finally:
            app.stop()
        songs = self.judge(ipod, "ours")
        shutil.rmtree(root, ignore_errors=True)
        shutil.rmtree(ipod, ignore_errors=True)
        return listed, imported, songs, asked

    def start_perf(self, app):
        out = self.args.perf
        print(f"perf record into {out} ...", flush=True)
        p = subprocess.Popen(["perf", "record", "--call-graph", "dwarf,16384", "-F", "500", "-o", out, "--pid", str(app.pid)],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        return p

    @staticmethod
    def click(app, control):
        """Clicks the control; the time the X server had the release the button acts on."""
        return app.sc.desktop.timed().click(*control.centre)

    def taking_input(self, app, shows):
        """The window takes input: its event loop answers, no modal window is open, the main
        window is enabled, and the controls show what was asked. A message fails the run."""
        self.asked += 1
        try:
            state = app.state(timeout=600, names=JUDGED)
        except ScenarioFailure:
            if not app.alive():
                raise
            return False
        seen = {}
        for window in state["windows"]:
            if window[0].get("modal"):
                return False
            for c in window:
                if c.get("name") == "qt_msgbox_label":
                    raise ScenarioFailure(f"a message: {c.get('text')}")
                if c.get("name"):
                    seen.setdefault(c["name"], c)
                if c.get("cls"):
                    seen.setdefault(c["cls"], c)
        main = seen.get("frmMain")
        return bool(main and main.get("enabled") and shows(seen))

    def run(self):
        harness.observe_from_others(self.args.cpus)
        self.make_files()
        self.make_ipod()
        self.spinners += harness.spin_others(self.args.cpus, self.args.busy)
        desktop = harness.Desktop(self.dir)
        harness.pin(desktop.xvfb.pid, self.args.cpus)
        rows = []
        try:
            for rnd in range(self.args.rounds):
                def mine():
                    before = harness.load()
                    listed, imported, songs, asked = self.ours(desktop, rnd + 1)
                    return dict(listed=listed, imported=imported, songs=songs, asked=asked,
                                load=(before, harness.load()))

                def theirs():
                    # mktunes now and then stops on a song's sound check it made up itself,
                    # the same iPod taken whole the next time: such a run times nothing and
                    # is made again.
                    for _ in range(3):
                        before = harness.load()
                        try:
                            took, songs = self.peer()
                        except PeerDiedOfItsOwn:
                            self.peer_retries += 1
                            continue
                        return dict(took=took, songs=songs, load=(before, harness.load()))
                    raise ScenarioFailure("mktunes failed three times")
                if rnd % 2 == 0:
                    a = mine()
                    b = theirs()
                else:
                    b = theirs()
                    a = mine()
                rows.append((a, b))
                whole = a["listed"] + a["imported"]
                print(f"round {rnd + 1}: ours {whole:.3f} s (listed {a['listed']:.3f} s, imported "
                      f"{a['imported']:.3f} s; asked {a['asked'][0]}+{a['asked'][1]} times; {a['songs']} songs; load {a['load'][0]:.1f}-{a['load'][1]:.1f})"
                      f"   gnupod_addsong + mktunes {b['took']:.3f} s ({b['songs']} songs; "
                      f"load {b['load'][0]:.1f}-{b['load'][1]:.1f})   ratio {whole / b['took']:.3f}", flush=True)
        finally:
            desktop.close()
            for s in self.spinners:
                s.kill()
                s.wait()

        def spread(values):
            v = sorted(values)
            return f"min {v[0]:.3f}  median {statistics.median(v):.3f}  max {v[-1]:.3f}"
        print(f"\n{self.args.files} songs onto the demo iPod ({DEMO_SONGS} songs), {len(rows)} rounds, "
              f"cpus {self.args.cpus or 'any'}, {self.args.busy} busy")
        print(f"  ours, listed:          {spread(a['listed'] for a, _ in rows)} s")
        print(f"  ours, imported:        {spread(a['imported'] for a, _ in rows)} s")
        print(f"  ours, whole:           {spread(a['listed'] + a['imported'] for a, _ in rows)} s")
        print(f"  gnupod_addsong+mktunes {spread(b['took'] for _, b in rows)} s")
        print(f"  ratio of the pairs:    {spread((a['listed'] + a['imported']) / b['took'] for a, b in rows)}"
              f"  (goal <= 1.0)")
        print(f"  import alone / peer:   {spread(a['imported'] / b['took'] for a, b in rows)}")
        if self.peer_retries:
            print(f"  peer runs made again after mktunes stopped: {self.peer_retries}")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--files", type=int, default=200)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--cpus", help="cores for ours, the X server and the peer (taskset list)")
    p.add_argument("--busy", type=int, default=0, help="spinning processes on the other cores")
    p.add_argument("--perf", help="perf record of the first round's list and import into this file")
    p.add_argument("--dir", help="where the songs and the iPod are made and kept")
    p.add_argument("--programs", help="a build folder whose bin/ holds the programs to time")
    args = p.parse_args()
    if args.programs:
        harness.BIN = os.path.join(os.path.abspath(args.programs), "bin")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    Bench(args).run()


if __name__ == "__main__":
    main()
