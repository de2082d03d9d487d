#!/usr/bin/env python3
"""The Song Editor on a long sound, timed and weighed through the real program's windows.

Makes a long sound with ffmpeg (an MP3 of two tones, --minutes long, kept in --dir for the next
run), starts build/bin/mellowin under a private Xvfb with openbox (the scenario harness) and
drives the editor as a user does, with the X server's own pointer and keyboard:

  window   Import, Record, until the editor's window is shown;
  open     File > Load, the sound's path typed into the picker, until the
           waveform is shown and Play can be pressed;
  zoom     a drag over the waveform's first quarter, Zoom > Zoom to Selection;
  cut      a drag in the zoomed view, Edit > Cut, until the sound is shorter;
  delete   Zoom > Zoom to Full waveform, a drag further on, Edit > Delete selection;
  save     Export, WAV, OK, until the written file is in the import list.

Meanwhile two things are sampled from outside: the program's memory (VmRSS of
/proc/PID/status every 50 ms, and VmHWM at the end), and how long its event loop keeps the
probe waiting. The probe answers a request as soon as the window's thread runs its events;
the sampler asks again every 20 ms (a brief request, naming one label, so the asking costs
the program next to nothing), so the answers come 20 ms apart while the thread is free, and
the longest gap less that pace is the longest time the window's thread did not run its events
(the "stall"). The stalls are told by phase: the file picker's (Qt's own dialog, from the
menu to the Return that answers it) stand apart from the editor's own (its window's making,
open, zoom, cut, delete, save), whose longest is the figure given. The saved file is read back with ffprobe: its sample rate, channels and length
in samples against the sound's less the two cuts.

Each round is followed by ffmpeg doing the same edit (one ffmpeg decoding to raw PCM, the same
samples left out of the stream, a second ffmpeg writing the WAV), with its peak memory and time,
in turns. Beside each figure stands the load average (/proc/loadavg) before and after it.

  bench/editor/editor_window_bench.py [--minutes 60] [--rounds 3] [--cpus 0,1] [--busy K] [--dir DIR]

--cpus pins ours, the X server and the peer to those cores (taskset), and keeps the bench's
own polling on the other cores; --busy K starts K spinning processes on the other cores for the time of the run. Never part of the test run.
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
sys.path.insert(0, os.path.join(SOURCE, "platform", "testing", "scenarios"))
import harness  # noqa: E402
from harness import ScenarioFailure, wait_until  # noqa: E402

RATE = 44100
SAMPLE_PACE = 0.020  # how often the sampler asks while the program answers at once


def status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def ms_of(text):
    """Milliseconds of a position label such as 00:01:02.345."""
    h, m, s = text.strip().split(":")
    return round((int(h) * 3600 + int(m) * 60 + float(s)) * 1000)


def frames_of(ms):
    return ms * RATE // 1000


class ProbedApp(harness.App):
    """The program, whose every look through the probe is timed. One request is out at a time
    (the harness's looks and the sampler's take turns), and the answer is watched for every
    2 ms, so an answer's time is the program's, not the watcher's."""

    def __init__(self, *a, **kw):
        super().__init__(*a, **kw)
        self.lock = threading.Lock()
        self.answers = []  # monotonic times of the answers seen while measuring
        self.measuring = False

    def state(self, timeout=20, names=None):
        folder = os.path.join(self.probe_root, str(self.pid))
        wait_until(lambda: os.path.isdir(folder) or not self.alive(), timeout, message=f"{self.name} to start")
        answer = os.path.join(folder, "state.json")
        with self.lock:
            if os.path.exists(answer):
                os.remove(answer)
            request = os.path.join(folder, "request")
            if names is None:
                open(request, "w").close()
            else:
                # Renamed into place: the program never reads half a request.
                with open(request + ".part", "w") as f:
                    json.dump({"names": list(names), "rows": []}, f)
                os.rename(request + ".part", request)
            end = time.monotonic() + timeout
            while not os.path.exists(answer):
                if not self.alive():
                    raise ScenarioFailure(f"{self.name} ended while being looked at")
                if time.monotonic() > end:
                    raise ScenarioFailure(f"{self.name} did not answer in {timeout}s (is its window frozen?)")
                time.sleep(0.002)
            if self.measuring:
                self.answers.append(time.monotonic())
            with open(answer, encoding="utf-8") as f:
                return json.load(f)


class Sampler(threading.Thread):
    """Keeps a probe request waiting and notes the program's memory, until stopped."""

    def __init__(self, app):
        super().__init__(daemon=True)
        self.app, self.stop_flag, self.rss = app, threading.Event(), []

    def run(self):
        last_rss = 0.0
        while not self.stop_flag.is_set():
            asked = time.monotonic()
            try:
                self.app.state(timeout=600, names=("LabelTotalDuration",))
            except (ScenarioFailure, OSError, ValueError):
                if not self.app.alive():
                    return
            now = time.monotonic()
            # Paced: asked without a pause, the window's thread would do little but answer.
            if now - asked < SAMPLE_PACE:
                time.sleep(SAMPLE_PACE - (now - asked))
                now = time.monotonic()
            if now - last_rss >= 0.05:
                last_rss = now
                self.rss.append(status_kib(self.app.pid, "VmRSS"))

    def __enter__(self):
        self.app.answers.clear()
        self.app.measuring = True
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop_flag.set()
        self.join(timeout=700)
        self.app.measuring = False

    def stall_ms(self, since=None, until=None):
        """The longest stall whose end falls in [since, until) (all of them by default)."""
        t = self.app.answers
        gaps = [b - a for a, b in zip(t, t[1:])
                if (since is None or b >= since) and (until is None or b < until)]
        return max(0.0, (max(gaps) - SAMPLE_PACE) * 1000) if gaps else float("nan")


class Bench:
    def __init__(self, args):
        self.args = args
        self.dir = os.path.abspath(args.dir or tempfile.mkdtemp(prefix="editor-bench-", dir=harness.BUILD))
        os.makedirs(self.dir, exist_ok=True)
        self.sound = os.path.join(self.dir, f"long-{args.minutes}min.mp3")
        self.pin = ["taskset", "-c", args.cpus] if args.cpus else []
        self.spinners = []

    def make_sound(self):
        if os.path.exists(self.sound):
            return
        print(f"making a sound of {self.args.minutes} minutes ...", flush=True)
        part = self.sound + ".part.mp3"
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        f"aevalsrc=sin(440*2*PI*t)*0.4|sin(660*2*PI*t)*0.3:s={RATE}:d={self.args.minutes * 60}",
                        "-c:a", "libmp3lame", "-b:a", "128k", part], check=True)
        os.rename(part, self.sound)

    def decoded_frames(self):
        """What ffmpeg decodes of the sound, in frames: the length the editor must hold."""
        if not hasattr(self, "_frames"):
            kept = self.sound + ".frames"
            if os.path.exists(kept):
                self._frames = int(open(kept).read())
            else:
                p = subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-i", self.sound, "-f", "s16le", "-"],
                                     stdout=subprocess.PIPE)
                size = 0
                while chunk := p.stdout.read(1 << 20):
                    size += len(chunk)
                if p.wait() != 0:
                    raise ScenarioFailure("ffmpeg cannot decode the sound")
                self._frames = size // 4
                with open(kept, "w") as f:
                    f.write(str(self._frames))
        return self._frames

    # ---- ours
    def ours(self):
        s = harness.Scenario("editor-bench")
        marks = {}
        # The probe's files live in memory: on a disk busy with the saved hour, the probe's
        # own file work waited on the disk inside the window's thread and counted as a stall.
        probe_dir = tempfile.mkdtemp(prefix="editor-bench-probe-", dir="/dev/shm") \
            if os.path.isdir("/dev/shm") else None
        done = False
        try:
            if probe_dir:
                os.symlink(probe_dir, os.path.join(s.root, "probe"))
            s.make_ipod()
            app = ProbedApp(s, "mellowin")
            for pid in (app.pid, s.desktop.xvfb.pid):
                harness.pin(pid, self.args.cpus)
            app.find(name="grdMusic", timeout=120)
            app.press("butImport")
            with Sampler(app) as sampler:
                # The editor's window is made on the window's thread: the first of its waits.
                phases = {"window": time.monotonic()}
                app.press("cmdRecord")
                app.window("Song Editor")
                before_kib = status_kib(app.pid, "VmRSS")
                t0 = phases["menu"] = time.monotonic()
                app.menu_bar("Song Editor", "File", "Load")
                # The picker is Qt's own: its stalls are told apart from the editor's, which
                # begin with the Return that answers it.
                box = app.find(name="fileNameEdit", timeout=60)
                app.click(box)
                app.key("ctrl+a")
                app.type(self.sound)
                phases["picker"] = time.monotonic()
                app.key("Return", pause=0)
                phases["open"] = time.monotonic()
                app.absent(name="fileNameEdit", timeout=60)
                self.wait_waveform(app, 3600)
                marks["open"] = time.monotonic() - t0
                phases["zoom"] = time.monotonic()
                total_ms = ms_of(app.find(name="LabelTotalDuration")["text"])

                wave = app.find(name="Picture1", window="Song Editor")
                x, y, w, h = wave["rect"]
                app.drag((x + 4, y + h // 2), (x + w // 4, y + h // 2))
                app.menu_bar("Song Editor", "Zoom", "Zoom to Selection")
                wait_until(lambda: ms_of(app.find(name="LabelRangeDuration")["text"]) < total_ms, 60,
                           message="the zoom")
                # The cut: a stretch in the middle of the zoomed view.
                t1 = phases["cut"] = time.monotonic()
                app.drag((x + w * 2 // 5, y + h // 2), (x + w * 3 // 5, y + h // 2))
                cut = self.selection(app)
                app.menu_bar("Song Editor", "Edit", "Cut")
                self.wait_length(app, total_ms, 3600)
                marks["cut"] = time.monotonic() - t1
                after_cut = ms_of(app.find(name="LabelTotalDuration")["text"])

                t2 = phases["delete"] = time.monotonic()
                app.menu_bar("Song Editor", "Zoom", "Zoom to Full waveform")
                wait_until(lambda: ms_of(app.find(name="LabelRangeDuration")["text"]) >= after_cut - 1, 60,
                           message="the full view")
                app.drag((x + w // 2, y + h // 2), (x + w * 11 // 20, y + h // 2))
                deleted = self.selection(app)
                app.menu_bar("Song Editor", "Edit", "Delete selection")
                self.wait_length(app, after_cut, 3600)
                marks["delete"] = time.monotonic() - t2

                t3 = phases["save"] = time.monotonic()
                app.press("cmdExport", window="Song Editor")
                app.press("OptionWav", window="Tag and export")
                app.press("CommandOK", window="Tag and export")
                row = wait_until(lambda: self.exported_row(app), 3600, step=0.2, message="the saved file")
                marks["save"] = time.monotonic() - t3
                phases["end"] = time.monotonic()
            path = self.native(s, row)
            peak_kib = status_kib(app.pid, "VmHWM")
            got = self.probe_file(path)
            app.stop()
            done = True
        finally:
            # A round that failed keeps its folder, the program's log among it.
            if not done:
                print(f"round failed: its folder is kept in {s.root}", flush=True)
            s.close(keep=not done)
            if probe_dir:
                shutil.rmtree(probe_dir, ignore_errors=True)
        # What must be in the file: the sound less the two cuts, in the editor's own frames.
        want = self.decoded_frames() - (frames_of(cut[1]) - frames_of(cut[0])) - (
            frames_of(deleted[1]) - frames_of(deleted[0]))
        # Each phase's longest stall: the gaps that ended within it (the picker's from the
        # menu to the Return that answers it).
        names = ["window", "picker", "open", "zoom", "cut", "delete", "save"]
        bounds = [None, phases["menu"], phases["open"], phases["zoom"], phases["cut"], phases["delete"],
                  phases["save"], phases["end"]]
        stalls = {n: sampler.stall_ms(bounds[i], bounds[i + 1]) for i, n in enumerate(names)}
        own = max(v for n, v in stalls.items() if n != "picker")
        return dict(marks=marks, stall=own, stalls=stalls, peak=peak_kib / 1024,
                    rss_max=max(sampler.rss or [0]) / 1024, before=before_kib / 1024, got=got, want=want,
                    cuts=(cut, deleted), probes=len(app.answers))

    @staticmethod
    def wait_waveform(app, timeout):
        def shown():
            for text in app.messages():
                raise ScenarioFailure(f"a message: {text}")
            return app.find(name="CommandPlay")["enabled"] and not app.all(cls="frmMainRecD")
        wait_until(shown, timeout, step=0.1, message="the waveform")

    def wait_length(self, app, was_ms, timeout):
        wait_until(lambda: ms_of(app.find(name="LabelTotalDuration")["text"]) < was_ms, timeout, step=0.1,
                   message="the edit to shorten the sound")
        self.wait_waveform(app, timeout)

    @staticmethod
    def selection(app):
        b = ms_of(app.find(name="LabelSelectionBegin")["text"])
        e = ms_of(app.find(name="LabelSelectionEnd")["text"])
        if e <= b:
            raise ScenarioFailure(f"the drag selected nothing ({b}..{e})")
        return b, e

    @staticmethod
    def exported_row(app):
        for text in app.messages():
            # The one message a saved song brings; it is answered as a user does.
            if "added to the import list" in text:
                app.dismiss()
                continue
            raise ScenarioFailure(f"a message: {text}")
        if app.all(window="Tag and export"):
            return None
        for grid in app.all(name="grdImport"):
            for r in grid.get("rows", []):
                for t in r.get("texts", []):
                    if t.lower().endswith(".wav"):
                        return t
        return None

    @staticmethod
    def native(s, text):
        drive, rest = text.split(":", 1)
        return os.path.join({"Z": "/", "F": s.files, "E": s.ipod}[drive.upper()], *rest.strip("\\").split("\\"))

    @staticmethod
    def probe_file(path):
        out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                              "stream=sample_rate,channels,duration_ts", "-of", "json", path],
                             capture_output=True, text=True, check=True)
        st = json.loads(out.stdout)["streams"][0]
        return int(st["sample_rate"]), int(st["channels"]), int(st["duration_ts"])

    # ---- the peer
    def peer(self, cuts):
        """ffmpeg doing the same edit: one ffmpeg decodes to raw PCM, the same frames are left
        out of the stream on its way, and a second ffmpeg writes the WAV; the seconds, the
        larger peak memory (MiB) of the two, and what ffprobe reads of the file."""
        (a1, b1), (a2, b2) = [(frames_of(b), frames_of(e)) for b, e in cuts]
        # The frames of the source left out: the second cut was made on the sound already cut.
        if a2 >= a1:
            a2, b2 = a2 + (b1 - a1), b2 + (b1 - a1)
        gone = sorted([(a1, b1), (a2, b2)])
        target = os.path.join(self.dir, "peer.wav")
        t0 = time.monotonic()
        dec = subprocess.Popen([*self.pin, "ffmpeg", "-nostdin", "-v", "error", "-i", self.sound, "-f", "s16le",
                                "-"], stdout=subprocess.PIPE)
        enc = subprocess.Popen([*self.pin, "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "s16le", "-ar",
                                str(RATE), "-ac", "2", "-i", "-", "-c:a", "pcm_s16le", target], stdin=subprocess.PIPE)
        at = 0  # frames of the source passed so far
        while chunk := dec.stdout.read(1 << 20):
            n = len(chunk) // 4
            keep = bytearray()
            start = 0
            for b, e in gone:
                lo, hi = max(b - at, 0), min(e - at, n)
                if lo < hi:
                    keep += chunk[start * 4:lo * 4]
                    start = max(start, hi)
            keep += chunk[start * 4:]
            enc.stdin.write(keep)
            at += n
        enc.stdin.close()
        peaks = []
        for p in (dec, enc):
            _, status, usage = os.wait4(p.pid, 0)
            if status != 0:
                raise ScenarioFailure(f"ffmpeg failed ({status})")
            peaks.append(usage.ru_maxrss / 1024)
        took = time.monotonic() - t0
        got = self.probe_file(target)
        os.remove(target)
        return took, max(peaks), got

    def run(self):
        harness.observe_from_others(self.args.cpus)
        self.make_sound()
        pcm_mib = self.decoded_frames() * 4 / 2 ** 20
        self.spinners += harness.spin_others(self.args.cpus, self.args.busy)
        rows = []
        try:
            for rnd in range(self.args.rounds):
                def mine():
                    before = harness.load()
                    r = self.ours()
                    r["load"] = (before, harness.load())
                    return r

                def theirs(cuts):
                    before = harness.load()
                    took, mem, got = self.peer(cuts)
                    return dict(took=took, peak=mem, got=got, load=(before, harness.load()))
                if rnd % 2 == 0:
                    a = mine()
                    b = theirs(a["cuts"])
                else:
                    # The peer goes first with the cuts of the round before: the same work.
                    b = theirs(rows[-1][0]["cuts"])
                    a = mine()
                rows.append((a, b))
                m = a["marks"]
                exact = "sample-exact" if a["got"] == (RATE, 2, a["want"]) else \
                    f"NOT EXACT: {a['got']} for {a['want']} frames"
                print(f"round {rnd + 1}: ours open {m['open']:.1f} s, cut {m['cut']:.1f} s, delete "
                      f"{m['delete']:.1f} s, save {m['save']:.1f} s; the editor's longest stall {a['stall']:.0f} ms over "
                      f"{a['probes']} probes; peak {a['peak']:.0f} MiB (RSS seen up to {a['rss_max']:.0f}, "
                      f"{a['before']:.0f} before the load); {exact} (load {a['load'][0]:.1f}-{a['load'][1]:.1f})\n"
                      f"         ffmpeg {b['took']:.1f} s, peak {b['peak']:.0f} MiB, {b['got'][2]} frames "
                      f"(load {b['load'][0]:.1f}-{b['load'][1]:.1f})\n"
                      f"         stalls by phase: "
                      + ", ".join(f"{n} {v:.0f} ms" for n, v in a["stalls"].items()), flush=True)
        finally:
            for s in self.spinners:
                s.kill()
                s.wait()
        stalls = sorted(r[0]["stall"] for r in rows)
        peaks = sorted(r[0]["peak"] for r in rows)
        print(f"\nsound of {self.args.minutes} min ({pcm_mib:.0f} MiB of PCM), {len(rows)} rounds, "
              f"cpus {self.args.cpus or 'any'}, {self.args.busy} busy")
        print(f"  the editor's longest stall (the picker's apart): min {stalls[0]:.0f}  "
              f"median {statistics.median(stalls):.0f}  max {stalls[-1]:.0f} ms (goal 100)")
        for name in rows[0][0]["stalls"]:
            v = sorted(r[0]["stalls"][name] for r in rows)
            print(f"    {name:7} min {v[0]:.0f}  median {statistics.median(v):.0f}  max {v[-1]:.0f} ms")
        print(f"  peak memory:   min {peaks[0]:.0f}  median {statistics.median(peaks):.0f}  max {peaks[-1]:.0f} MiB"
              f"   ffmpeg median {statistics.median(r[1]['peak'] for r in rows):.0f} MiB")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--minutes", type=int, default=60)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--cpus", help="cores for ours, the X server and the peer (taskset list)")
    p.add_argument("--busy", type=int, default=0, help="spinning processes on the other cores")
    p.add_argument("--dir", help="where the sound is made and kept")
    args = p.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    Bench(args).run()


if __name__ == "__main__":
    main()
