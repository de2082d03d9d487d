"""Stories of writing to the iPod: one copy of the program at a time, another program's
changes, a full iPod, an iPod pulled out. Merged into scenarios.py's STORIES."""
import ctypes
import errno
import os
import select
import shutil
import signal
import struct
import subprocess
import threading
import xml.etree.ElementTree as ET

from harness import BIN, RUN_MARK, SOURCE, ScenarioFailure, ScenarioSkip, check, run, wait_until
from sound_files import make_song
from window_steps import close_main, edit_in_grid, has_row, seconds, settle, song_by_title


def settle_messages(app, until, answers, timeout=120):
    return settle(app, until, timeout=timeout, answers=answers)


def other_copies(s):
    """Copies started with another temp folder and another drive letter for the same iPod
    end at once; a copy that crashed leaves no lock in the way of the next start."""
    s.make_ipod()
    first = s.mellowin("copy-a")
    other_tmp = os.path.join(s.root, "tmp-b")
    os.makedirs(other_tmp, mode=0o700)
    second = s.start("mellowin", name="copy-b",
                     env={"TMPDIR": other_tmp, "MELLOWIN_DRIVES": f"G:={s.ipod};F:={s.files}"})
    second.wait_exit(60)
    check(not [f for f in os.listdir(other_tmp) if f.upper().endswith("TMPTUNESDB.XML")],
          f"the second copy read the iPod into its own temp folder: {os.listdir(other_tmp)}")
    edit_in_grid(first, "Gravel", "Set", "Rating", text="4")
    edit_in_grid(first, "Open Skies", "Set", "Comment", text="only copy A")
    check(close_main(first) == 0, "copy A ended with an error")
    songs = s.ipod_songs()
    check(song_by_title(songs, "Gravel").get("rating") == "80", f"rating: {songs}")
    check(song_by_title(songs, "Open Skies").get("comment") == "only copy A", f"comment: {songs}")

    # A copy killed outright: the next start opens the iPod as usual.
    crashed = s.mellowin("crashed")
    os.killpg(crashed.proc.pid, signal.SIGKILL)
    crashed.wait_exit(30)
    after = s.mellowin("after-crash")
    edit_in_grid(after, "Gravel", "Set", "Year", text="1987")
    check(close_main(after) == 0, "the copy started after the crash ended with an error")
    check(song_by_title(s.ipod_songs(), "Gravel").get("year") == "1987", "the edit after the crash is lost")


class AdderHold:
    """Holds the import's add-song tool once it has put the first song into the work file, as
    a slow disk would hold it there: the kernel stops the tool's next opening of a later
    song's file (fanotify, which asks this watcher before the open goes on) until release().
    Any other opening of the files goes on at once.

    Watching for the tool among the running processes lost the race on a busy machine: the
    tool can add all the songs between two looks."""

    FAN_CLOEXEC, FAN_CLASS_CONTENT, FAN_MARK_ADD, FAN_OPEN_PERM, FAN_ALLOW = 0x1, 0x4, 0x1, 0x10000, 0x1
    EVENT = struct.Struct("IBBHQii")  # struct fanotify_event_metadata
    RESPONSE = struct.Struct("iI")  # struct fanotify_response

    def __init__(self, s, work_file, title, later_files):
        self.mark, self.work_file, self.title = s.mark, work_file, title
        self.pids, self.held_events, self.failure = [], [], None
        self.done = threading.Event()
        libc = ctypes.CDLL(None, use_errno=True)
        libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int, ctypes.c_char_p]
        self.fd = libc.fanotify_init(self.FAN_CLASS_CONTENT | self.FAN_CLOEXEC, os.O_RDONLY)
        if self.fd < 0 and ctypes.get_errno() == errno.EPERM:
            raise ScenarioSkip("holding the import needs fanotify, which only root may use")
        check(self.fd >= 0, f"the hold needs fanotify, which this machine refused: {os.strerror(ctypes.get_errno())}")
        for path in later_files:
            if libc.fanotify_mark(self.fd, self.FAN_MARK_ADD, self.FAN_OPEN_PERM, -100, os.fsencode(path)) != 0:
                os.close(self.fd)
                check(False, f"fanotify does not watch {path}: {os.strerror(ctypes.get_errno())}")
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def is_adder(self, pid):
        try:
            if open(f"/proc/{pid}/comm").read().strip() != "addsong":
                return False
            with open(f"/proc/{pid}/environ", "rb") as f:
                return f"{RUN_MARK}={self.mark}".encode() in f.read().split(b"\0")
        except OSError:
            return False

    def allow(self, event_fd):
        os.write(self.fd, self.RESPONSE.pack(event_fd, self.FAN_ALLOW))
        os.close(event_fd)

    def watch(self):
        try:
            while not self.done.is_set():
                if not select.select([self.fd], [], [], 0.2)[0]:
                    continue
                data = os.read(self.fd, 4096)
                for at in range(0, len(data), self.EVENT.size):
                    _, _, _, _, _, event_fd, pid = self.EVENT.unpack_from(data, at)
                    if event_fd < 0:
                        continue
                    # The tool may open the next songs before it puts the first into the
                    # work file (it copies the lines at hand before it lists them): only an
                    # opening after that is held.
                    if self.is_adder(pid) and not self.done.is_set() and self.first_in():
                        self.pids.append(pid)
                        self.held_events.append(event_fd)
                    else:
                        self.allow(event_fd)
        except Exception as e:  # told by held()
            self.failure = repr(e)

    def first_in(self):
        with open(self.work_file, encoding="utf-8", errors="replace") as f:
            return f'title="{self.title}"' in f.read()

    def held(self):
        """Waits for the tool to be held with the first song in the work file."""
        wait_until(lambda: self.held_events or self.failure or not self.thread.is_alive(), 180, step=0.2,
                   message="the add-song tool to open a song after the first is listed")
        check(self.held_events and not self.failure and self.first_in(),
              f"the import was not held after its first song: {self.failure or 'the first song is not listed'}")
        return self.pids

    def release(self):
        """Lets the tool go on; once only, as a story's clean-up may call it again."""
        if self.fd is None:
            return
        self.done.set()
        self.thread.join(10)
        for event_fd in self.held_events:
            self.allow(event_fd)
        self.held_events = []
        # Closing the group lets every open it was asked about go on.
        os.close(self.fd)
        self.fd = None


def copies_across_sessions(s):
    """A copy started from another session (another runtime folder: su, cron, ssh) while
    the first copy imports meets the first's lock and ends with a message; every song the
    first imported is listed on the iPod, and every listed song has its file there."""
    s.make_ipod()
    before = {x["title"] for x in s.ipod_songs()}
    folder = os.path.join(s.files, "long")
    titles = [f"Long Song {n}" for n in range(1, 7)]
    for n, title in enumerate(titles):
        make_song(os.path.join(folder, f"long{n}.mp3"), title, duration=480, pitch=300 + 50 * n)
    first = s.mellowin("copy-a")
    first.press("butImport")
    first.press("cmdAddFolder")
    first.pick(folder)
    settle(first, lambda: first.find(name="cmdAddFile")["enabled"], answers={"subfolders": "No"})
    work_file = os.path.join(s.temp_of(), "E.TMPtunesDB.xml")
    hold = AdderHold(s, work_file, titles[0], [os.path.join(folder, f"long{n}.mp3") for n in range(1, len(titles))])
    first.press("cmdTransferToiPod")
    hold.held()

    other_run = os.path.join(s.root, "run-b")
    os.makedirs(other_run, mode=0o700)
    second = s.start("mellowin", name="copy-b", env={"XDG_RUNTIME_DIR": other_run})

    def outcome():
        if not second.alive():
            return "ended"
        if second.messages():
            return "message"
        return "opened" if second.all(name="frmMain") else None

    got = wait_until(outcome, 120, step=0.3, message="the second copy to refuse or open")
    s.shot("second-copy")
    if got == "message":
        text = second.dismiss()
        s.expect("already open" in text, f"the second copy said: {text}")
        s.expect(second.wait_exit(60) == 1, "the second copy did not end as a refused start ends")
    else:
        s.expect(False, f"the second copy did not refuse the iPod the first imports to ({got})")
    hold.release()
    seen = settle(first, lambda: first.find(name="cmdAddFile")["enabled"] and not first.all(cls="frmImportToIpod"),
                    timeout=300)
    check(close_main(first) == 0, f"copy A ended with an error: {seen}")
    if second.alive():
        close_main(second)

    songs = s.ipod_songs()
    missing = set(titles) - ({x["title"] for x in songs} - before)
    check(not missing, f"imported songs missing from the iPod's database: {sorted(missing)} {seen}")
    listed = set()
    for song in songs:
        path = s.song_file(song)
        s.expect(os.path.isfile(path), f"'{song['title']}' is listed but its file is not on the iPod: {path}")
        listed.add(os.path.normcase(path).lower())
    music = os.path.join(s.ipod, "iPod_Control", "Music")
    unlisted = [os.path.join(d, f) for d, _, fs in os.walk(music) for f in fs
                if os.path.normcase(os.path.join(d, f)).lower() not in listed]
    check(not unlisted, f"files on the iPod that no song lists: {unlisted}")


def copies_on_two_ipods(s):
    """Two copies of the program on two iPods, each on drive E: of its own drive map, with
    one temp folder: the second's start clears and reads nothing of the first's files (its
    work file, converted sounds, trace), and the first writes its own iPod as it read it."""
    s.make_ipod()
    before = sorted(x["title"] for x in s.ipod_songs())
    # The other iPod: the small demo iPod with a song of its own, which copy B's grid shows.
    other = os.path.join(s.root, "ipod-b")
    run([os.path.join(SOURCE, "scripts", "make-demo-ipod"), "--small", other], env=dict(os.environ, MLW_BIN_DIR=BIN))
    s.add_songs([("only-b.mp3", "Only On B", "Scenario Band", "Scenario Album")], ipod=other)
    first = s.mellowin("copy-a")
    temp_a = s.temp_of()
    work_a = os.path.join(temp_a, "E.TMPtunesDB.xml")
    check(os.path.isfile(work_a), f"copy A keeps no work file in {temp_a}: {os.listdir(temp_a)}")
    with open(work_a, "rb") as f:
        work_before = f.read()
    planted = {"I0001.wav": b"RIFF copy A's sound", "Mellowin_TracingResults.txt": b"copy A's trace"}
    for name, data in planted.items():
        with open(os.path.join(temp_a, name), "wb") as f:
            f.write(data)

    other_run = os.path.join(s.root, "run-b")
    os.makedirs(other_run, mode=0o700)
    second = s.start("mellowin", name="copy-b",
                     env={"XDG_RUNTIME_DIR": other_run, "MELLOWIN_DRIVES": f"E:={other};F:={s.files}"})
    second.find(name="grdMusic", timeout=60)
    wait_until(lambda: has_row(second, "grdMusic", "Only On B"), 60,
               message="copy B's grid to show the other iPod's songs")
    for name, data in planted.items():
        path = os.path.join(temp_a, name)
        s.expect(os.path.isfile(path) and open(path, "rb").read() == data,
                 f"copy B's start took copy A's {name}")
    with open(work_a, "rb") as f:
        s.expect(f.read() == work_before, "copy B's start replaced copy A's work file")

    # Copy B's window stands over copy A's: it goes first.
    check(close_main(second) == 0, "copy B ended with an error")
    edit_in_grid(first, "Gravel", "Set", "Rating", text="4")
    check(close_main(first) == 0, "copy A ended with an error")
    songs = s.ipod_songs()
    s.expect(sorted(x["title"] for x in songs) == before,
             f"copy A's iPod holds other songs: {sorted(x['title'] for x in songs)}")
    s.expect(song_by_title(songs, "Gravel").get("rating") == "80", f"copy A's rating is lost: {songs}")


def outside_change(s):
    """Another program adds a song to the iPod while the program is open: the program's next
    write brings its own edit onto the iPod as the other program left it, asking nothing (no
    value was changed on both sides), and the grid shows the other program's song."""
    s.make_ipod()
    app = s.mellowin()
    s.add_songs([("outside.mp3", "Added Outside", "Other Program", "Elsewhere")])
    check(song_by_title(s.ipod_songs(), "Added Outside"), "the outside tool did not add its song")
    edit_in_grid(app, "Gravel", "Set", "Rating", text="4")
    seen = settle_messages(app, lambda: has_row(app, "grdMusic", "Added Outside"),
                           answers={"changed by another program": "Yes"}, timeout=60)
    check(not any("changed by another program" in t for t in seen), f"asked though only one side changed: {seen}")
    songs = s.ipod_songs()
    check(song_by_title(songs, "Added Outside"), "the write dropped the song added outside")
    check(song_by_title(songs, "Gravel").get("rating") == "80", f"the rating is lost: {songs}")
    # From the merged database, later edits are written as any other.
    edit_in_grid(app, "Open Skies", "Set", "Year", text="1990")
    check(close_main(app) == 0, "the program ended with an error")
    songs = s.ipod_songs()
    check(song_by_title(songs, "Added Outside"), f"the song added outside is gone: {songs}")
    check(song_by_title(songs, "Open Skies").get("year") == "1990", f"the later edit is lost: {songs}")


def mount_tmpfs(s, size):
    """Mounts a small file system of its own on the iPod's folder, as a real iPod's disk is
    mounted (the tests run as root)."""
    os.makedirs(s.ipod, exist_ok=True)
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "mlw-ipod", s.ipod],
                       capture_output=True, text=True)
    check(r.returncode == 0, f"cannot mount a file system for the iPod (root is needed): {r.stderr}")


def unmount(s):
    subprocess.run(["umount", "-l", s.ipod], capture_output=True)


def fill(folder, leave=0):
    """Fills the file system of the folder to the last byte but `leave`; returns the
    filler's path."""
    spare = os.path.join(folder, "spare.bin")
    if leave:
        with open(spare, "wb") as f:
            f.write(b"\1" * leave)
    filler = os.path.join(folder, "filler.bin")
    block = b"\0" * 65536
    with open(filler, "wb", buffering=0) as f:
        try:
            while True:
                f.write(block)
        except OSError:
            pass
        try:
            while True:
                f.write(b"\0")
        except OSError:
            pass
    if leave:
        os.remove(spare)
    return filler


def songs_of_copy(s):
    """The iPod's songs as tunes2pod reads them from a copy of its database (the full iPod
    has no room for tunes2pod's own file)."""
    side = os.path.join(s.root, "reader")
    shutil.rmtree(side, ignore_errors=True)
    os.makedirs(os.path.join(side, "iPod_Control", "iTunes"))
    os.makedirs(os.path.join(side, "iPod_Control", ".gnupod"))
    shutil.copy(os.path.join(s.ipod, "iPod_Control", "iTunes", "iTunesDB"),
                os.path.join(side, "iPod_Control", "iTunes", "iTunesDB"))
    run(["tunes2pod", "--force", "-m", side])
    root = ET.parse(os.path.join(side, "iPod_Control", ".gnupod", "GNUtunesDB.xml")).getroot()
    return [dict(f.attrib) for f in root.iter("file")]


def full_ipod(s):
    """With the iPod's disk full, a rating (written at once) and the close both say the iPod
    was not updated; the edits stay, and reach the iPod once there is room (libgpod and
    tunes2pod read them), and nothing of the session stays in the temp folder. A close the
    user lets go on without the edits leaves the work file that holds them."""
    mount_tmpfs(s, "4m")
    try:
        s.make_ipod()
        app = s.mellowin()
        temp = s.temp_of()
        # Room for the write's small batch file, none for the database the writer makes.
        filler = fill(s.ipod, leave=4096)
        edit_in_grid(app, "Gravel", "Set", "Rating", text="4")
        app.message("The iPod was not updated", timeout=60)
        s.shot("not-updated")
        text = app.dismiss()
        check("full" in text, f"the message does not say the iPod is full: {text!r}")
        check(song_by_title(songs_of_copy(s), "Gravel").get("rating") != "80", "the full iPod took the rating")
        # Not a byte left.
        fill(os.path.join(s.ipod, "iPod_Control"))
        edit_in_grid(app, "Open Skies", "Set", "Comment", text="kept for later")
        app.message("The iPod was not updated", timeout=60)
        app.dismiss()
        check("kept for later" in app.row("grdMusic", "Open Skies")["texts"], "the grid lost the comment")
        # Closing still cannot write: the user is told and keeps the program open.
        app.close_window(app.find(name="frmMain")["title"])
        app.message("The iPod was not updated", timeout=60)
        app.dismiss()
        app.message("not on the iPod", timeout=30)
        app.answer(button="No")
        check(app.alive(), "the program closed although the user chose to keep it open")
        # Room again: the close writes every edit kept meanwhile.
        os.remove(filler)
        os.remove(os.path.join(s.ipod, "iPod_Control", "filler.bin"))
        check(close_main(app) == 0, "the program ended with an error")
        songs = s.ipod_songs()
        check(song_by_title(songs, "Gravel").get("rating") == "80", f"the rating never reached the iPod: {songs}")
        check(song_by_title(songs, "Open Skies").get("comment") == "kept for later",
              f"the comment never reached the iPod: {songs}")
        check(song_by_title(s.gpod_songs(), "Gravel").get("rating") == 80,
              f"libgpod reads another rating: {s.gpod_songs()}")
        kept = [n for n in os.listdir(temp) if ".TMPtunesDB." in n]
        check(not kept, f"the close that wrote the kept edits left {kept} in the temp folder")

        # Closed with the edit told lost: the work file, which alone holds it, stays.
        app = s.mellowin("closed-without-the-edit")
        filler = fill(s.ipod, leave=4096)
        edit_in_grid(app, "Open Skies", "Set", "Comment", text="not on the iPod")
        app.message("The iPod was not updated", timeout=60)
        app.dismiss()
        app.close_window(app.find(name="frmMain")["title"])
        app.message("The iPod was not updated", timeout=60)
        app.dismiss()
        app.message("not on the iPod", timeout=30)
        app.answer(button="Yes")
        check(app.wait_exit(60) == 0, "the program ended with an error")
        os.remove(filler)
        check(song_by_title(s.ipod_songs(), "Open Skies").get("comment") == "kept for later",
              "the comment the iPod had no room for reached it")
        work = os.path.join(temp, "E.TMPtunesDB.xml")
        check(os.path.isfile(work) and 'comment="not on the iPod"' in open(work, encoding="utf-8").read(),
              f"the work file that alone held the edit is gone: {os.listdir(temp)}")
    finally:
        unmount(s)


def full_ipod_delete(s):
    """A delete the full iPod cannot take: the user is told, and no song's file goes while
    the iPod's database still names its song; once there is room the close writes the
    delete."""
    mount_tmpfs(s, "4m")
    try:
        s.make_ipod()
        app = s.mellowin()
        filler = fill(s.ipod, leave=4096)
        app.click(app.row("grdMusic", "Gravel"))
        app.key("Delete")
        seen = settle(app, lambda: not has_row(app, "grdMusic", "Gravel"), answers={"delete": "Yes"},
                        timeout=60)
        if not any("not updated" in t for t in seen):
            app.message("The iPod was not updated", timeout=60)
            app.dismiss()
        songs = songs_of_copy(s)
        check(song_by_title(songs, "Gravel"), f"the full iPod took the delete: {songs}")
        for song in songs:
            check(os.path.exists(s.song_file(song)), f"the iPod lists '{song['title']}' whose file is gone")
        os.remove(filler)
        check(close_main(app) == 0, "the program ended with an error")
        songs = s.ipod_songs()
        check(song_by_title(songs, "Gravel") is None, f"the delete never reached the iPod: {songs}")
        for song in songs:
            check(os.path.exists(s.song_file(song)), f"the iPod lists '{song['title']}' whose file is gone")
        # The close's write took the song out: its file went with it.
        check(unnamed_files(s) == [], f"files no song names: {unnamed_files(s)}")
    finally:
        unmount(s)


def unnamed_files(s):
    """The files of the iPod's music folders that no song of its database names, as libgpod
    reads it."""
    named = {os.path.normcase(s.song_file(song)).lower() for song in s.gpod_songs()}
    music = os.path.join(s.ipod, "iPod_Control", "Music")
    return sorted(os.path.join(d, f) for d, _, files in os.walk(music) for f in files
                  if os.path.join(d, f).lower() not in named)


def full_ipod_delete_then_edit(s):
    """A delete the full iPod cannot take keeps the song's file while the iPod lists the song;
    once there is room, the next edit's write takes the song out, and its file with it: no
    file is left on the iPod that no song names."""
    mount_tmpfs(s, "4m")
    try:
        s.make_ipod()
        app = s.mellowin()
        gravel = song_by_title(s.gpod_songs(), "Gravel")
        check(gravel, "the demo iPod has no 'Gravel'")
        gravel_file = s.song_file(gravel)
        check(os.path.exists(gravel_file) and not unnamed_files(s), "the demo iPod is not whole")
        filler = fill(s.ipod, leave=4096)
        app.click(app.row("grdMusic", "Gravel"))
        app.key("Delete")
        seen = settle(app, lambda: not has_row(app, "grdMusic", "Gravel"), answers={"delete": "Yes"},
                        timeout=60)
        if not any("not updated" in t for t in seen):
            app.message("The iPod was not updated", timeout=60)
            app.dismiss()
        check(song_by_title(s.gpod_songs(), "Gravel"), "the full iPod took the delete")
        check(os.path.exists(gravel_file), "the file went while the iPod still lists its song")
        # Room again; another edit writes the database.
        os.remove(filler)
        edit_in_grid(app, "Open Skies", "Set", "Rating", text="4")
        wait_until(lambda: song_by_title(s.gpod_songs(), "Open Skies").get("rating") == 80, 60,
                   message="the rating to reach the iPod")
        check(song_by_title(s.gpod_songs(), "Gravel") is None, "the delete never reached the iPod")
        wait_until(lambda: not os.path.exists(gravel_file), 30, message="the deleted song's file to go")
        check(unnamed_files(s) == [], f"files no song names: {unnamed_files(s)}")
        for song in s.gpod_songs():
            check(os.path.exists(s.song_file(song)), f"the iPod lists '{song['title']}' whose file is gone")
        check(close_main(app) == 0, "the program ended with an error")
        check(unnamed_files(s) == [], f"files no song names after the close: {unnamed_files(s)}")
    finally:
        unmount(s)


def ipod_gone(s):
    """The iPod is unmounted while the program runs, its mount folder left behind: the
    program says the iPod is gone and writes nothing into the folder."""
    mount_tmpfs(s, "8m")
    try:
        s.make_ipod()
        app = s.mellowin()
        edit_in_grid(app, "Gravel", "Set", "Rating", text="4")
        wait_until(lambda: song_by_title(s.ipod_songs(), "Gravel").get("rating") == "80", 60,
                   message="the rating to reach the iPod")
        unmount(s)
        wait_until(lambda: not os.path.ismount(s.ipod), 20, message="the unmount")
        app.message("The iPod has been disconnected", timeout=30)
        s.shot("gone")
        seen = dismiss_until_ended(app, 60)
        check(all("disconnected" in t for t in seen), f"messages beside the iPod being gone: {seen}")
        check(os.listdir(s.ipod) == [], f"the program wrote into the empty mount folder: {os.listdir(s.ipod)}")
    finally:
        unmount(s)


def dismiss_until_ended(app, timeout):
    """Answers every message box the program shows until it ends; the texts, in order."""
    seen = []

    def answered():
        try:
            for text in app.messages():
                seen.append(text)
                app.dismiss()
        except Exception:
            pass  # it ended while being looked at
        return not app.alive()

    wait_until(answered, timeout, step=0.5, message="the program to end")
    return seen


def mount_fuse_disk(s, image):
    """Mounts the disk image through FUSE on the iPod's folder, as an iPod's own disk is:
    the FUSE process, in the foreground so its end can be waited for. (fuse2fs: FUSE's FAT
    file system tells no free space, and the import then refuses for lack of room.)"""
    os.makedirs(s.ipod, exist_ok=True)
    fuse = subprocess.Popen(["fuse2fs", "-f", image, s.ipod, "-o", "rw"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    wait_until(lambda: os.path.ismount(s.ipod) or fuse.poll() is not None, 20, message="the disk image's mount")
    check(os.path.ismount(s.ipod), "cannot mount the disk image through FUSE (fuse2fs and /dev/fuse are needed)")
    return fuse


def ipod_unmounted_mid_import(s):
    """The iPod, a disk mounted through FUSE, is unmounted while an import copies its
    songs: the program says the iPod is gone, makes nothing in the empty mount folder, still
    shows the user's songs, and the iPod mounted again lists only songs whose files it holds."""
    image = os.path.join(s.root, "ipod.img")
    run(["truncate", "-s", "192M", image])
    run(["mkfs.ext4", "-q", "-F", image])
    fuse = mount_fuse_disk(s, image)
    hold = None
    try:
        # An iPod's disk holds nothing but the iPod's own files.
        os.rmdir(os.path.join(s.ipod, "lost+found"))
        s.make_ipod()
        before = s.ipod_songs()
        folder = os.path.join(s.files, "many")
        for n in range(12):
            # About two megabytes each: the copy takes a while through FUSE.
            make_song(os.path.join(folder, f"song {n:02}.mp3"), f"Unplugged {n:02}", duration=130,
                        pitch=300 + 40 * n)
        app = s.mellowin()
        check(app.find(name="grdMusic")["rowCount"] == len(before), "the grid does not show the iPod's songs")
        app.press("butImport")
        app.press("cmdAddFolder")
        app.pick(folder)
        settle(app, lambda: app.find(name="cmdAddFile")["enabled"], answers={"subfolders": "No"})
        check(len(app.find(name="grdImport")["rows"]) == 12, "the twelve songs are not listed")
        # The tool is held as a slow disk holds it, two songs in and the rest to come: the
        # unmount lands in the middle of the import however fast the machine copies.
        work_file = os.path.join(s.temp_of(), "E.TMPtunesDB.xml")
        hold = AdderHold(s, work_file, "Unplugged 01",
                         [os.path.join(folder, f"song {n:02}.mp3") for n in range(2, 12)])
        app.press("cmdTransferToiPod")
        hold.held()
        check(fuse.poll() is None, f"the FUSE file system ended by itself ({fuse.returncode})")
        subprocess.run(["fusermount", "-u", "-z", s.ipod], capture_output=True)
        wait_until(lambda: not os.path.ismount(s.ipod), 20, message="the unmount")
        app.message("The iPod has been disconnected", timeout=60)
        s.shot("unmounted-mid-import")
        # What the import list holds as the program says it ends: each row, and whether it
        # is marked as on the iPod (picture 21), judged below by the iPod mounted again.
        listed = {r["texts"][0]: r.get("icon") for r in app.find(name="grdImport")["rows"]}
        # The import view stays as it was, its song grid not read again from a disk that is
        # gone: a grid shown now must still hold the user's songs.
        rows = [g.get("rowCount") for g in app.all(name="grdMusic")]
        s.expect(not rows or rows[0] >= len(before), f"the song grid no longer shows the user's {len(before)} songs: {rows}")
        # The slow disk goes on: the tool copies what it was handed onto the unmounted disk.
        hold.release()
        seen = dismiss_until_ended(app, 120)
        s.expect(any("disconnected" in t for t in seen), f"no message said the iPod is gone: {seen}")
        check(os.listdir(s.ipod) == [], f"the program made files in the empty mount folder: {os.listdir(s.ipod)}")
        # The FUSE process ends once nothing holds the unmounted disk: only then is the image
        # whole to mount again.
        try:
            fuse.wait(120)
        except subprocess.TimeoutExpired:
            check(False, "the unmounted disk is still held open")
        fuse = mount_fuse_disk(s, image)
        songs = s.ipod_songs()
        titles = {x["title"] for x in songs}
        s.expect({x["title"] for x in before} <= titles, f"songs of the user's are gone: {sorted(titles)}")
        for song in songs:
            s.expect(os.path.isfile(s.song_file(song)), f"the iPod lists '{song['title']}' whose file is gone")
        gpod = [x.get("title") for x in s.gpod_songs()]
        s.expect(sorted(gpod) == sorted(titles), f"libgpod and gnuPod read other songs: {gpod} {sorted(titles)}")
        # A song's file the iPod holds and does not list takes room the user cannot see: the
        # user was told which songs were left so (ffprobe reads the file's title).
        listed_files = {os.path.normcase(s.song_file(x)) for x in songs}
        told = "\n".join(seen)
        for d, _, names in os.walk(os.path.join(s.ipod, "iPod_Control", "Music")):
            for name in names:
                path = os.path.join(d, name)
                if os.path.normcase(path) in listed_files:
                    continue
                title = run(["ffprobe", "-v", "error", "-show_entries", "format_tags=title", "-of",
                             "default=nw=1:nk=1", path]).strip()
                s.expect(title and title in told,
                         f"the iPod holds '{title}' ({name}) unlisted, and the user was told only: {seen}")
        # Every song the iPod does not list stays in the import list, unmarked, to be
        # imported again; a row marked as on the iPod is one the iPod lists.
        for n in range(12):
            title = f"Unplugged {n:02}"
            if title not in titles:
                s.expect(title in listed, f"'{title}' is not on the iPod and left the import list: {listed}")
                s.expect(listed.get(title) != 21, f"'{title}' is marked imported but the iPod lacks it")
    finally:
        if hold:
            hold.release()
        subprocess.run(["fusermount", "-u", "-z", s.ipod], capture_output=True)
        try:
            fuse.wait(60)
        except subprocess.TimeoutExpired:
            fuse.kill()


def watch_created(folders):
    """An inotify watch on the folders for files being created: (fd, wait) where wait()
    blocks until one is."""
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(os.O_CLOEXEC)
    check(fd >= 0, "no inotify")
    for folder in folders:
        libc.inotify_add_watch(fd, folder.encode(), 0x100)  # IN_CREATE

    def wait():
        os.read(fd, 4096)

    return fd, wait


def addsong_killed(s):
    """The adder killed in the middle of its copy leaves no cut song under a song's name,
    and the clean-up offers nothing of it."""
    s.make_ipod()
    before = s.ipod_songs()
    # A long song: a tagged head and many seconds of frames after it.
    head, frames, big = (os.path.join(s.files, n) for n in ("head.mp3", "frames.mp3", "big.mp3"))
    run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=330:duration=1",
         "-metadata", "title=Cut Song", "-c:a", "libmp3lame", "-b:a", "320k", head])
    run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=20",
         "-c:a", "libmp3lame", "-b:a", "320k", "-write_xing", "0", "-id3v2_version", "0", frames])
    with open(big, "wb") as out:
        out.write(open(head, "rb").read())
        chunk = open(frames, "rb").read()
        for _ in range(40):
            out.write(chunk)
    work = os.path.join(s.root, "adder-tmp")
    os.makedirs(work, mode=0o700)
    env = {"TMPDIR": work}
    topc = s.start("topc", "-m=E:", name="topc", env=env)
    check(topc.wait_exit(60) == 0, "the converter failed")
    music = os.path.join(s.ipod, "iPod_Control", "Music")
    folders = [os.path.join(music, d) for d in sorted(os.listdir(music))]
    fd, wait = watch_created(folders)
    # However fast the machine copies, or however long this waits for the processor, the kill
    # lands in the middle of the copy: strace holds each positioned write, the song's bytes
    # among them, for ten seconds before it begins. The adder writes a song in one call, so a
    # hold after the call (as this once had) let a loaded machine see the whole song written
    # before the kill.
    adder = s.start(shutil.which("strace"), "-f", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64",
                    "-e", "inject=pwrite64:delay_enter=10000000", os.path.join(BIN, "addsong"), "-m=E:",
                    "--duplicate", "F:\\big.mp3", name="addsong", env=env)
    wait()
    os.killpg(adder.proc.pid, signal.SIGKILL)
    os.close(fd)
    adder.wait_exit(30)
    left = [os.path.join(d, f) for d in folders for f in os.listdir(d)]
    cut = [f for f in left if os.path.getsize(f) < os.path.getsize(big) and "big" in os.path.basename(f).lower()]
    print("left by the killed adder:", cut)
    check(cut, "the adder was not caught in the middle of its copy (it copied too fast)")
    s.expect(all(f.lower().endswith(".mlwpart") for f in cut), f"a cut song under a song's own name: {cut}")

    app = s.mellowin()
    app.press("imgLostFiles")
    app.window("Cleanup iPod")
    app.press("cmdScan")
    wait_until(lambda: any(t in app.find(name="lblInfo")["text"] for t in ("files found", "None found")), 60,
               message="the scan to end")
    s.shot("cleanup-scan")
    rows = [r["texts"] for r in app.find(name="lvFiles", window="Cleanup iPod").get("rows", [])]
    check(not [r for r in rows if any("Cut Song" in t or "big" in t.lower() for t in r)],
          f"the clean-up offers the adder's cut file: {rows}")
    app.close_window("Cleanup iPod")
    app.absent(window="Cleanup iPod")
    check(close_main(app) == 0, "the program ended with an error")
    check(len(s.ipod_songs()) == len(before), "the iPod's songs changed")


def add_long_song(s, name, title, seconds):
    """Adds one song of that length to the iPod with the suite's own tools."""
    work = os.path.join(s.root, "fixture-tmp")
    os.makedirs(work, mode=0o700, exist_ok=True)
    env = dict(os.environ, TMPDIR=work, MELLOWIN_DRIVES=f"E:={s.ipod};F:={s.files}")
    run([os.path.join(BIN, "topc"), "-m=E:"], env=env)
    run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", f"sine=frequency=330:duration={seconds}",
         "-metadata", f"title={title}", "-c:a", "libmp3lame", "-b:a", "64k", os.path.join(s.files, name)])
    run([os.path.join(BIN, "addsong"), "-m=E:", "--duplicate", "F:\\" + name], env=env)
    run([os.path.join(BIN, "toipod"), "-m=E:", "-n=Demo iPod"], env=env)


def delete_playing(s):
    """The Delete key on the song that plays stops it and deletes it."""
    s.make_ipod()
    add_long_song(s, "long.mp3", "Long Playing", 120)
    app = s.mellowin()
    app.click(app.row("grdMusic", "Long Playing"), count=2)
    app.find(name="lblTrack", text="Long Playing", timeout=20)
    wait_until(lambda: seconds(app.find(name="lblTrackPos")["text"]) >= 1, 20, message="the song to play")
    app.click(app.row("grdMusic", "Long Playing"))
    app.key("Delete")
    seen = settle_messages(app, lambda: not has_row(app, "grdMusic", "Long Playing"), answers={"delete": "Yes"},
                           timeout=60)
    s.shot("deleted")
    check(not [t for t in seen if "Unable" in t], f"the deletion was refused: {seen}")
    # The player may let go of the song an event after its row went.
    try:
        wait_until(lambda: app.find(name="lblTrack")["text"] != "Long Playing", 10, step=0.2)
    except ScenarioFailure:
        check(False, "the song still plays")
    check(close_main(app) == 0, "the program ended with an error")
    songs = s.ipod_songs()
    check(song_by_title(songs, "Long Playing") is None, f"the playing song is still on the iPod: {songs}")
    music = [f for d, _, fs in os.walk(os.path.join(s.ipod, "iPod_Control", "Music")) for f in fs]
    check(len(music) == len(songs), f"{len(music)} files in the music folders for {len(songs)} songs")


def libgpod_dump(s):
    """libgpod's reading of the iPod, one field a line (the peer prints it)."""
    return set(run([os.path.join(BIN, "libgpod_peer"), "dump", s.ipod]).splitlines())


def libgpod_round_trip(s):
    """An iPod whose database libgpod wrote, every field set: one edit in the main window and
    the close change that field of that song, and libgpod reads everything else as before."""
    run([os.path.join(BIN, "libgpod_peer"), "make", s.ipod])
    before = libgpod_dump(s)
    app = s.mellowin()
    song = "Title & <T> 'q' 1"
    edit_in_grid(app, song, "Set", "Comment", text="edited in the window")
    check(close_main(app) == 0, "the program ended with an error")
    after = libgpod_dump(s)
    gone, came = sorted(before - after), sorted(after - before)
    check(len(gone) == 1 and len(came) == 1 and gone[0].endswith("| comment | Comment 1")
          and came[0] == gone[0].replace("Comment 1", "edited in the window"),
          "libgpod reads other than the one edit:\n  before: " + "\n  before: ".join(gone)
          + "\n  after:  " + "\n  after:  ".join(came))


def temp_folder_taken(s):
    """The private temp folder's name and all its numbered neighbours belong to another
    user: each program with windows says so in a message box and ends as a refused start
    ends, and nothing on the iPod or in the folders changes."""
    check(os.getuid() == 0, "the folders of another user can only be made as root")
    s.make_ipod()
    shared = os.path.join(s.root, "shared-tmp")
    os.makedirs(shared)
    os.chmod(shared, 0o1777)
    taken = [os.path.join(shared, f"mellowin-{os.getuid()}{n}") for n in [""] + [f".{i}" for i in range(1, 17)]]
    for folder in taken:
        os.mkdir(folder, 0o700)
        os.chown(folder, 65534, 65534)
    database = os.path.join(s.ipod, "iPod_Control", "iTunes", "iTunesDB")
    with open(database, "rb") as f:
        before = f.read()
    for program, args in (("mellowin", ()), ("stowfold", ()), ("quillane", ("/export",))):
        app = s.start(program, *args, name=program, env={"TMPDIR": shared})
        wait_until(lambda: not app.alive() or app.messages(), 60, step=0.3, message=f"{program} to say why it ends")
        check(app.alive(), f"{program} ended without a message: {app.output()}")
        text = app.dismiss()
        s.expect("belong to someone else" in text and shared in text, f"{program} said: {text}")
        s.expect(app.wait_exit(60) == 1, f"{program} did not end as a refused start ends: {app.output()}")
    with open(database, "rb") as f:
        check(f.read() == before, "the iPod's database changed")
    for folder in taken:
        st = os.lstat(folder)
        check(st.st_uid == 65534 and not os.listdir(folder), f"{folder} was changed")


STORIES = {
    "other_copies": (other_copies, False),
    "copies_across_sessions": (copies_across_sessions, False),
    "copies_on_two_ipods": (copies_on_two_ipods, False),
    "temp_folder_taken": (temp_folder_taken, False),
    "outside_change": (outside_change, False),
    "full_ipod": (full_ipod, False),
    "full_ipod_delete": (full_ipod_delete, False),
    "full_ipod_delete_then_edit": (full_ipod_delete_then_edit, False),
    "ipod_gone": (ipod_gone, False),
    "ipod_unmounted_mid_import": (ipod_unmounted_mid_import, False),
    "addsong_killed": (addsong_killed, False),
    "delete_playing": (delete_playing, True),
    "libgpod_round_trip": (libgpod_round_trip, False),
}
