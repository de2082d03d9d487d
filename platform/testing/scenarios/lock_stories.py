"""Stories of the iPod's writer lock and of the iPod known by its own mark: another real
local user against the lock, and two FAT iPods mounted one after the other at one folder.
Merged into scenarios.py's STORIES."""
import os
import pwd
import shutil
import subprocess
import time
import zipfile

from harness import BIN, ScenarioSkip, check, run, wait_until
from backup_stories import ipod_files
from sound_files import make_song
from window_steps import close_main, edit_in_grid, song_by_title


class LocalUser:
    """A second real local user of the machine, made for the story and removed after it."""

    def __init__(self, s):
        if os.getuid() != 0:
            raise ScenarioSkip("making a second local user needs root")
        if not shutil.which("useradd") or not shutil.which("userdel"):
            raise ScenarioSkip("no useradd/userdel here")
        self.name = f"mlw{os.getpid() % 100000}"
        r = subprocess.run(["useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", self.name],
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise ScenarioSkip(f"cannot make a local user: {r.stderr.strip()}")
        entry = pwd.getpwnam(self.name)
        self.uid, self.gid = entry.pw_uid, entry.pw_gid
        self.procs = []

    def as_user(self):
        uid, gid = self.uid, self.gid

        def become():
            os.setgroups([])
            os.setgid(gid)
            os.setuid(uid)
        return become

    def run(self, code):
        """Runs a few lines of Python as the user; (exit code, output)."""
        r = subprocess.run(["python3", "-c", code], preexec_fn=self.as_user(), capture_output=True, text=True,
                           timeout=30)
        return r.returncode, (r.stdout + r.stderr).strip()

    def hold(self, code):
        """Starts Python as the user that prints a line once it holds what it takes, and
        keeps it until stopped; returns the line."""
        p = subprocess.Popen(["python3", "-c", code], preexec_fn=self.as_user(), stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
        self.procs.append(p)
        return p.stdout.readline().strip()

    def stop(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.procs = []

    def remove(self):
        self.stop()
        subprocess.run(["userdel", self.name], capture_output=True)


def open_to_all(path):
    """Lets every user reach the folder (the story's own folders are private to root)."""
    while path not in ("/", ""):
        os.chmod(path, os.stat(path).st_mode | 0o755)
        if path == os.path.dirname(path):
            break
        path = os.path.dirname(path)
        if os.stat(path).st_mode & 0o005 == 0o005:
            break


def quick_start(s, env=None):
    """A start that only checks whether the program comes up: (exit code, its output)."""
    full = dict(s.env, MLW_QUIT_AFTER_START="1", QT_QPA_PLATFORM="offscreen", **(env or {}))
    r = subprocess.run([os.path.join(BIN, "mellowin")], env=full, capture_output=True, text=True, timeout=120,
                       cwd=s.root)
    return r.returncode, r.stdout + r.stderr


def lock_other_user(s):
    """Another real local user cannot take, hold or route around the lock: whatever that user
    plants under the names the lock once had in the machine's shared folders (a folder, a
    link, a pipe, a file of mode 0600 it holds locked), the first copy opens the iPod and a
    second copy from another session is refused; the lock file on the iPod is out of the
    user's reach; and anything but a plain file under the lock's own name is refused with a
    message that says what stands there, nothing written through it."""
    user = LocalUser(s)
    try:
        s.make_ipod()
        open_to_all(s.ipod)
        st = os.stat(s.ipod)
        old_name = f"mellowin-ipod-{st.st_dev:x}-{st.st_ino:x}.lock"
        shared = [os.path.join(folder, old_name) for folder in ("/run/lock", "/tmp") if os.path.isdir(folder)]
        victim = os.path.join(s.root, "victim.txt")
        with open(victim, "w") as f:
            f.write("the other user's\n")
        os.chown(victim, user.uid, user.gid)
        os.chmod(victim, 0o600)
        plants = {
            "a folder": "os.mkdir(p)",
            "a link": f"os.symlink({victim!r}, p)",
            "a pipe": "os.mkfifo(p, 0o666)",
            "a file of mode 0600 held locked": None,
        }
        other_run = os.path.join(s.root, "run-b")
        os.makedirs(other_run, mode=0o700)
        for what, plant in plants.items():
            for p in shared:
                if os.path.lexists(p):
                    subprocess.run(["rm", "-rf", p])
            if plant:
                for p in shared:
                    code, out = user.run(f"import os; p = {p!r}; {plant}")
                    check(code == 0, f"the other user cannot plant {what} at {p}: {out}")
            else:
                for p in shared:
                    said = user.hold("import fcntl, os, time\n"
                                     f"fd = os.open({p!r}, os.O_RDWR | os.O_CREAT, 0o600)\n"
                                     "fcntl.flock(fd, fcntl.LOCK_EX)\n"
                                     "fcntl.lockf(fd, fcntl.LOCK_EX)\n"
                                     "print('held', flush=True)\n"
                                     "time.sleep(600)\n")
                    check(said == "held", f"the other user cannot hold a file at {p}: {said}")
            first = s.mellowin("copy-a")
            code, out = quick_start(s, {"XDG_RUNTIME_DIR": other_run})
            s.expect(code == 1 and "already open" in out,
                     f"with {what} planted, a second copy from another session was not refused: {code} {out}")
            check(close_main(first) == 0, f"with {what} planted, the first copy ended with an error")
            user.stop()
        for p in shared:
            if os.path.lexists(p):
                subprocess.run(["rm", "-rf", p])
        with open(victim) as f:
            s.expect(f.read() == "the other user's\n", "the other user's file was written through the link")

        # The lock file on the iPod: the other user may read the iPod, but can neither make
        # anything under the lock's name nor open the lock to hold it.
        lock = os.path.join(s.ipod, "iPod_Control", "Mellowin.lock")
        check(os.path.isfile(lock) and not os.path.islink(lock), "no lock file on the iPod")
        code, out = user.run(f"import os; os.listdir({s.ipod!r}); open({lock!r}, 'rb')")
        s.expect(code != 0 and "Permission denied" in out, f"the other user opened the iPod's lock file: {out}")
        code, out = user.run(f"import os; os.rename({lock!r}, {lock!r} + '.x')")
        s.expect(code != 0, f"the other user moved the iPod's lock file: {out}")
        first = s.mellowin("copy-a")
        code, out = quick_start(s, {"XDG_RUNTIME_DIR": other_run})
        s.expect(code == 1 and "already open" in out, f"a second copy was not refused: {code} {out}")
        check(close_main(first) == 0, "the first copy ended with an error")

        # Anything but a plain file under the lock's own name (as another user who may write
        # the iPod could leave it) is refused, saying what stands there.
        database = os.path.join(s.ipod, "iPod_Control", "iTunes", "iTunesDB")
        with open(database, "rb") as f:
            before = f.read()
        odd = {
            "folder": lambda: os.mkdir(lock),
            "link": lambda: os.symlink(victim, lock),
            "pipe": lambda: os.mkfifo(lock, 0o666),
        }
        for word, make in odd.items():
            if os.path.isdir(lock) and not os.path.islink(lock):
                os.rmdir(lock)
            elif os.path.lexists(lock):
                os.remove(lock)
            make()
            os.lchown(lock, user.uid, user.gid)
            code, out = quick_start(s)
            s.expect(code == 1 and "Mellowin.lock" in out and word in out,
                     f"with a {word} under the lock's name the start was not refused with its reason: {code} {out}")
        # Through the window, as the user meets it: the message, then the program ends.
        app = s.start("mellowin", name="refused")
        text = app.message("Mellowin.lock", timeout=60)["text"]
        s.shot("lock-refused")
        s.expect("pipe" in text, f"the message does not say what stands under the lock's name: {text}")
        app.dismiss()
        s.expect(app.wait_exit(60) == 1, "the refused start did not end")
        with open(victim) as f:
            s.expect(f.read() == "the other user's\n", "the other user's file was written through the link")
        with open(database, "rb") as f:
            s.expect(f.read() == before, "a refused start changed the iPod's database")
        os.remove(lock)
    finally:
        user.remove()


def restore_keeps_the_lock(s):
    """A backup made while the program holds the iPod leaves the lock file out, and a restore
    made under the open window, of an archive that holds a lock file (as backups made before
    left it in), writes nothing at the lock's name and does not mention it: the lock file is
    the very one the open copy holds, still its maker's alone, and a second copy from another
    session is refused. Judged file by file on the iPod and by libgpod."""
    bs = __import__("backup_stories")
    s.make_ipod()
    titles = sorted(x.get("title") for x in s.gpod_songs())
    first = s.mellowin("copy-a")
    lock = os.path.join(s.ipod, "iPod_Control", "Mellowin.lock")
    held = os.stat(lock)
    store = os.path.join(s.files, "backups")
    os.makedirs(store)
    archive = bs.backup_through_wizard(s, store)
    with zipfile.ZipFile(archive) as z:
        names = z.namelist()
    s.expect(not [n for n in names if n.lower().endswith("mellowin.lock")], f"the backup carries the lock: {names}")
    old = os.path.join(s.root, "old-backup")
    os.makedirs(os.path.join(old, "iPod_Control"))
    with open(os.path.join(old, "iPod_Control", "Mellowin.lock"), "w") as f:
        f.write("")
    os.chmod(os.path.join(old, "iPod_Control", "Mellowin.lock"), 0o644)
    run(["zip", "-q", archive, "iPod_Control/Mellowin.lock"], cwd=old)
    whole = ipod_files(s)

    wizard = bs.restore_through_wizard(s, archive, "stowfold-restore-open")
    shown = bs.until_closable(wizard)
    s.shot("restore-under-open-window")
    wizard.press("cmdClose")
    wizard.wait_exit(30)
    log = bs.restore_log(store)
    s.expect(log.rstrip().endswith("Restore complete."), f"the restore under the open window:\n{log[-1500:]} {shown}")
    s.expect("mellowin.lock" not in (log + " ".join(shown)).lower(), f"the restore tells of the lock:\n{log[-1500:]}")
    now = os.stat(lock)
    s.expect((now.st_dev, now.st_ino) == (held.st_dev, held.st_ino) and now.st_mode & 0o077 == 0,
             f"the restore put another file at the lock's name: mode {oct(now.st_mode)}")
    after = ipod_files(s)
    s.expect(after == whole, "the restore changed the iPod: "
             f"{sorted(k for k in set(after) | set(whole) if after.get(k) != whole.get(k))}")

    other_run = os.path.join(s.root, "run-b")
    os.makedirs(other_run, mode=0o700)
    code, out = quick_start(s, {"XDG_RUNTIME_DIR": other_run})
    s.expect(code == 1 and "already open" in out,
             f"after the restore a second copy from another session was not refused: {code} {out}")
    check(close_main(first) == 0, "the first copy ended with an error")
    s.expect(sorted(x.get("title") for x in s.gpod_songs()) == titles, "libgpod reads other songs after the restore")


def mount_fat(s, image):
    """Mounts a FAT32 disk image through FUSE on the iPod's folder, as an iPod's own disk
    is; the FUSE process runs in the foreground so that its end can be waited for."""
    if not shutil.which("fusefat") or not shutil.which("mkfs.vfat"):
        raise ScenarioSkip("fusefat and mkfs.vfat are needed")
    os.makedirs(s.ipod, exist_ok=True)
    fuse = subprocess.Popen(["fusefat", "-f", "-o", "rw+", image, s.ipod], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    wait_until(lambda: os.path.ismount(s.ipod) or fuse.poll() is not None, 20, message="the FAT image's mount")
    if not os.path.ismount(s.ipod):
        raise ScenarioSkip("cannot mount a FAT image through FUSE here (root and /dev/fuse are needed)")
    return fuse


def unmount_fat(s, fuse):
    """Takes the disk out of its folder at once, as a pulled iPod leaves it; returns once
    its FUSE process has ended (once nothing holds the disk any more)."""
    subprocess.run(["fusermount", "-u", "-z", s.ipod], capture_output=True)
    wait_until(lambda: not os.path.ismount(s.ipod), 20, message="the unmount")
    try:
        fuse.wait(120)
    except subprocess.TimeoutExpired:
        fuse.kill()
        fuse.wait()


def swapped_ipods(s):
    """Two FAT32 iPods mounted one after the other at one folder (both read the same device
    and inode): the window showing iPod A says another iPod stands there and writes nothing
    of A's to B, a rating set in it included; addsong and toipod handed A's identity refuse
    B. Judged by libgpod and a file-by-file look at B."""
    if os.getuid() != 0:
        raise ScenarioSkip("mounting a disk image needs root")
    images = {name: os.path.join(s.root, f"ipod-{name}.img") for name in "ab"}
    for image in images.values():
        run(["truncate", "-s", "64M", image])
        run(["mkfs.vfat", "-F", "32", image])
    fuse = None
    try:
        # B first: the demo iPod as it is; A the same demo iPod, made apart.
        fuse = mount_fat(s, images["b"])
        s.make_ipod()
        b_files = ipod_files(s)
        b_gravel = song_by_title(s.gpod_songs(), "Gravel")
        b_identity = os.stat(s.ipod)
        unmount_fat(s, fuse)
        fuse = mount_fat(s, images["a"])
        s.make_ipod()
        a_identity = os.stat(s.ipod)
        check((a_identity.st_dev, a_identity.st_ino) == (b_identity.st_dev, b_identity.st_ino),
              "the two FAT iPods do not read the same device and inode here: nothing to tell apart")

        app = s.mellowin()
        # The program names its temp folder of A by A's mark: "ipod-<dev>-<ino>-<mark>".
        temp_a = s.temp_of()
        # Swapped under the idle window: A pulled (its disk stays with whoever still holds
        # it open), B put in its place, and a rating set at once.
        subprocess.run(["fusermount", "-u", "-z", s.ipod], capture_output=True)
        wait_until(lambda: not os.path.ismount(s.ipod), 20, message="the unmount")
        a_fuse, fuse = fuse, mount_fat(s, images["b"])
        if not app.messages():
            try:
                edit_in_grid(app, "Gravel", "Set", "Rating", text="4")
            except Exception:
                pass  # the presence look came first: the message below says what it saw
        text = app.message("connected", timeout=60)["text"]
        s.shot("another-ipod")
        s.expect("Another iPod" in text, f"the window did not say another iPod stands there: {text}")
        seen = [text]
        while app.alive():
            try:
                if app.messages():
                    seen.append(app.dismiss())
            except Exception:
                pass
            time.sleep(0.3)
        s.expect(not any("another program" in t for t in seen), f"the swap was told as another program: {seen}")
        try:
            a_fuse.wait(120)
        except subprocess.TimeoutExpired:
            a_fuse.kill()
        now = ipod_files(s)
        s.expect(now == b_files, "iPod B's files changed under the window of iPod A: "
                 f"{sorted(k for k in set(now) | set(b_files) if now.get(k) != b_files.get(k))}")
        gravel = song_by_title(s.gpod_songs(), "Gravel")
        s.expect(gravel.get("rating") == b_gravel.get("rating"),
                 f"the rating set in A's window reached B: {gravel.get('rating')} (was {b_gravel.get('rating')})")

        # The tools handed A's identity: B now reads the device and inode A read.
        unmount_fat(s, fuse)
        fuse = mount_fat(s, images["b"])
        st = os.stat(s.ipod)
        parts = os.path.basename(temp_a).split("-")
        check(len(parts) == 4, f"the program does not know iPod A by a mark of its own: {temp_a}")
        handed_a = f"{st.st_dev}:{st.st_ino}:{parts[3]}:{s.ipod}"
        song = os.path.join(s.files, "swap.mp3")
        make_song(song, "Swapped In", duration=2)
        env = dict(s.env, MELLOWIN_IPOD_IDENTITY=handed_a)
        for tool, args in (("addsong", ["-m=E:", "--duplicate", "F:\\swap.mp3"]), ("toipod", ["-m=E:"])):
            r = subprocess.run([os.path.join(BIN, tool), *args], env=env, capture_output=True, text=True,
                               stdin=subprocess.DEVNULL, timeout=120)
            s.expect(r.returncode != 0 and "another iPod" in r.stderr,
                     f"{tool} handed A's identity did not refuse B: {r.returncode} {r.stderr.strip()}")
            s.expect(ipod_files(s) == b_files, f"{tool} handed A's identity changed iPod B's files")
        titles = [x.get("title") for x in s.gpod_songs()]
        s.expect("Swapped In" not in titles, f"B lists the song added with A's identity: {titles}")
    finally:
        if fuse:
            unmount_fat(s, fuse)


STORIES = {
    "lock_other_user": (lock_other_user, False),
    "swapped_ipods": (swapped_ipods, False),
    "restore_keeps_the_lock": (restore_keeps_the_lock, False),
}
