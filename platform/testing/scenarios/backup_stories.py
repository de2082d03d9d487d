"""The backup wizard's stories on damaged and foreign archives (merged into scenarios.py's)."""
import os
import shutil
import subprocess

from harness import check, wait_until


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

    wizard = s.start("stowfold", name="stowfold-backup")
    wizard.press("Command1")
    wizard.press("BGcmdNext")
    wizard.press("cmdSelectFolder", window="Backup Wizard")
    wizard.pick(store)
    wizard.fill("txtPassword", "story pw 5")
    wizard.press("S1Next")
    wizard.press("Command3", window="Backup Wizard")
    until_closable(wizard)
    wizard.press("cmdClose")
    wizard.wait_exit(30)
    archive = os.path.join(store, "iPod.zip")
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


STORIES = {
    "restore_damaged_backup": (restore_damaged_backup, False),
}
