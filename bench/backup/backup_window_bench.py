#!/usr/bin/env python3
"""The backup wizard's wait, timed through the real program's windows, beside `zip -r -0`.

Builds an iPod folder of many small songs as an iPod holds them (MP3 files under the iPod's own
four-letter names in its music folders, each with an ID3v2 tag of title, artist, album, track
and year over real MPEG audio; with --ext another extension, files of random bytes; with --big,
a few large files of random bytes),
starts build/bin/stowfold on it under a private Xvfb with openbox (the scenario harness), and
drives its windows with the X server's own pointer and keyboard: Backup on the start window,
Next, the backup folder picked, the name typed, no verify, Next, "Store" (no compression)
chosen. Then it times the click on the page's Next, which starts the backup, up to the wizard
taking input again with the finished progress page shown ("Close" shown and enabled, the
event loop answering the probe, no modal window open).

The archive is then checked by Info-ZIP's unzip (`unzip -tq`, and `unzip -Z1` listing the
same entries as zip's archive of the same folder); after the last round also by `7z t`, and
every entry read back and compared with its file byte for byte. Beside each time stands the
processor time it took (the program's threads, or zip's process). `zip -r -0` of the same folder is timed in
turns with ours, round after round, each going first every other round. Beside each figure
stands the load average (/proc/loadavg) before and after it.

  bench/backup/backup_window_bench.py [--files N] [--size BYTES] [--ext mp3|EXT] [--big]
                                      [--rounds R] [--cpus 6,7] [--perf FILE] [--dir DIR]
                                      [--program NAME]

--cpus pins ours, the X server and the peer to those cores (taskset), and keeps the bench's
own polling on the other cores. --perf records the
program's threads with `perf record` during the first round's backup into FILE. --dir keeps
the generated folder there for the next run (it is built again when its shape differs).
--program times another executable of build/bin (a copy of an earlier build, to compare).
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
from harness import ScenarioFailure, check, wait_until  # noqa: E402


class Bench:
    def __init__(self, args):
        self.args = args
        self.dir = os.path.abspath(args.dir or tempfile.mkdtemp(prefix="backup-window-bench-", dir=harness.BUILD))
        self.ipod = os.path.join(self.dir, "ipod")
        self.store = os.path.join(self.dir, "store")
        self.pin = ["taskset", "-c", args.cpus] if args.cpus else []

    def shape(self):
        if self.args.big:
            return f"big {self.args.big_files} x {self.args.big_mb} MB"
        if self.args.ext == "mp3":
            return f"{self.args.files} tagged songs of about {self.args.size} B"
        return f"{self.args.files} x {self.args.size} B .{self.args.ext}"

    def song_bodies(self):
        """A few short runs of real MPEG audio (no tag of their own), of about --size bytes."""
        bodies = []
        seconds = max(0.05, self.args.size * 8 / 32000)
        for n in range(8):
            out = os.path.join(self.dir, f"body{n}.mp3")
            subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            f"sine=frequency={220 + 55 * n}:duration={seconds:.3f}", "-ac", "1", "-ar", "22050",
                            "-c:a", "libmp3lame", "-b:a", "32k", "-id3v2_version", "0", "-write_xing", "0", out],
                           check=True)
            with open(out, "rb") as f:
                bodies.append(f.read())
            os.remove(out)
        return bodies

    @staticmethod
    def id3(frames):
        """An ID3v2.3 tag of text frames (Latin-1)."""
        def syncsafe(n):
            return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])
        body = b""
        for key, value in frames:
            data = b"\x00" + value.encode("latin-1")
            body += key.encode() + len(data).to_bytes(4, "big") + b"\x00\x00" + data
        return b"ID3\x03\x00\x00" + syncsafe(len(body)) + body

    def write_songs(self, music):
        """The songs, under the iPod's own names (four letters) spread over its 50 folders."""
        import random
        rng = random.Random(7)
        bodies = self.song_bodies()
        letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
        used = set()
        artists = [f"Artist {a}" for a in range(200)]
        for i in range(self.args.files):
            folder = f"F{i % 50:02d}"
            while True:
                name = "".join(rng.choice(letters) for _ in range(4))
                if (folder, name) not in used:
                    used.add((folder, name))
                    break
            artist = artists[i % len(artists)]
            tag = self.id3([("TIT2", f"Song number {i}"), ("TPE1", artist),
                            ("TALB", f"{artist} album {i % 7}"), ("TRCK", str(i % 12 + 1)),
                            ("TYER", str(1970 + i % 50))])
            with open(os.path.join(music, folder, f"{name}.mp3"), "wb") as f:
                f.write(tag + bodies[i % len(bodies)])

    def build_folder(self):
        stamp = os.path.join(self.dir, "shape")
        if os.path.exists(stamp) and open(stamp).read() == self.shape():
            return
        shutil.rmtree(self.ipod, ignore_errors=True)
        print(f"building {self.shape()} in {self.ipod} ...", flush=True)
        itunes = os.path.join(self.ipod, "iPod_Control", "iTunes")
        os.makedirs(itunes)
        # The wizard finds the iPod by its database.
        with open(os.path.join(itunes, "iTunesDB"), "wb") as f:
            f.write(b"database")
        music = os.path.join(self.ipod, "iPod_Control", "Music")
        if self.args.big:
            block = 1 << 20
            for i in range(self.args.big_files):
                folder = os.path.join(music, f"F{i % 50:02d}")
                os.makedirs(folder, exist_ok=True)
                with open(os.path.join(folder, f"B{i}.{self.args.ext}"), "wb") as f:
                    for _ in range(self.args.big_mb):
                        f.write(os.urandom(block))
        else:
            for i in range(50):
                os.makedirs(os.path.join(music, f"F{i:02d}"))
            if self.args.ext == "mp3":
                self.write_songs(music)
            for i in range(self.args.files if self.args.ext != "mp3" else 0):
                with open(os.path.join(music, f"F{i % 50:02d}", f"S{i}.{self.args.ext}"), "wb") as f:
                    f.write(os.urandom(self.args.size))
        with open(stamp, "w") as f:
            f.write(self.shape())

    # The peer.
    def zip(self):
        archive = os.path.join(self.store, "peer.zip")
        if os.path.exists(archive):
            os.remove(archive)
        t0 = time.monotonic()
        p = subprocess.Popen([*self.pin, "zip", "-q", "-r", "-0", archive, "."], cwd=self.ipod)
        _, status, usage = os.wait4(p.pid, 0)
        took = time.monotonic() - t0
        p.returncode = os.waitstatus_to_exitcode(status)
        if p.returncode != 0:
            raise ScenarioFailure(f"zip -r -0 failed ({p.returncode})")
        return took, usage.ru_utime + usage.ru_stime

    @staticmethod
    def processor(pid):
        """Seconds of processor time (user and system, every thread) the process has used."""
        fields = open(f"/proc/{pid}/stat").read().rsplit(") ", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    # Ours.
    def start(self, desktop, run):
        root = os.path.join(self.dir, f"run{run}")
        shutil.rmtree(root, ignore_errors=True)
        tmp = os.path.join(root, "tmp")
        os.makedirs(tmp, mode=0o700)
        os.makedirs(os.path.join(root, "xdg-run"), mode=0o700)
        env = dict(desktop.env, TMPDIR=tmp, HOME=root, MELLOWIN_DRIVES=f"E:={self.ipod};F:={self.store}",
                   MELLOWIN_REGISTRY=os.path.join(root, "registry.sqlite"),
                   XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_RUNTIME_DIR=os.path.join(root, "xdg-run"),
                   MELLOWIN_AUDIO="null", MELLOWIN_PROCESS_SCOPE=f"backup_window_bench@{os.getpid()}",
                   # An iPod mounted on the machine would be found before the bench's own;
                   # no keyring service to wait for.
                   MELLOWIN_MOUNTS="/dev/null", DBUS_SESSION_BUS_ADDRESS="")
        app = harness.App(harness.World(root, desktop, env), self.args.program, cpus=self.args.cpus)
        return app

    def to_last_page(self, app):
        """From the start window to the page whose Next starts the backup."""
        app.press("Command1")
        app.press("BGcmdNext", window="Backup Wizard")
        app.press("cmdSelectFolder", window="Backup Wizard")
        app.pick(os.path.join(self.store, "Stowfolds"))
        app.fill("txtName", "iPod", window="Backup Wizard")
        app.fill("txtPassword", "", window="Backup Wizard")
        if app.find(name="chkVerify").get("checked"):
            app.press("chkVerify")
            wait_until(lambda: not app.find(name="chkVerify").get("checked"), 10, message="no verify")
        app.press("S1Next", window="Backup Wizard")
        app.press("optCompression(0)", window="Backup Wizard")
        wait_until(lambda: app.find(name="optCompression(0)").get("checked"), 10, message="Store to be chosen")
        # The pointer waits over the button, so the timed click is the click alone.
        button = app.steady(name="Command3", window="Backup Wizard")
        app.sc.desktop.timed().move(*button.centre)
        time.sleep(0.5)

    @staticmethod
    def finished(app):
        """The wizard takes input with the finished progress page shown."""
        try:
            state = app.state(timeout=600)
        except ScenarioFailure:
            if not app.alive():
                raise
            return False
        close = None
        for window in state["windows"]:
            if window[0].get("modal"):
                return False
            for c in window:
                if c.get("name") == "qt_msgbox_label":
                    raise ScenarioFailure(f"a message: {c.get('text')}")
                if c.get("name") == "cmdClose":
                    close = c
        return bool(close and close.get("enabled"))

    def ours(self, desktop, run, perf=None):
        archive = os.path.join(self.store, "Stowfolds", "iPod.zip")
        if os.path.exists(archive):
            os.remove(archive)
        app = self.start(desktop, run)
        recorder = None
        try:
            self.to_last_page(app)
            if perf:
                recorder = subprocess.Popen(["perf", "record", "-q", "--call-graph", "dwarf,32768", "-F", str(self.args.perf_hz),
                                             "-o", perf, "-p", str(app.pid)],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(1)
            cpu0 = self.processor(app.pid)
            t0 = time.monotonic()
            app.xdo("click", 1)
            wait_until(lambda: self.finished(app), 1800, step=0.05, message="the backup to finish")
            took = time.monotonic() - t0
            cpu = self.processor(app.pid) - cpu0
        finally:
            if recorder:
                recorder.send_signal(signal.SIGINT)
                recorder.wait(60)
            app.stop()
        return took, cpu

    def check_archive(self, whole=False):
        """Info-ZIP reads our archive whole, with the entries of its own archive of the folder;
        with `whole`, 7-Zip tests it too and every entry is byte-equal to its file."""
        ours = os.path.join(self.store, "Stowfolds", "iPod.zip")
        tested = subprocess.run(["unzip", "-tq", ours], capture_output=True, text=True)
        check(tested.returncode == 0, f"unzip -t: {tested.stdout[-500:]}{tested.stderr[-500:]}")
        if whole:
            tested = subprocess.run(["7z", "t", ours], capture_output=True, text=True)
            check(tested.returncode == 0 and "Everything is Ok" in tested.stdout, f"7z t: {tested.stdout[-500:]}")
            import zipfile
            with zipfile.ZipFile(ours) as z:
                for info in z.infolist():
                    if info.is_dir():
                        continue
                    with open(os.path.join(self.ipod, info.filename), "rb") as f:
                        check(z.read(info) == f.read(), f"{info.filename} differs from its file")

        def names(path):
            out = subprocess.run(["unzip", "-Z1", path], capture_output=True, text=True, check=True).stdout
            return set(out.splitlines())

        mine, theirs = names(ours), names(os.path.join(self.store, "peer.zip"))
        check(mine == theirs, f"entries only ours: {sorted(mine - theirs)[:5]}, only zip's: {sorted(theirs - mine)[:5]}")
        return len(mine)

    def run(self):
        harness.observe_from_others(self.args.cpus)
        self.build_folder()
        os.makedirs(os.path.join(self.store, "Stowfolds"), exist_ok=True)
        desktop = harness.Desktop(self.dir)
        harness.pin(desktop.xvfb.pid, self.args.cpus)
        print(f"{self.shape()}, {self.args.rounds} rounds{', cores ' + self.args.cpus if self.pin else ''}",
              flush=True)
        ratios, mine_all, zips = [], [], []
        try:
            for rnd in range(self.args.rounds):
                oursFirst = rnd % 2 == 0
                figures = {}
                for who in (("ours", "zip") if oursFirst else ("zip", "ours")):
                    before = harness.load()
                    if who == "ours":
                        took, cpu = self.ours(desktop, rnd + 1, self.args.perf if rnd == 0 else None)
                    else:
                        took, cpu = self.zip()
                    figures[who] = (took, before, harness.load(), cpu)
                last = rnd + 1 == self.args.rounds
                entries = self.check_archive(whole=last)
                ours, zipped = figures["ours"][0], figures["zip"][0]
                ratios.append(ours / zipped)
                mine_all.append(ours)
                zips.append(zipped)
                print(f"round {rnd + 1}: wizard {ours:7.2f} s (load {figures['ours'][1]:.1f}-{figures['ours'][2]:.1f},"
                      f" processor {figures['ours'][3]:.2f} s)"
                      f"  zip -r -0 {zipped:6.2f} s (load {figures['zip'][1]:.1f}-{figures['zip'][2]:.1f},"
                      f" processor {figures['zip'][3]:.2f} s)"
                      f"  ratio {ours / zipped:5.2f}  ({entries} entries, unzip -t passed"
                      f"{'; 7z t passed, every file byte-equal' if last else ''})", flush=True)
        finally:
            desktop.close()

        def spread(values):
            return f"min {min(values):.2f} / median {statistics.median(values):.2f} / max {max(values):.2f}"

        print()
        print(f"wizard / zip -r -0: {spread(ratios)}")
        print(f"wizard seconds:     {spread(mine_all)}")
        print(f"zip -r -0 seconds:  {spread(zips)}")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--files", type=int, default=70000)
    p.add_argument("--size", type=int, default=1024, help="bytes of each small file")
    p.add_argument("--ext", default="mp3",
                   help="mp3: tagged songs (the tag library looks at each); another: random bytes so named")
    p.add_argument("--big", action="store_true", help="a few large files of random bytes instead")
    p.add_argument("--big-files", type=int, default=4)
    p.add_argument("--big-mb", type=int, default=256)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--cpus", help="cores for ours, the X server and the peer (taskset list)")
    p.add_argument("--perf", help="perf record file for the first round's backup")
    p.add_argument("--dir", help="where the folder is built and kept")
    p.add_argument("--perf-hz", type=int, default=250, help="samples a second for --perf")
    p.add_argument("--program", default="stowfold", help="the program in build/bin to time (a kept copy)")
    args = p.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    Bench(args).run()


if __name__ == "__main__":
    main()
