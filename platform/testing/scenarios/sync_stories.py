"""Stories of the iTunes library synchronised onto the iPod."""
import os

from harness import check, wait_until
from settings_files import ini_set
from window_steps import close_main, settle, song_by_title


def itunes_library(s, tracks):
    """An iTunes library in the user's music folder, written by plistlib (the format's
    reference writer); its music folder is C:\\Music. tracks = [(title, artist, album)]."""
    import plistlib
    import urllib.parse
    music = os.path.join(s.root, "c", "Music")
    os.makedirs(music, exist_ok=True)
    s.env["MELLOWIN_DRIVES"] += f";C:={os.path.join(s.root, 'c')}"
    entries = {}
    for n, (title, artist, album) in enumerate(tracks, start=100):
        where = urllib.parse.quote(f"C:/Music/{artist}/{album}/{title}.mp3")
        entries[str(n)] = {"Track ID": n, "Name": title, "Artist": artist, "Album": album,
                           "Kind": "MPEG audio file", "Location": "file://localhost/" + where}
    library = {"Major Version": 1, "Minor Version": 1, "Application Version": "9.2.1.5",
               "Music Folder": "file://localhost/C:/Music/", "Library Persistent ID": "B1C2D3E4F5A60718",
               "Tracks": entries, "Playlists": [{"Name": "Library", "Master": True, "Playlist ID": 1,
                                                 "Playlist Items": [{"Track ID": int(k)} for k in entries]}]}
    folder = os.path.join(s.root, "Music", "iTunes")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "iTunes Music Library.xml"), "wb") as f:
        plistlib.dump(library, f)
    return folder, music


def sync_run(s, app, label):
    """Scans the iTunes library from the Sync panel and synchronises what it lists; returns
    the rows listed and the worker's messages."""
    app.press("cmdSyncScan")

    # The scan has ended when the Syncronize button agrees with the list: usable once rows
    # are listed, not before (it starts out usable, and stays so after a sync).
    def scanned():
        return (app.all(name="cmdSyncScan", enabled=True) and
                app.find(name="cmdSyncUpdates")["enabled"] == (app.find(name="grdiTunes")["rowCount"] > 0))

    wait_until(scanned, 60, step=0.3, message="the scan to finish")
    listed = [r["texts"] for r in app.find(name="grdiTunes")["rows"]]
    s.shot(label)
    if not listed:
        # Nothing to synchronise: the button stays unusable.
        return listed, []
    app.press("cmdSyncUpdates")
    worker = app.program("quillane", timeout=60)
    seen = settle(worker, lambda: not worker.alive() or worker.all(cls="QPushButton", text="Close"), timeout=120)
    seen += settle(worker, lambda: True)
    if worker.alive():
        worker.click(worker.find(cls="QPushButton", text="Close"))
        worker.wait_gone(20)
    return listed, seen


def sync_itunes(s):
    s.make_ipod()
    # A first start writes the iPod's settings file; iTunes was chosen in an earlier run:
    # a small program in its place writes down how it was started.
    close_main(s.mellowin("first-start"))
    calls = os.path.join(s.root, "itunes-calls.txt")
    program = os.path.join(s.files, "itunes")
    with open(program, "w") as f:
        f.write(f"#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '{calls}'; done\necho -- >> '{calls}'\n")
    os.chmod(program, 0o755)
    ini_set(os.path.join(s.ipod, "Mellowin.ini"), "General", {"FlagiTunes": "True", "iTunesPath": "F:\\itunes"})
    songs = s.ipod_songs()
    held = song_by_title(songs, "Ouverture")
    folder, music = itunes_library(s, [(held["title"], held["artist"], held["album"]),
                                       ("Only in iTunes", "Elsewhere", "Other Album")])
    playlist = os.path.join(folder, "MellowinExport.m3u")

    app = s.mellowin()
    app.press("butSync")
    listed, seen = sync_run(s, app, "sync-1-scanned")
    titles = sorted(r[0] for r in listed)
    wanted = sorted(x["title"] for x in songs if x["title"] != "Ouverture")
    check(titles == wanted, f"the scan listed {titles}, the library lacks {wanted}")
    copied = {os.path.join(d, f) for d, _, fs in os.walk(music) for f in fs}
    check(len(copied) == len(wanted), f"{len(copied)} files copied into the iTunes folder: {sorted(copied)} {seen}")
    for song in songs:
        if song["title"] == "Ouverture":
            continue
        with open(s.song_file(song), "rb") as f:
            data = f.read()
        check(any(open(c, "rb").read() == data for c in copied), f"'{song['title']}' was not copied whole")
    with open(playlist, encoding="utf-8") as f:
        entries = [line for line in f.read().splitlines() if line]
    check(len(entries) == len(wanted) and all(e.startswith("C:\\Music\\") for e in entries),
          f"MellowinExport.m3u holds {entries}")
    wait_until(lambda: os.path.exists(calls), 20, message="iTunes to be started")
    with open(calls) as f:
        started = f.read().splitlines()
    check(started == [playlist, "--"], f"iTunes was started with {started}")
    s.expect(any("iTunes is starting up" in t for t in seen), f"no word that iTunes starts: {seen}")

    # The second sync finds every song in the iTunes folder: nothing is listed or copied,
    # the playlist stays as it was and iTunes is not started again.
    before = os.stat(playlist).st_mtime_ns
    listed, seen = sync_run(s, app, "sync-2-scanned")
    check(not listed, f"the second scan listed {listed}")
    check({os.path.join(d, f) for d, _, fs in os.walk(music) for f in fs} == copied,
          "the second sync changed the iTunes folder")
    check(os.stat(playlist).st_mtime_ns == before, "the second sync wrote MellowinExport.m3u again")
    with open(calls) as f:
        check(f.read().splitlines() == started, "iTunes was started again")
    check(close_main(app) == 0, "the program ended with an error")


STORIES = {
    "sync_itunes": (sync_itunes, False),
}
