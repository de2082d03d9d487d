"""Stories of the iPod known by its own mark: two FAT iPods mounted one after the other at
one folder. Merged into scenarios.py's STORIES."""
import hashlib
import os
import shutil
import subprocess
import time

from harness import BIN, ScenarioSkip, check, run, wait_until


def helpers():
    # scenarios.py imports this module: its helpers are reached once both are loaded.
    import scenarios
    return scenarios


def files_of(folder):
    """Every file beneath the folder with a hash of its bytes, for a file-by-file check."""
    out = {}
    for d, _, names in os.walk(folder):
        for n in names:
            path = os.path.join(d, n)
            with open(path, "rb") as f:
                out[os.path.relpath(path, folder)] = hashlib.sha1(f.read()).hexdigest()
    return out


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
    h = helpers()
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
        b_files = files_of(s.ipod)
        b_gravel = h.song_by_title(s.gpod_songs(), "Gravel")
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
                h.edit_in_grid(app, "Gravel", "Set", "Rating", text="4")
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
        s.expect(files_of(s.ipod) == b_files, "iPod B's files changed under the window of iPod A")
        gravel = h.song_by_title(s.gpod_songs(), "Gravel")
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
        h.make_song(song, "Swapped In", duration=2)
        env = dict(s.env, MELLOWIN_IPOD_IDENTITY=handed_a)
        for tool, args in (("addsong", ["-m=E:", "--duplicate", "F:\\swap.mp3"]), ("toipod", ["-m=E:"])):
            r = subprocess.run([os.path.join(BIN, tool), *args], env=env, capture_output=True, text=True, timeout=120)
            s.expect(r.returncode != 0 and "another iPod" in r.stderr,
                     f"{tool} handed A's identity did not refuse B: {r.returncode} {r.stderr.strip()}")
            s.expect(files_of(s.ipod) == b_files, f"{tool} handed A's identity changed iPod B's files")
        titles = [x.get("title") for x in s.gpod_songs()]
        s.expect("Swapped In" not in titles, f"B lists the song added with A's identity: {titles}")
    finally:
        if fuse:
            unmount_fat(s, fuse)


STORIES = {
    "swapped_ipods": (swapped_ipods, False),
}
