"""Scenario tests: the suite's real programs from build/bin, used the way a person uses them.

Each scenario gets a desktop of its own (a private Xvfb with the openbox window manager), a
private temp folder, settings store and drive map, and where sound matters a private
PulseAudio with a null sink. The programs are driven only through their windows, with the
X server's own pointer and keyboard (xdotool): clicks, drags, keys and typed text. What the
user sees is read back through the probe plugin (platform/testing/probe), which lists every
visible window, control, row and menu entry with its text and place on the screen; what
reached the iPod is read back by the peers (tunes2pod, ffprobe, unzip, curl).

A failing scenario leaves a picture of the screen under build/screenshots/.
"""
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import xml.etree.ElementTree as ET

SOURCE = os.environ.get("MLW_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "../../..")))
BUILD = os.environ.get("MLW_BINARY_DIR", os.path.join(SOURCE, "build"))
BIN = os.path.join(BUILD, "bin")
SHOTS = os.path.join(BUILD, "screenshots")
SCREEN = (1920, 1200)


class ScenarioFailure(AssertionError):
    pass


# What a story that cannot run here ends with; CTest shows it as skipped, not passed.
SKIP_CODE = 77


class ScenarioSkip(Exception):
    """The machine lacks what the story needs (a right only root has, say): it is skipped,
    said as such, never counted as passed."""


RUN_MARK = "MLW_SCENARIO_RUN"


def _die_with_harness():
    """Run in a started child before its program: the kernel ends it when the harness ends,
    however the harness ends (a time-out's kill included)."""
    import ctypes
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def spawn(argv, cpus=None, **kw):
    """Starts a process of the story in a session of its own, tied to the harness's life.
    `cpus` (a taskset list) keeps it on those cores from its first step, as a bench that times
    a start needs: pinned once it runs, its start ran on whatever cores the starter had."""
    cores = cpu_numbers(cpus)

    def before():
        _die_with_harness()
        if cores:
            os.sched_setaffinity(0, cores)

    return subprocess.Popen(argv, start_new_session=True, preexec_fn=before, **kw)


def start_sweeper(mark):
    """A watcher outside the story that ends whatever carries the story's mark once the
    harness is gone, however it went (a time-out's kill leaves no clean-up to run): a server a
    program started detached outlives its starter. Returns the pipe end whose closing (or the
    harness's end) sets it off."""
    read, write = os.pipe()
    code = ("import os,signal,sys\n"
            "sys.path.insert(0, sys.argv[1])\n"
            "from harness import marked\n"
            "os.read(0, 1)\n"
            "for pid, _ in marked(sys.argv[2]):\n"
            "    try: os.kill(pid, signal.SIGKILL)\n"
            "    except OSError: pass\n")
    env = {k: v for k, v in os.environ.items() if k != RUN_MARK}
    subprocess.Popen([sys.executable, "-c", code, os.path.dirname(os.path.abspath(__file__)), mark], stdin=read,
                     env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
                     close_fds=True)
    os.close(read)
    return write


def marked(mark):
    """The processes (other than this one) whose environment carries the story's run mark:
    everything the story started, however detached, and what those started in turn."""
    want = f"{RUN_MARK}={mark}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if want not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            if stat.rsplit(") ", 1)[1].startswith("Z"):
                continue
            found.append((int(entry), stat.split(" (", 1)[1].rsplit(") ", 1)[0]))
        except (OSError, IndexError):
            continue
    return found


def wait_until(what, timeout, step=0.1, message="condition"):
    """Returns what() once it is truthy; fails after timeout seconds."""
    end = time.monotonic() + timeout
    while True:
        got = what()
        if got:
            return got
        if time.monotonic() > end:
            raise ScenarioFailure(f"timed out after {timeout}s waiting for {message}")
        time.sleep(step)


class Timed:
    """A button or key pressed and let go through one open connection to the X server (the
    XTEST extension), for a bench that times what follows: xdotool is a process started for
    each action, which sleeps after a click so the window manager can take it, and a clock
    started around it would count that as the program's time. `click` returns the moment the
    X server had the release (what a button acts on), read after a round trip to it."""

    def __init__(self, display):
        import ctypes
        self.x = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.dpy = self.x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise ScenarioFailure(f"no connection to the X server {display}")

    def _fake(self, send, down):
        send(down)
        self.x.XSync(self.dpy, 0)
        return time.monotonic()

    def click(self, x, y, button=1):
        """Moves the pointer, presses and lets go; the time of the release."""
        self.apart(x, y, button)
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        self.x.XSync(self.dpy, 0)
        # The pointer rests on the control first, as a user's does, outside the clock.
        time.sleep(0.05)
        self._fake(lambda down: self.xtst.XTestFakeButtonEvent(self.dpy, button, down, 0), True)
        released = self._fake(lambda down: self.xtst.XTestFakeButtonEvent(self.dpy, button, down, 0), False)
        self.pressed(x, y, button)
        return released

    # Qt takes a press of the button just pressed, near it and within its double-click time
    # (400 ms), for a double click. A story's separate clicks on one place (a row selected,
    # then dragged) are kept further apart, as a person's are.
    APART = 0.6
    last_press = None

    def apart(self, x, y, button):
        """Waits, when a press of that button there would make a double click of two clicks."""
        last = self.last_press
        if last and last[0] == button and abs(last[1] - x) <= 10 and abs(last[2] - y) <= 10:
            wait = last[3] + self.APART - time.monotonic()
            if wait > 0:
                time.sleep(wait)

    def pressed(self, x, y, button):
        self.last_press = (button, x, y, time.monotonic())

    def move(self, x, y):
        """Moves the pointer and returns once the X server has moved it. xdotool's own wait
        (mousemove --sync) waits for the pointer to leave where it was, and so sleeps 15 s
        when it is already where it is sent, as for a second click on one control."""
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        self.x.XSync(self.dpy, 0)

    def key(self, name):
        """Presses and lets go of a key (an X keysym name, "Return"); the time of the press,
        which is what a key acts on."""
        code = self.x.XKeysymToKeycode(self.dpy, self.x.XStringToKeysym(name.encode()))
        t = self._fake(lambda down: self.xtst.XTestFakeKeyEvent(self.dpy, code, down, 0), True)
        self._fake(lambda down: self.xtst.XTestFakeKeyEvent(self.dpy, code, down, 0), False)
        return t


class FrameWatch:
    """Every place the window manager gives the frames on the screen, as the X server tells
    them: a window shown in one place and moved straight after is seen in both, however short
    the time between (a reading of the screen now and then would miss it)."""

    def __init__(self, desktop, path):
        self.env, self.path = desktop.env, path
        self.out = open(path, "w")
        self.proc = spawn(["stdbuf", "-oL", "xev", "-root", "-event", "substructure", "-event", "property"],
                          env=self.env, stdout=self.out, stderr=subprocess.DEVNULL)
        # Listening once a change of the screen's own properties reaches it; one made before
        # it listened is never told, so the change is made again until one is.
        def heard():
            subprocess.run(["xprop", "-root", "-f", "_MLW_WATCH", "32c", "-set", "_MLW_WATCH", str(time.monotonic_ns())],
                           env=self.env, check=True)
            time.sleep(0.1)
            with open(path) as f:
                return "PropertyNotify" in f.read()

        wait_until(heard, 20, message="the frame watch to listen")

    def places(self, frame):
        """Every place the frame (an X window id, "0x...") was put at, in order, from the
        manager's first placing of it around the window, shown or about to be."""
        seen = []
        with open(self.path) as f:
            events = f.read().split("\n\n")
        for event in events:
            if not event.startswith("ConfigureNotify") or f"window {frame}," not in event:
                continue
            place = tuple(int(v) for v in event.split("(", 1)[1].split(")", 1)[0].split(","))
            width = int(event.split("width ", 1)[1].split(",", 1)[0])
            # Made as a speck at the corner, then placed around the window.
            if width > 1 and (not seen or seen[-1] != place):
                seen.append(place)
        return seen

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.out.close()


class Desktop:
    """A private X server with a real window manager."""

    def __init__(self, scratch, screen=SCREEN):
        wanted = os.environ.get("MLW_SCENARIO_DISPLAY")
        self.size = screen
        size = f"{screen[0]}x{screen[1]}x24"
        common = ["-screen", "0", size, "-nolisten", "tcp", "-noreset"]
        if wanted:
            self.xvfb = spawn(["Xvfb", ":" + wanted, *common], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
            self.display = ":" + wanted
        else:
            read, write = os.pipe()
            self.xvfb = spawn(["Xvfb", "-displayfd", str(write), *common], pass_fds=(write,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write)
            with os.fdopen(read) as f:
                self.display = ":" + f.readline().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        wait_until(lambda: subprocess.run(["xdpyinfo"], env=self.env, capture_output=True).returncode == 0,
                   20, message=f"the X server {self.display}")
        self.wm = spawn(["openbox", "--sm-disable"], env=dict(self.env, HOME=scratch),
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: b"window id" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env, capture_output=True).stdout,
            20, message="the window manager")
        # The X server's keyboard takes the key map of the device that last typed on it. Its
        # first key from xdotool's device is thus a change of key map: the window manager
        # drops its key bindings and takes them anew, and a press that falls in between
        # reaches the window instead (an Alt+F4 then closes nothing). A first key the
        # programs never see makes that change before any story's key.
        subprocess.run(["xdotool", "key", "shift"], env=self.env, check=True, capture_output=True)
        self.settle()
        self.sound = None
        self.bound = set()

    def timed(self):
        """The desktop's own connection for timed input (Timed), opened once."""
        if getattr(self, "_timed", None) is None:
            self._timed = Timed(self.display)
        return self._timed

    def settle(self):
        """Returns once the window manager has handled every event the X server sent it so
        far: a change of its desktop count, asked for and undone, comes back only after them."""
        def desktops():
            out = subprocess.run(["xprop", "-root", "_NET_NUMBER_OF_DESKTOPS"], env=self.env, capture_output=True,
                                 text=True).stdout
            return int(out.partition("=")[2] or 0)

        count = wait_until(desktops, 20, message="the window manager's desktops")
        for wanted in (count + 1, count):
            # Asked again now and then: once in a CI run the window manager never answered the
            # first ask, and asking for the count it already has changes nothing.
            asked = [0.0]

            def answered():
                if desktops() == wanted:
                    return True
                if self.wm.poll() is not None:
                    raise ScenarioFailure(f"the window manager ended (exit {self.wm.returncode})")
                if time.monotonic() - asked[0] > 2:
                    subprocess.run(["xdotool", "set_num_desktops", str(wanted)], env=self.env, check=True,
                                   capture_output=True)
                    asked[0] = time.monotonic()
                return False

            wait_until(answered, 20, message=f"the window manager to set {wanted} desktops")

    def bind_letters(self, text):
        """Gives each letter of text beyond the keyboard's a key of its own for the rest of the
        session. xdotool otherwise lends such a letter a spare key for the moment of the press and
        takes it back at once; on a busy machine the program reads the press after the key was
        taken back, and the letter is lost."""
        wanted = []
        for letter in dict.fromkeys(text):
            code = ord(letter)
            if code < 0x80 or letter in self.bound:
                continue
            wanted.append((letter, code if code < 0x100 else 0x1000000 | code))
        if not wanted:
            return
        table = subprocess.run(["xmodmap", "-pke"], env=self.env, capture_output=True, text=True,
                               check=True).stdout
        free = [int(line.split()[1]) for line in table.splitlines()
                if line.startswith("keycode") and not line.partition("=")[2].strip()]
        # xdotool still needs a spare key for whatever else a story types
        free = free[:-4]
        lines = [f"keycode {key} = 0x{sym:x} 0x{sym:x}" for key, (_, sym) in zip(reversed(free), wanted)]
        subprocess.run(["xmodmap", *[arg for line in lines for arg in ("-e", line)]], env=self.env,
                       capture_output=True, check=True)
        self.bound.update(letter for letter, _ in wanted[:len(lines)])
        # A new key map makes the window manager take its key bindings anew, as the first key did.
        self.settle()
        time.sleep(0.3)

    def start_sound(self, scratch):
        """A private PulseAudio whose default sink is a null sink."""
        run = os.path.join(scratch, "pulse-run")
        os.makedirs(run, mode=0o700, exist_ok=True)
        socket = os.path.join(run, "native")
        env = dict(self.env, XDG_RUNTIME_DIR=run, HOME=scratch, PULSE_RUNTIME_PATH=os.path.join(run, "pulse"),
                   PULSE_STATE_PATH=os.path.join(scratch, "pulse-state"))
        self.sound = spawn(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "-F", "/dev/null",
             f"--load=module-native-protocol-unix auth-anonymous=1 socket={socket}",
             "--load=module-null-sink sink_name=mlwnull rate=44100 channels=2",
             "--load=module-null-source source_name=mlwsilence rate=44100 channels=2"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: os.path.exists(socket), 20, message="the sound server")
        return "unix:" + socket

    def screenshot(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
                        f"{self.size[0]}x{self.size[1]}", "-i", self.display, "-frames:v", "1", path],
                       env=self.env, capture_output=True, timeout=60)
        return path

    def close(self):
        for p in (self.sound, self.wm, self.xvfb):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


class Control(dict):
    """One visible control as the probe saw it."""

    @property
    def centre(self):
        x, y, w, h = self["rect"]
        return x + w // 2, y + h // 2

    @property
    def text(self):
        return self.get("text", self.get("p.Caption", ""))


class _Answers:
    """Wakes the asker as soon as an answer is renamed into a probe folder (inotify): a wait
    on an answer then ends when the program answered, not at the asker's next step, and a
    bench that times the wait times the program. Without inotify it looks at each step.
    With `made`, it wakes when something is made in the folder instead: the program's own
    probe folder, which its first answer waits for."""
    IN_MOVED_TO = 0x80
    IN_CREATE = 0x100

    def __init__(self, folder, made=False):
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        mask = self.IN_CREATE | self.IN_MOVED_TO if made else self.IN_MOVED_TO
        if self.fd >= 0 and libc.inotify_add_watch(self.fd, os.fsencode(folder), mask) < 0:
            os.close(self.fd)
            self.fd = -1

    def __del__(self):
        if self.fd >= 0:
            os.close(self.fd)

    def drain(self):
        if self.fd < 0:
            return
        try:
            while os.read(self.fd, 4096):
                pass
        except BlockingIOError:
            pass

    def wait(self, step):
        """Until something is renamed into the folder, or `step` seconds (0.1 at least) have
        passed, so that the asker can look whether the program still runs."""
        if self.fd < 0:
            time.sleep(step)
            return
        select.select([self.fd], [], [], max(step, 0.1))
        self.drain()


class Program:
    """A running program of the scenario, seen through its windows. Every action goes through
    the X server's pointer and keyboard."""

    def __init__(self, scenario, pid, probe, name):
        self.sc, self.pid, self.probe_root, self.name = scenario, pid, probe, name

    def alive(self):
        try:
            os.kill(self.pid, 0)
            return not open(f"/proc/{self.pid}/stat").read().split(") ")[1].startswith("Z")
        except (ProcessLookupError, FileNotFoundError):
            return False

    def program(self, executable, timeout=30):
        """A program started meanwhile (by its executable's name), once it shows a window.
        Programs started by the scenario's own inherit its probe folder, so only they
        answer there."""
        def look():
            for entry in os.listdir(self.probe_root):
                if entry.isdigit() and int(entry) != self.pid:
                    try:
                        if os.path.basename(os.readlink(f"/proc/{entry}/exe")) == executable:
                            return Program(self.sc, int(entry), self.probe_root, executable)
                    except OSError:
                        continue
            return None

        return wait_until(look, timeout, step=0.2, message=f"{self.name} to start {executable}")

    # What the user sees.
    def state(self, timeout=20, step=0.05, names=None, rows=()):
        """The probe's answer: every visible window and control, or, when `names` is given,
        the windows and only the controls of those names, with rows only for the views named
        in `rows` (cheap enough for the program to be asked again at once)."""
        folder = os.path.join(self.probe_root, str(self.pid))
        if not os.path.isdir(folder):
            self._await_folder(folder, timeout)
        answer = os.path.join(folder, "state.json")
        if getattr(self, "_answers", None) is None:
            self._answers = _Answers(folder)
        if os.path.exists(answer):
            os.remove(answer)
        self._answers.drain()
        request = os.path.join(folder, "request")
        if names is None:
            open(request, "w").close()
        else:
            # Renamed into place: the program never reads half a request.
            with open(request + ".part", "w") as f:
                json.dump({"names": list(names), "rows": list(rows)}, f)
            os.rename(request + ".part", request)
        end = time.monotonic() + timeout
        while not os.path.exists(answer):
            if not self.alive():
                raise ScenarioFailure(f"{self.name} ended while being looked at")
            if time.monotonic() > end:
                raise ScenarioFailure(f"timed out after {timeout}s waiting for {self.name} to answer "
                                      "(is its window frozen?)")
            self._answers.wait(step)
        with open(answer, encoding="utf-8") as f:
            return json.load(f)

    def _await_folder(self, folder, timeout):
        """Until the program has made its probe folder, woken as it is made: a look every
        tenth of a second put the first answer of a start a step late, and a bench timing a
        start timed the step."""
        made = _Answers(self.probe_root, made=True)
        end = time.monotonic() + timeout
        while not os.path.isdir(folder):
            if not self.alive():
                return
            if time.monotonic() > end:
                raise ScenarioFailure(f"timed out after {timeout}s waiting for {self.name} to start")
            # Without inotify the look is every few milliseconds.
            made.wait(0.005)

    def ticks(self, timer):
        """How many times the window's timer of that name has ticked (None: no such timer)."""
        return self.state(names=()).get("ticks", {}).get(timer)

    def let_time_pass(self, timer, ticks, timeout=60):
        """Waits until the program's own timer has ticked `ticks` more times: a witness that
        the program's time, not only the test's, has moved on, so that a check that nothing
        happened meanwhile is judged after the moment it is about (a busy machine may leave
        the program unscheduled through any fixed sleep)."""
        first = self.ticks(timer)
        if first is None:
            raise ScenarioFailure(f"{self.name} has no timer {timer} to witness time passing")
        wait_until(lambda: self.ticks(timer) >= first + ticks, timeout,
                   message=f"{self.name}'s {timer} to tick {ticks} times")

    def controls(self):
        out = []
        for window in self.state()["windows"]:
            title = window[0].get("title", "")
            exposed = window[0].get("exposed", True)
            for c in window:
                c = Control(c)
                c["window"] = title
                c["exposed"] = exposed
                out.append(c)
        return out

    def windows(self):
        return [Control(w[0]) for w in self.state()["windows"]]

    def all(self, name=None, text=None, cls=None, window=None, contains=None, enabled=None, checked=None,
            exposed=None):
        def fits(c):
            return ((name is None or c.get("name") == name) and (cls is None or c.get("cls") == cls)
                    and (text is None or c.text.replace("&", "") == text)
                    and (contains is None or contains in c.text)
                    and (window is None or c["window"] == window)
                    and (enabled is None or c.get("enabled") == enabled)
                    and (checked is None or bool(c.get("checked")) == checked)
                    and (exposed is None or c["exposed"] == exposed))

        return [c for c in self.controls() if fits(c)]

    def find(self, timeout=20, **what):
        """The first visible control that fits, waiting for it to show. The probe may answer
        before the program has read the last click off the X server: what a click changes is
        judged by a find that waits for it, never by one look."""
        return wait_until(lambda: (self.all(**what) or [None])[0], timeout, step=0.2,
                          message=f"{self.name}: a control {what}")

    def absent(self, timeout=20, **what):
        wait_until(lambda: not self.all(**what), timeout, step=0.2, message=f"{self.name}: {what} to go")

    def window(self, title, timeout=30):
        return wait_until(lambda: next((w for w in self.windows() if w.get("title") == title), None), timeout,
                          step=0.2, message=f"{self.name}: the window '{title}'")

    def row(self, grid, text, timeout=20):
        """The row of a list or grid that holds a cell with that text, in a window the X server
        has mapped, once it stays put: the window manager places a window just shown, and a
        click on where its row was before lands on whatever lies there now (a column
        header)."""
        def look():
            what = {"name": grid} if isinstance(grid, str) else {"cls": grid["cls"], "name": grid["name"]}
            g = self.find(exposed=True, **what)
            for r in g.get("rows", []):
                # A playlist shows its song count after its name: "Road Trip (2)".
                if any(t == text or t.startswith(text + " (") for t in r["texts"]):
                    return r
            return None

        def seen():
            return wait_until(look, timeout, step=0.3, message=f"{self.name}: a row '{text}' in {grid}")

        last = seen()
        end = time.monotonic() + 5
        while time.monotonic() < end:
            time.sleep(0.15)
            now = seen()
            if now["rect"] == last["rect"]:
                return now
            last = now
        return last

    # The X server's own pointer and keyboard.
    def xdo(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.sc.desktop.env, check=True, capture_output=True)

    def click(self, where, button=1, count=1, dx=0, dy=0, pause=0.3):
        """Clicks a control's centre (or a screen point), offset by dx, dy. A control of a window
        the program has shown but the X server has not yet mapped is clicked once it is: on a
        busy machine the click would land on whatever lies under it."""
        if isinstance(where, Control) and where.get("exposed") is False:
            where = self.find(name=where.get("name"), cls=where.get("cls"), text=where.text.replace("&", ""),
                              window=where["window"], exposed=True)
        x, y = point(where)
        pointer = self.sc.desktop.timed()
        pointer.apart(x + dx, y + dy, button)
        pointer.move(x + dx, y + dy)
        self.xdo("click", "--repeat", count, "--delay", 80, button)
        pointer.pressed(x + dx, y + dy, button)
        time.sleep(pause)

    def steady(self, timeout=5, **what):
        """A control once it stays put: a window just shown may still be placed by the window
        manager."""
        last = self.find(exposed=True, **what)
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            time.sleep(0.15)
            now = self.find(exposed=True, **what)
            if now["rect"] == last["rect"]:
                return now
            last = now
        return last

    def framed(self, name="frmMain", timeout=10):
        """The top-level window once the window manager's frame around it is known to the
        program: until then the program places its controls as if the window stood at the
        screen's corner, and a click by their places lands a title bar's height off."""
        def look():
            w = self.find(name=name, exposed=True)
            frame, rect = w.get("frame"), w.get("rect")
            return w if frame and rect and frame[:2] != rect[:2] else None

        return wait_until(look, timeout, step=0.05, message=f"{self.name}: the frame of {name}")

    def press(self, name, **kw):
        """Clicks the control of that designed name. A check box or option is clicked on its
        box, as a user does; anything else in its middle."""
        c = self.steady(name=name, **kw)
        if c["cls"] in ("QCheckBox", "QRadioButton"):
            x, y, w, h = c["rect"]
            self.click((x + 7, y + h // 2))
        else:
            self.click(c)
        return c

    def choose(self, *path):
        """Clicks through an open menu: choose("Set", "Rating")."""
        for entry in path:
            def look():
                for c in self.controls():
                    if c.get("cls") == "QMenu":
                        for a in c.get("actions", []):
                            if a["text"].replace("&", "") == entry and a["enabled"]:
                                return a
                return None

            self.click(wait_until(look, 10, step=0.2, message=f"{self.name}: a menu entry '{entry}'"))

    def menu_bar(self, window, top, *path):
        """Opens a menu of a window's menu bar and clicks through it."""
        bar = self.find(cls="QMenuBar", window=window)
        entry = next((a for a in bar.get("actions", []) if a["text"].replace("&", "") == top), None)
        if entry is None:
            raise ScenarioFailure(f"no menu '{top}' in {window}")
        self.click(entry)
        self.choose(*path)

    def context_menu(self, where, *path):
        self.click(where, button=3)
        self.choose(*path)

    def answer(self, text=None, button=None, timeout=20):
        """Answers the open prompt: types text into its box and presses the button
        (or Return)."""
        if text is not None:
            # The prompt's own box, in the window it holds modal: the main window has text
            # boxes too, listed first, and a click on one of them, in a window the prompt
            # blocks, sent the typing nowhere (the prompt then took an empty answer).
            modal = wait_until(lambda: self.state().get("modal"), timeout, step=0.1,
                               message=f"{self.name}: a prompt")
            box = self.find(cls="QLineEdit", window=modal, timeout=timeout)
            self.click(box)
            self.key("ctrl+a")
            self.type(text)
        if button:
            self.click(self.find(cls="QPushButton", text=button, timeout=timeout))
        else:
            self.key("Return")

    def select(self, combo, item):
        """Opens a drop-down list and clicks one of its entries, once the list has stopped
        moving: a click where a list still opening was reported lands on what lies under it
        (the song grid, whose selection it clears), which an entry already chosen would hide."""
        self.click(self.find(name=combo))
        listed = self.steady(cls="QComboBoxListView")
        self.click(self.row(listed, item))
        self.absent(cls="QComboBoxListView", timeout=10)
        wait_until(lambda: self.find(name=combo)["text"] == item, 10, message=f"{combo} to show '{item}'")

    def fill(self, name, text, **kw):
        """Replaces the text of a one-line box by typing, as often as it takes to arrive whole.

        xdotool types a letter beyond the keyboard's by lending it a spare key for a moment; on a
        busy machine the program may read the key after it was given back, and a letter is lost
        or changed. The story wanted its own text in the box, so what arrived is read back and
        typed again; a box that keeps changing what is typed is left to the story to judge."""
        for _ in range(3):
            self.click(self.find(name=name, **kw))
            self.key("ctrl+a")
            self.type(text)
            try:
                wait_until(lambda: self.find(name=name, **kw).get("text") == text, 5, step=0.2)
                return
            except ScenarioFailure:
                continue

    def pick(self, path, timeout=20):
        """Answers an open file or folder picker by typing the path, as a user can."""
        box = self.find(name="fileNameEdit", timeout=timeout)
        self.click(box)
        self.key("ctrl+a")
        self.type(path)
        self.key("Return")
        self.absent(name="fileNameEdit", timeout=timeout)

    def messages(self):
        """The texts of the message boxes now open."""
        return [c.text for c in self.all(name="qt_msgbox_label")]

    def dismiss(self, button="OK"):
        """Closes the open message box with that button; returns its text."""
        text = self.find(name="qt_msgbox_label")["text"]
        self.click(self.find(cls="QPushButton", text=button))
        return text

    def message(self, contains, timeout=30):
        """Waits for a message that holds the text; returns the label."""
        return self.find(contains=contains, cls="QLabel", timeout=timeout)

    def drag(self, start, end, steps=12, hold=0.15):
        (x0, y0), (x1, y1) = point(start), point(end)
        pointer = self.sc.desktop.timed()
        pointer.apart(x0, y0, 1)
        pointer.move(x0, y0)
        self.xdo("mousedown", 1)
        pointer.pressed(x0, y0, 1)
        time.sleep(hold)
        for i in range(1, steps + 1):
            self.sc.desktop.timed().move(x0 + (x1 - x0) * i // steps, y0 + (y1 - y0) * i // steps)
            time.sleep(0.03)
        time.sleep(hold)
        self.xdo("mouseup", 1)
        time.sleep(0.3)

    def key(self, *keys, pause=0.3):
        self.xdo("key", "--clearmodifiers", *keys)
        time.sleep(pause)

    def type(self, text, pause=0.3):
        self.sc.desktop.bind_letters(text)
        self.xdo("type", "--delay", 30, text)
        time.sleep(pause)

    def xwindow(self, title):
        """The X window of this process with that title (the WM frames it)."""
        def look():
            r = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.pid), "--name",
                                "^" + title + "$"], env=self.sc.desktop.env, capture_output=True, text=True)
            return r.stdout.split()[0] if r.stdout.split() else None

        return wait_until(look, 30, step=0.2, message=f"{self.name}: an X window '{title}'")

    def placed(self, title):
        """Where the window manager placed the window, frame included, as the X server
        says (xwininfo for the window, the manager's _NET_FRAME_EXTENTS for its frame):
        (x, y, width, height)."""
        wid = self.xwindow(title)
        env = self.sc.desktop.env
        info = subprocess.run(["xwininfo", "-id", wid], env=env, capture_output=True, text=True, check=True).stdout
        field = {k.strip(): v.strip() for k, _, v in (line.partition(":") for line in info.splitlines()) if v}
        x, y = int(field["Absolute upper-left X"]), int(field["Absolute upper-left Y"])
        w, h = int(field["Width"]), int(field["Height"])
        extents = wait_until(lambda: subprocess.run(["xprop", "-id", wid, "_NET_FRAME_EXTENTS"], env=env,
                                                    capture_output=True, text=True).stdout.partition("=")[2],
                             10, message="the window manager's frame")
        left, right, top, bottom = (int(v) for v in extents.split(","))
        return x - left, y - top, w + left + right, h + top + bottom

    def frame_of(self, title):
        """The window manager's frame around the window of that title: its X window id."""
        info = subprocess.run(["xwininfo", "-tree", "-id", self.xwindow(title)], env=self.sc.desktop.env,
                              capture_output=True, text=True, check=True).stdout
        return info.split("Parent window id: ", 1)[1].split()[0]

    def settled(self, title, timeout=10):
        """Where the window manager placed the window (placed) once it stays put: a window
        just shown may still be framed and moved."""
        last = None
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            now = self.placed(title)
            if now == last:
                return now
            last = now
            time.sleep(0.3)
        return last

    def activate(self, title):
        """Brings a window of this process to the front, as a user's click on its title bar
        does: another program's window over it would take the clicks meant for it."""
        wid = self.xwindow(title)
        self.xdo("windowactivate", "--sync", wid)

        # The window manager may still be handing the focus over when xdotool returns; a key
        # pressed before it arrived goes to the window before.
        def active():
            r = subprocess.run(["xdotool", "getactivewindow"], env=self.sc.desktop.env, capture_output=True,
                               text=True)
            if r.stdout.strip() == str(wid):
                return True
            self.xdo("windowactivate", wid)
            return False

        wait_until(active, 20, step=0.3, message=f"{self.name}: the window '{title}' to take the focus")
        time.sleep(0.3)
        return wid

    def close_window(self, title):
        """Closes a window as a user does, through the window manager (Alt+F4)."""
        self.activate(title)
        self.key("alt+F4")

    def wait_gone(self, timeout=60):
        wait_until(lambda: not self.alive(), timeout, message=f"{self.name} to end")


class App(Program):
    """A program the scenario starts itself."""

    def __init__(self, scenario, program, args=(), env=None, name=None, cpus=None):
        """`cpus`: the cores it runs on from its first step (spawn)."""
        probe = os.path.join(scenario.root, "probe")
        os.makedirs(probe, exist_ok=True)
        self.log_path = os.path.join(scenario.root, f"{name or program}.log")
        full = dict(scenario.env, MLW_PROBE_DIR=probe, QT_PLUGIN_PATH=os.path.join(BUILD, "plugins"),
                    QT_QPA_GENERIC_PLUGINS="mlwprobe", QT_QPA_PLATFORM="xcb", **(env or {}))
        self.log = open(self.log_path, "wb")
        self.proc = spawn([os.path.join(BIN, program), *args], cpus=cpus, env=full, stdout=self.log,
                          stderr=subprocess.STDOUT, cwd=scenario.root)
        super().__init__(scenario, self.proc.pid, probe, name or program)
        scenario.apps.append(self)

    def alive(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout=60):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise ScenarioFailure(f"{self.name} did not end within {timeout}s")

    def close_and_wait(self, title, timeout=90):
        """Closes the window through the window manager and waits for the program to end.
        Returns the exit code."""
        self.close_window(title)
        return self.wait_exit(timeout)

    def output(self):
        self.log.flush()
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
                self.proc.wait(5)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                try:
                    os.killpg(self.proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.proc.wait()
        self.log.close()


class Scenario:
    """One user story's world: desktop, temp folder, settings store, drive map and iPod."""

    def __init__(self, name, sound=False):
        self.name = name
        scratch = os.path.join(BUILD, "scenario-scratch")
        os.makedirs(scratch, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix=name + "-", dir=scratch)
        self.ipod = os.path.join(self.root, "ipod")
        self.tmp = os.path.join(self.root, "tmp")
        self.files = os.path.join(self.root, "files")
        self.registry = os.path.join(self.root, "registry.sqlite")
        for d in (self.tmp, self.files):
            os.makedirs(d, mode=0o700)
        self.apps = []
        self.failures = []
        run_dir = os.path.join(self.root, "run")
        os.makedirs(run_dir, mode=0o700)
        # Every process the story starts carries this in its environment, and so do theirs:
        # what is left at the end is found by it.
        self.mark = self.root
        os.environ[RUN_MARK] = self.mark
        self.sweeper = start_sweeper(self.mark)
        self.desktop = None
        self.desktop = Desktop(self.root)
        self.env = dict(self.desktop.env, TMPDIR=self.tmp, MELLOWIN_REGISTRY=self.registry,
                        MELLOWIN_DRIVES=f"E:={self.ipod};F:={self.files}", HOME=self.root,
                        XDG_CONFIG_HOME=os.path.join(self.root, "config"), XDG_RUNTIME_DIR=run_dir,
                        MELLOWIN_AUDIO="null")
        if sound:
            self.env["PULSE_SERVER"] = self.desktop.start_sound(self.root)
            self.env.pop("MELLOWIN_AUDIO")

    def use_screen(self, size):
        """Puts the story on a new desktop of that screen size (width, height), its first
        ended: the programs started after it show there."""
        for app in self.apps:
            check(not app.alive(), f"{app.name} still runs on the screen being left")
        self.desktop.close()
        self.desktop = Desktop(self.root, size)
        self.env.update(DISPLAY=self.desktop.display)

    def make_ipod(self, small=True):
        """The demo iPod: four one-second songs, or (not small) 36 songs of six seconds."""
        run([os.path.join(SOURCE, "scripts", "make-demo-ipod"), *(["--small"] if small else []), self.ipod],
            env=dict(os.environ, MLW_BIN_DIR=BIN))

    def add_songs(self, songs, ipod=None):
        """Adds songs to the iPod (or another iPod's folder) with the suite's own tools, as
        the demo iPod is made: songs = [(file name, title, artist, album[, pitch of its tone
        in Hz[, seconds]])]."""
        work = os.path.join(self.root, "fixture-tmp")
        os.makedirs(work, mode=0o700, exist_ok=True)
        env = dict(os.environ, TMPDIR=work, MELLOWIN_DRIVES=f"E:={ipod or self.ipod};F:={self.files}")
        run([os.path.join(BIN, "topc"), "-m=E:"], env=env)
        for name, title, artist, album, *tone in songs:
            pitch, seconds = tone[0] if tone else 330, tone[1] if len(tone) > 1 else 1
            run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                 f"sine=frequency={pitch}:duration={seconds}",
                 "-metadata", f"title={title}", "-metadata", f"artist={artist}", "-metadata", f"album={album}",
                 "-c:a", "libmp3lame", "-b:a", "128k", os.path.join(self.files, name)])
            run([os.path.join(BIN, "addsong"), "-m=E:", "--duplicate", "F:\\" + name], env=env)
        run([os.path.join(BIN, "toipod"), "-m=E:", "-n=Demo iPod"], env=env)

    def temp_of(self, ipod=None):
        """The temp folder a program working on the iPod's folder keeps its files in: the
        iPod's own under the user's, where there is one."""
        st = os.stat(ipod or self.ipod)
        user = os.path.join(self.tmp, f"mellowin-{os.getuid()}")
        # Named by the folder's device and inode, and by the iPod's own mark where it tells one.
        name = f"ipod-{st.st_dev:x}-{st.st_ino:x}"
        own = sorted(os.path.join(user, n) for n in (os.listdir(user) if os.path.isdir(user) else [])
                     if n == name or n.startswith(name + "-"))
        return own[-1] if own else user

    def start(self, program="mellowin", *args, **kw):
        return App(self, program, args, **kw)

    def mellowin(self, name="mellowin"):
        """Starts the main program and waits for its window with the song grid filled."""
        app = self.start("mellowin", name=name)
        app.find(name="frmMain", timeout=60)
        app.find(name="grdMusic", timeout=60)
        wait_until(lambda: app.find(name="grdMusic").get("rowCount", 0) > 0, 30, message="the song grid to fill")
        app.framed()
        return app

    # Peers.
    def read_ipod(self):
        """The iPod's database as gnupod's tunes2pod reads it (its own folder, beside ours)."""
        os.makedirs(os.path.join(self.ipod, "iPod_Control", ".gnupod"), exist_ok=True)
        run(["tunes2pod", "--force", "-m", self.ipod])
        return ET.parse(os.path.join(self.ipod, "iPod_Control", ".gnupod", "GNUtunesDB.xml")).getroot()

    def ipod_songs(self):
        return [dict(f.attrib) for f in self.read_ipod().iter("file")]

    def gpod_songs(self):
        """The iPod's songs as libgpod reads them (testing/mlw_gpod_read): ratings 0-100,
        numbers as numbers."""
        out = subprocess.run([os.path.join(BUILD, "testing", "mlw_gpod_read"), self.ipod], capture_output=True,
                             text=True, timeout=60)
        check(out.returncode == 0, f"libgpod cannot read the iPod: {out.stderr.strip()}")
        return json.loads(out.stdout)

    def ipod_playlists(self):
        return {p.get("name"): [a.get("id") for a in p] for p in self.read_ipod().iter("playlist")}

    def song_file(self, song):
        """Where a song's file is, from the iPod path the database holds."""
        return os.path.join(self.ipod, *song["path"].strip(":").split(":"))

    def expect(self, condition, message):
        """A check the story goes on after: every failed one is reported at its end."""
        if not condition:
            print("FAILED:", message)
            self.shot(f"expect{len(self.failures) + 1}")
            self.failures.append(message)

    def shot(self, label):
        return self.desktop.screenshot(os.path.join(SHOTS, f"scenario-{self.name}-{label}.png"))

    def leftovers(self):
        """Processes started for this scenario that left their starter's process group (a
        detached server): they carry its probe folder in their environment."""
        mark = ("MLW_PROBE_DIR=" + os.path.join(self.root, "probe")).encode()
        found = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/environ", "rb") as f:
                        if mark in f.read().split(b"\0"):
                            found.append(int(entry))
                except OSError:
                    pass
        return found

    def close(self, keep):
        """Ends every process the story started, in order, then any left over; returns what
        was still running after the orderly end (a fault of the story or the programs)."""
        steps = [app.stop for app in self.apps] + [self.stop_leftovers]
        if self.desktop:
            steps.append(self.desktop.close)
        for step in steps:
            try:
                step()
            except Exception:  # one step's failure must not leave the others running
                traceback.print_exc()
        # What ends on its own after its X server or parent went gets the time to do so.
        try:
            wait_until(lambda: not marked(self.mark), 20, step=0.2, message="the story's processes to end")
            left = []
        except ScenarioFailure:
            left = marked(self.mark)
        for pid, _ in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        os.close(self.sweeper)
        if not keep and not left:
            shutil.rmtree(self.root, ignore_errors=True)
        return left

    def stop_leftovers(self):
        for pid in self.leftovers():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


class SinkRecorder:
    """What the story's sound server plays, recorded off its null sink's monitor by
    PulseAudio's own parec: 16-bit mono at 44.1 kHz."""

    def __init__(self, scenario):
        self.path = os.path.join(scenario.root, f"sink-{len(os.listdir(scenario.root))}.raw")
        self.out = open(self.path, "wb")
        self.proc = spawn(["parec", "-d", "mlwnull.monitor", "--format=s16le", "--rate=44100", "--channels=1",
                           "--latency-msec=20"], env=scenario.env, stdout=self.out, stderr=subprocess.DEVNULL)

    def wait_for(self, seconds, timeout=60):
        """Waits until the server has played that many seconds into the recording: its own
        count of the sound, which a busy machine may deliver late but never short."""
        self.out.flush()
        wait_until(lambda: os.path.getsize(self.path) >= seconds * 44100 * 2 or self.proc.poll() is not None,
                   timeout, step=0.1, message=f"{seconds} s of the sound server's sound")

    def stop(self):
        """Ends the recording; returns its samples."""
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        self.out.close()
        return samples(open(self.path, "rb").read())


def samples(raw):
    import array
    out = array.array("h")
    out.frombytes(raw[:len(raw) // 2 * 2])
    return out


def decode(path, both=False):
    """A sound file as ffmpeg decodes it for a stereo output (a mono song on both sides, as
    every player here plays it): the left channel's 16-bit samples at 44.1 kHz, or both
    channels interleaved."""
    pcm = samples(subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", path, "-f", "s16le", "-ac",
                                  "2", "-ar", "44100", "-"], capture_output=True, check=True).stdout)
    return pcm if both else pcm[0::2]


def tone(pcm, floor=300):
    """(loudness, pitch in Hz, seconds heard) of the audible part of a mono sound: its RMS
    and the rate its waveform crosses zero, over the stretch from its first to its last
    sample above the floor."""
    loud = [i for i in range(0, len(pcm), 16) if abs(pcm[i]) > floor]
    if len(loud) < 2:
        return 0.0, 0.0, 0.0
    part = pcm[loud[0]:loud[-1] + 1]
    rms = (sum(x * x for x in part) / len(part)) ** 0.5
    crossings = sum(1 for a, b in zip(part, part[1:]) if (a < 0) != (b < 0))
    seconds = len(part) / 44100
    return rms, crossings / 2 / seconds, seconds


def point(where):
    """A screen point: a control's or row's centre, or an (x, y) pair."""
    if isinstance(where, dict):
        x, y, w, h = where["rect"]
        return x + w // 2, y + h // 2
    return where


def mktunes_died_of_its_own(argv, stderr):
    """Whether a failed run was gnuPod's mktunes dying on a sound-check value of its own
    making while it writes its shuffle database, on a database it writes cleanly every other
    time (it turns on the order Perl's hashes take, new in each run): such a run is made
    again (the C++ tests' runGnupod knows the same two forms)."""
    return os.path.basename(argv[0]) == "mktunes" and (
        "Can't take log" in stderr or "Cannot pack NaN" in stderr)


def run(argv, **kw):
    failed = ""
    # An empty input, whatever the story's own: the writer tool reads a request from a pipe.
    if "input" not in kw:
        kw.setdefault("stdin", subprocess.DEVNULL)
    for attempt in range(4):
        r = subprocess.run(argv, capture_output=True, text=True, **kw)
        # Made again three times at most.
        if r.returncode == 0 or not mktunes_died_of_its_own(argv, r.stderr):
            break
        failed += f"{r.stdout}{r.stderr}(mktunes made again)\n"
    if r.returncode != 0:
        raise ScenarioFailure(f"{' '.join(argv)} failed ({r.returncode}): {failed}{r.stdout}{r.stderr}")
    return r.stdout


def check(condition, message):
    if not condition:
        raise ScenarioFailure(message)


# What the window benches (bench/*/…_window_bench.py) share: they start the real programs
# through this harness outside a story.

def load():
    """The machine's one-minute load average, printed beside each figure a bench gives."""
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def cpu_numbers(spec):
    """The cores a taskset list names ("0,1", "4-7"); none for an empty list."""
    out = []
    for part in (spec or "").split(","):
        if part:
            a, _, b = part.partition("-")
            out += range(int(a), int(b or a) + 1)
    return out


def other_cores(cpus):
    """The cores outside a taskset list, in order."""
    return sorted(set(range(os.cpu_count())) - set(cpu_numbers(cpus)))


def pin(pid, cpus):
    """Keeps a started process, threads and all, on the cores of a taskset list; nothing
    without one."""
    if cpus:
        subprocess.run(["taskset", "-a", "-p", "-c", cpus, str(pid)], capture_output=True)


def observe_from_others(cpus):
    """Keeps the bench itself, every thread of it and what it starts later, off the cores of a
    taskset list, which are the measured program's. A bench polls the window and /proc
    without pause while it waits; with the other cores busy, the scheduler ran those polls on
    the measured cores, in the program's time. What the bench pins to the list stays there.
    Nothing without a list, or when the list names every core."""
    others = other_cores(cpus)
    if not cpus or not others:
        return
    for task in os.listdir("/proc/self/task"):
        try:
            os.sched_setaffinity(int(task), others)
        except OSError:
            pass  # a thread that ended meanwhile


def spin_others(cpus, count):
    """`count` spinning processes on the cores outside a taskset list: a bench's load."""
    others = other_cores(cpus)
    return [spawn(["taskset", "-c", str(others[i % len(others)]) if others else "0",
                   sys.executable, "-c", "while True: pass"]) for i in range(count)]


class World:
    """What App needs of a scenario, for a bench that is not one: a root folder, an
    environment, a desktop."""

    def __init__(self, root, desktop, env):
        self.root, self.desktop, self.env, self.apps = root, desktop, env, []


def main(stories, argv):
    """Runs one story by name: scenarios.py NAME."""
    if len(argv) != 2 or argv[1] not in stories:
        print("usage: scenarios.py STORY\nstories: " + " ".join(sorted(stories)))
        return 2
    name = argv[1]
    story, sound = stories[name]
    started = time.monotonic()

    # A time-out or an interrupt ends the story through its clean-up like a failure does.
    def stopped(number, _):
        raise ScenarioFailure(f"stopped by signal {number}")

    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(number, stopped)
    sc = None
    ok = False
    skipped = None
    try:
        sc = Scenario(name, sound=sound)
        story(sc)
        if sc.failures:
            raise ScenarioFailure("; ".join(sc.failures))
        ok = True
    except ScenarioSkip as e:
        skipped, ok = str(e), True
    except BaseException:
        traceback.print_exc()
        if sc and sc.desktop:
            try:
                print("screenshot:", sc.shot("failed"))
            except Exception as e:  # a picture is a help, not the verdict
                print("no screenshot:", e)
        for app in (sc.apps if sc else []):
            print(f"--- output of {app.name} ---\n{app.output()[-4000:]}")
    finally:
        left = sc.close(keep=not ok) if sc else []
        if not sc and os.environ.get(RUN_MARK):
            for pid, _ in marked(os.environ[RUN_MARK]):
                os.kill(pid, signal.SIGKILL)
    if left:
        print("FAILED: still running after the story ended: " + ", ".join(f"{n} ({p})" for p, n in left))
        ok = False
    if skipped and ok:
        print(f"{name}: skipped: {skipped}")
        return SKIP_CODE
    print(f"{name}: {'passed' if ok else 'FAILED'} in {time.monotonic() - started:.1f}s"
          + ("" if ok or not sc else f" (its files are kept in {sc.root})"))
    return 0 if ok else 1
