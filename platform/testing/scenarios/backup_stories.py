"""The backup wizard's stories on damaged and foreign archives (merged into scenarios.py's)."""
import hashlib
import os
import shutil
import subprocess
import zipfile

from harness import BIN, check, wait_until
from window_steps import click_option_text, settle


def files_below(root):
    """Every file below root, relative path -> bytes."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


def until_closable(wizard, timeout=120):
    """Waits for the run to end; returns the texts of the message boxes it showed, answered OK."""
    seen = []

    def step():
        for text in wizard.messages():
            seen.append(text)
            wizard.dismiss("OK")
        return wizard.all(name="cmdClose", enabled=True)

    wait_until(step, timeout, step=0.5, message="the run to finish")
    return seen


def backup_through_wizard(s, store, password=""):
    """Backs the iPod up into the folder through the wizard's windows, as a user does; returns
    the archive's path."""
    wizard = s.start("stowfold", name="stowfold-backup")
    wizard.press("Command1")
    wizard.press("BGcmdNext")
    wizard.press("cmdSelectFolder", window="Backup Wizard")
    wizard.pick(store)
    if password:
        wizard.fill("txtPassword", password)
    wizard.press("S1Next")
    wizard.press("Command3", window="Backup Wizard")
    until_closable(wizard)
    wizard.press("cmdClose")
    wizard.wait_exit(30)
    return os.path.join(store, "iPod.zip")


def restore_damaged_backup(s):
    """A password backup made by the wizard, one byte of its first entry damaged as a bad sector
    would: the restore lists that entry, blames no password, and brings every other file back
    byte for byte, and gnuPod reads the restored iPod."""
    s.make_ipod()
    # A small first entry, as a checksum list kept on the iPod would be.
    os.makedirs(os.path.join(s.ipod, "Contacts"), exist_ok=True)
    with open(os.path.join(s.ipod, "Contacts", "checksum.md5"), "w") as f:
        f.write("0" * 30 + "  iPod_Control/iTunes/iTunesDB" + "\n")
    songs = s.ipod_songs()
    shutil.rmtree(os.path.join(s.ipod, "iPod_Control", ".gnupod"), ignore_errors=True)
    before = files_below(s.ipod)
    store = os.path.join(s.files, "backups")
    os.makedirs(store)

    archive = backup_through_wizard(s, store, "story pw 5")
    check(os.path.exists(archive), f"backup folder holds {os.listdir(store)}")
    flipped = subprocess.run(
        ["python3", "-c",
         "import sys,zipfile,struct\n"
         "p=sys.argv[1]\n"
         "i=min((i for i in zipfile.ZipFile(p).infolist() if not i.is_dir()),key=lambda i:i.header_offset)\n"
         "b=bytearray(open(p,'rb').read())\n"
         "n,m=struct.unpack_from('<HH',b,i.header_offset+26)\n"
         "b[i.header_offset+30+n+m+18+(i.compress_size-28)//2]^=1\n"
         "open(p,'wb').write(b)\n"
         "sys.stdout.write(i.filename)\n", archive], capture_output=True, text=True, check=True).stdout
    peer = subprocess.run(["7z", "t", "-pstory pw 5", archive], capture_output=True, text=True)
    check(peer.returncode != 0, "7z finds the damaged archive sound")

    for name in os.listdir(s.ipod):
        shutil.rmtree(os.path.join(s.ipod, name))
    wizard = s.start("stowfold", name="stowfold-restore")
    wizard.press("Command2")
    wizard.press("cmdBrowseCatalogs")
    wizard.pick(archive)
    wizard.press("cmdNext", window="Restore Wizard")
    wizard.press("Command2", window="Restore Wizard")
    wizard.fill("txtPassword", "story pw 5", window="Restore Wizard")
    wizard.press("cmdRestore")
    shown = until_closable(wizard)
    s.shot("restore-damaged")
    wizard.press("cmdClose")
    wizard.wait_exit(30)

    s.expect(not [t for t in shown if "password" in t.lower()], f"the restore blamed the password: {shown}")
    logs = [n for n in os.listdir(store) if n.lower().endswith("_restore log.txt")]
    check(len(logs) == 1, f"the backup folder holds {os.listdir(store)}")
    with open(os.path.join(store, logs[0]), encoding="utf-8") as f:
        log = f.read()
    listed = flipped.replace("/", "\\")
    s.expect(f" Skipping {listed}: The entry's data is damaged." in log, f"the damaged {listed} is not listed:\n{log}")
    s.expect("Restore complete" not in log, f"a restore that left a file out says it is complete:\n{log}")
    after = files_below(s.ipod)
    expected = {k: v for k, v in before.items() if k != flipped}
    check(flipped not in after, f"the damaged {flipped} was written")
    check(sorted(after) == sorted(expected), f"restored {sorted(after)}, expected {sorted(expected)}")
    check(all(after[k] == expected[k] for k in expected), "a restored file differs from the one backed up")
    check(sorted(x["title"] for x in s.ipod_songs()) == sorted(x["title"] for x in songs),
          "gnuPod reads other songs on the restored iPod")


def mount_disk(s, image, folder):
    """The disk image mounted through FUSE at the folder, as an iPod's own disk is."""
    os.makedirs(folder, exist_ok=True)
    fuse = subprocess.Popen(["fuse2fs", "-f", image, folder, "-o", "rw"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    wait_until(lambda: os.path.ismount(folder) or fuse.poll() is not None, 20, message="the disk image's mount")
    check(os.path.ismount(folder), "cannot mount the disk image through FUSE (fuse2fs and /dev/fuse are needed)")
    return fuse


def unmount_disk(folder, fuse):
    """Unmounts the folder and waits for the FUSE process to end (the image whole again)."""
    subprocess.run(["fusermount", "-u", "-z", folder], capture_output=True)
    try:
        fuse.wait(120)
    except subprocess.TimeoutExpired:
        fuse.kill()
        check(False, "the unmounted disk is still held open")


def wipe_disk(folder):
    """Removes everything in the mounted folder. A file a program has just closed may still
    count as open to the FUSE process, which then keeps it under a hidden name till the close
    reaches it: the folder it was in is not empty for that moment, so the wipe is tried again."""
    def wiped():
        try:
            for entry in os.listdir(folder):
                shutil.rmtree(os.path.join(folder, entry))
        except OSError:
            return False
        return True

    wait_until(wiped, 30, message=f"{folder} to be wiped")


def digests(root):
    """Every file below root: relative path -> sha256, and every folder."""
    import hashlib
    out = {}
    for folder, dirs, names in os.walk(root):
        for d in dirs:
            out[os.path.relpath(os.path.join(folder, d), root) + "/"] = "folder"
        for name in names:
            path = os.path.join(folder, name)
            out[os.path.relpath(path, root)] = ("link" if os.path.islink(path)
                                                else hashlib.sha256(open(path, "rb").read()).hexdigest())
    return out


def restore_through_wizard(s, archive, name, held=None, env=None):
    """Starts the wizard (under strace when `held` names the calls to slow down, each from the
    fourth on held two seconds) and starts a restore of the archive to the original location;
    returns the wizard."""
    if held:
        tracer = s.start(shutil.which("strace"), "-f", "-qq", "-o", "/dev/null", "-e", f"trace={held}",
                         "-e", f"inject={held}:delay_enter=2000000:when=4+", os.path.join(BIN, "stowfold"),
                         name=name, env=env)
        wizard = tracer.program("stowfold")
        # The wizard's end is the tracer's.
        wizard.wait_exit = tracer.wait_exit
    else:
        wizard = s.start("stowfold", name=name, env=env)
    wizard.press("Command2")
    wizard.press("cmdBrowseCatalogs")
    wizard.pick(archive)
    wizard.press("cmdNext", window="Restore Wizard")
    wizard.press("Command2", window="Restore Wizard")
    wizard.press("cmdRestore")
    return wizard


def restore_log(store):
    logs = [n for n in os.listdir(store) if n.lower().endswith("_restore log.txt")]
    check(len(logs) == 1, f"the backup folder holds {os.listdir(store)}")
    with open(os.path.join(store, logs[0]), encoding="utf-8") as f:
        return f.read()


def restore_where_the_ipod_is(s):
    """An iPod on a disk of its own (FUSE), backed up, wiped and mounted in another folder
    under the letter it had: the restore to its original location finds it there and brings
    every file back. A restore the iPod is unmounted in the middle of says so, writes nothing
    in the empty folder left behind, and leaves on the iPod only whole files of the archive;
    a folder the restore writes in swapped for a link is never written through."""
    image = os.path.join(s.root, "ipod.img")
    subprocess.run(["truncate", "-s", "96M", image], check=True)
    subprocess.run(["mkfs.ext4", "-q", "-F", image], check=True)
    moved = os.path.join(s.root, "ipod-moved")
    fuse = mount_disk(s, image, s.ipod)
    try:
        os.rmdir(os.path.join(s.ipod, "lost+found"))
        s.make_ipod()
        # Many folders of a few files each: the restore makes each folder when it gets there.
        for n in range(12):
            os.makedirs(os.path.join(s.ipod, "Notes", f"Chapter {n:02}"))
            for k in range(2):
                with open(os.path.join(s.ipod, "Notes", f"Chapter {n:02}", f"page {k}.txt"), "w") as f:
                    f.write(f"chapter {n} page {k}\n" * (200 + n))
        shutil.rmtree(os.path.join(s.ipod, "iPod_Control", ".gnupod"), ignore_errors=True)
        whole = digests(s.ipod)
        store = os.path.join(s.files, "backups")
        os.makedirs(store)
        archive = backup_through_wizard(s, store)
        peer = subprocess.run(["unzip", "-tq", archive], capture_output=True, text=True)
        check(peer.returncode == 0, f"unzip -t: {peer.stdout}")
        entries = {}
        with zipfile.ZipFile(archive) as z:
            for i in z.infolist():
                if not i.is_dir():
                    import hashlib
                    entries[i.filename] = hashlib.sha256(z.read(i)).hexdigest()

        # Wiped, unmounted, and mounted again in another folder; the letter E: the backup
        # stored now leads there.
        wipe_disk(s.ipod)
        unmount_disk(s.ipod, fuse)
        fuse = mount_disk(s, image, moved)
        now = {"MELLOWIN_DRIVES": f"E:={moved};F:={s.files}"}
        wizard = restore_through_wizard(s, archive, "stowfold-restore-moved", env=now)
        until_closable(wizard)
        s.shot("restore-moved")
        wizard.press("cmdClose")
        wizard.wait_exit(30)
        log = restore_log(store)
        s.expect(log.rstrip().endswith("Restore complete."), f"the restore onto the moved iPod:\n{log[-1500:]}")
        got = digests(moved)
        missing = sorted(k for k in whole if k not in got or got[k] != whole[k])
        s.expect(not missing, f"after the restore onto the moved iPod, missing or changed: {missing}")
        check(os.listdir(s.ipod) == [], f"the restore wrote where the iPod was: {os.listdir(s.ipod)}")

        # Back in its first folder, wiped again, and unmounted in the middle of the restore.
        unmount_disk(moved, fuse)
        fuse = mount_disk(s, image, s.ipod)
        wipe_disk(s.ipod)
        os.remove(os.path.join(store, [n for n in os.listdir(store) if n.lower().endswith("_restore log.txt")][0]))
        wizard = restore_through_wizard(s, archive, "stowfold-restore-unmounted",
                                        held="rename,renameat,renameat2,link,linkat")

        def restored():
            return sum(1 for k, v in digests(s.ipod).items() if v not in ("folder", "link") and
                       not os.path.basename(k).startswith(".stowfold-"))

        wait_until(lambda: restored() >= 3, 120, message="the restore to begin writing")
        subprocess.run(["fusermount", "-u", "-z", s.ipod], capture_output=True)
        wait_until(lambda: not os.path.ismount(s.ipod), 20, message="the unmount")
        seen = until_closable(wizard, timeout=300)
        s.shot("restore-unmounted")
        wizard.press("cmdClose")
        wizard.wait_exit(30)
        log = restore_log(store)
        s.expect("disconnected" in log and "Restore complete." not in log,
                 f"the restore the iPod was unmounted in says:\n{log[-1500:]} {seen}")
        check(os.listdir(s.ipod) == [], f"the restore wrote in the empty folder: {digests(s.ipod)}")
        try:
            fuse.wait(120)
        except subprocess.TimeoutExpired:
            check(False, "the unmounted disk is still held open")
        fuse = mount_disk(s, image, s.ipod)
        got = digests(s.ipod)
        files = {k: v for k, v in got.items() if v not in ("folder", "link")}
        check(len(files) >= 3, f"nothing of the restore reached the iPod: {sorted(got)}")
        odd = sorted(k for k, v in files.items() if entries.get(k) != v)
        s.expect(not odd, f"the iPod holds files that are no whole entry of the archive: {odd}")
    finally:
        for folder in (s.ipod, moved):
            subprocess.run(["fusermount", "-u", "-z", folder], capture_output=True)
        try:
            fuse.wait(60)
        except subprocess.TimeoutExpired:
            fuse.kill()


def restore_past_a_planted_link(s):
    """A folder the restore is writing in is swapped for a link to a folder of the computer:
    nothing is written through the link, and the restore does not say it is complete."""
    s.make_ipod()
    folder = os.path.join(s.ipod, "Notes", "Pages")
    os.makedirs(folder)
    for k in range(12):
        with open(os.path.join(folder, f"page {k:02}.txt"), "w") as f:
            f.write(f"page {k}\n" * 300)
    store = os.path.join(s.files, "backups")
    os.makedirs(store)
    archive = backup_through_wizard(s, store)
    check(subprocess.run(["unzip", "-tq", archive], capture_output=True).returncode == 0, "unzip -t fails")
    outside = os.path.join(s.root, "outside")
    os.makedirs(outside)
    shutil.rmtree(folder)
    wizard = restore_through_wizard(s, archive, "stowfold-restore-link",
                                    held="rename,renameat,renameat2,link,linkat")
    wait_until(lambda: os.path.isdir(folder) and len(os.listdir(folder)) >= 3, 120,
               message="the restore to write in the folder")
    os.rename(folder, folder + " (moved)")
    os.symlink(outside, folder)
    seen = until_closable(wizard, timeout=300)
    s.shot("restore-link")
    wizard.press("cmdClose")
    wizard.wait_exit(30)
    log = restore_log(store)
    check(os.listdir(outside) == [], f"the restore wrote through the link: {os.listdir(outside)}")
    s.expect("Restore complete." not in log, f"a restore whose folder was swapped for a link says:\n{log[-1500:]} {seen}")
    s.expect("link" in log, f"the restore does not say a link stood in its way:\n{log[-1500:]}")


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


STORIES = {
    "backup_and_restore": (backup_and_restore, False),
    "restore_damaged_backup": (restore_damaged_backup, False),
    "restore_where_the_ipod_is": (restore_where_the_ipod_is, False),
    "restore_past_a_planted_link": (restore_past_a_planted_link, False),
}
