"""User stories of the worker's jobs (disc writes, exports, syncs), on the harness; scenarios.py
merges their STORIES into its own."""
import os
import subprocess
import time

from harness import BIN, ScenarioFailure, check, run, wait_until


def big_songs(s, count, megabytes):
    """Adds `count` MP3 songs of about `megabytes` each to the scenario's iPod, with the suite's
    own tools. Each is one tagged second of sound followed by the frames of ten untagged
    seconds, repeated: a long MP3 stream that costs no long encode."""
    work = os.path.join(s.root, "fixture-tmp")
    os.makedirs(work, mode=0o700, exist_ok=True)
    env = dict(os.environ, TMPDIR=work, MELLOWIN_DRIVES=s.env["MELLOWIN_DRIVES"])
    body = os.path.join(work, "body.mp3")
    run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "anoisesrc=duration=10",
         "-ac", "2", "-c:a", "libmp3lame", "-b:a", "320k", "-id3v2_version", "0", "-write_xing", "0", body])
    with open(body, "rb") as f:
        frames = f.read()
    titles = []
    run([os.path.join(BIN, "topc"), "-m=E:"], env=env)
    for n in range(1, count + 1):
        title = f"Long Road {n}"
        head = os.path.join(work, f"head{n}.mp3")
        run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "anoisesrc=duration=1",
             "-ac", "2", "-c:a", "libmp3lame", "-b:a", "320k", "-write_xing", "0", "-metadata", f"title={title}",
             "-metadata", "artist=Scenario Band", "-metadata", "album=Long Album", head])
        name = f"long{n}.mp3"
        with open(os.path.join(s.files, name), "wb") as out, open(head, "rb") as f:
            out.write(f.read())
            for _ in range(megabytes * 1024 * 1024 // len(frames)):
                out.write(frames)
        run([os.path.join(BIN, "addsong"), "-m=E:", "--duplicate", "F:\\" + name], env=env)
        os.remove(os.path.join(s.files, name))
        titles.append(title)
    run([os.path.join(BIN, "toipod"), "-m=E:", "-n=Demo iPod"], env=env)
    return titles


def start_data_disc(app, drive, speed):
    """Asks for a data disc at that speed from the Burn panel; returns the started worker."""
    app.press("butBurn")
    app.select("cboDevices", drive)
    if app.find(name="cboWriteSpeed")["text"] != speed:
        app.select("cboWriteSpeed", speed)
    check(app.find(name="cboWriteSpeed")["text"] == speed, f"the record speed is not {speed}")
    app.press("OptCDwriteDataTypeA(1)")
    app.press("cmdBurnCD")
    app.message("Insert a black CD")
    app.dismiss("OK")
    return app.program("quillane", timeout=60)


def wait_for_writing(worker):
    """Waits until the worker's status line says the image is being written; returns what the
    Cancel button looked like then."""
    return wait_until(lambda: next((c for c in worker.all(name="cmdAbort")
                                    if worker.all(name="lblBurnInfo", contains="Writing Image")), None),
                      240, step=0.2, message="the write to start")


def part_size(iso):
    """The size of the image being written beside its place, None when there is none."""
    try:
        return os.path.getsize(os.path.join(os.path.dirname(iso), "." + os.path.basename(iso) + ".part"))
    except OSError:
        return None


def prove_mid_write(worker, iso, full):
    """The precondition of a story that stops a write: the write is running now. The bar is
    shown short of its end and the image is seen growing, short of the songs' size."""
    first = wait_until(lambda: part_size(iso), 120, step=0.2, message="the image to be started")
    later = wait_until(lambda: (part_size(iso) or 0) > first and part_size(iso), 120, step=0.2,
                       message="the image to grow")
    bar = worker.find(name="ProgTotalTrackWritten")
    check(later < full and not os.path.exists(iso),
          f"the write is no longer running before it is stopped: {later} of {full} bytes written")
    check(bar.get("p.Value", 0) < 100, f"the bar shows the write ended before it is stopped: {bar}")
    return later


def readable_image(iso):
    """Whether xorriso reads a complete ISO image at that path."""
    if not os.path.exists(iso):
        return False
    r = subprocess.run(["xorriso", "-indev", iso, "-find", "/", "-type", "f"], capture_output=True, text=True)
    return r.returncode == 0 and "Long Road" in r.stdout


def burn_cancel(s):
    """Cancel and the window's close box both stop a data disc being written: no readable
    image is left, and the user is told."""
    s.make_ipod()
    # At 4x (600 KiB a second, as a burner at 4x writes) the image takes about forty seconds:
    # time for the stop to land in its middle however busy the machine is.
    titles = big_songs(s, 3, 8)
    full = sum(os.path.getsize(s.song_file(x)) for x in s.ipod_songs() if x["title"] in titles)
    iso = os.path.join(s.root, "data.iso")
    s.env["MELLOWIN_DISC_IMAGES"] = f"{iso}@400000"
    from sound_files import make_cd_image
    s.env["MELLOWIN_CD_IMAGES"] = make_cd_image(os.path.join(s.root, "cd"), ["Drive Check"])
    app = s.mellowin()
    for title in titles:
        app.click(app.row("grdMusic", title))
        app.context_menu(app.row("grdMusic", title), "Add to Burn CD list")

    # Cancel in the middle of the write.
    worker = start_data_disc(app, "Data image data.iso", "4.0x")
    cancel = wait_for_writing(worker)
    prove_mid_write(worker, iso, full)
    s.shot("writing")
    s.expect(cancel["enabled"], "Cancel is not usable while the image is written")
    worker.click(cancel)
    clicked = time.monotonic()
    after = part_size(iso)
    check(not os.path.exists(iso) and (after is None or after < full),
          f"the write ended before the click landed: {after} of {full} bytes written")
    seen = []

    def ended():
        for text in worker.messages():
            seen.append(text)
            worker.dismiss("OK")
        return worker.all(name="cmdClose", enabled=True)

    wait_until(ended, 60, step=0.3, message="the cancelled write to end")
    print(f"the cancelled write ended {time.monotonic() - clicked:.1f}s after the click")
    # The window may offer Close a moment before its message shows: the message is waited
    # for, as a user reads it before closing.
    try:
        wait_until(lambda: ended() and any("Cancel" in t for t in seen), 20, step=0.3)
    except ScenarioFailure:
        pass
    s.shot("cancelled")
    s.expect(not readable_image(iso), "a cancelled write left an image xorriso reads")
    s.expect(any("Cancel" in t for t in seen), f"the user was not told of the cancel: {seen}")
    s.expect(not any("Complete" in t for t in seen), f"a cancelled write was called complete: {seen}")
    if os.path.exists(iso):
        os.remove(iso)  # a blank disc again for the next write
    worker.press("cmdClose")
    worker.wait_gone(30)

    # The window's close box in the middle of the write.
    worker = start_data_disc(app, "Data image data.iso", "4.0x")
    wait_for_writing(worker)
    prove_mid_write(worker, iso, full)
    title = worker.find(name="frmBurn")["window"]
    worker.close_window(title)
    closed = time.monotonic()
    worker.wait_gone(30)
    s.expect(time.monotonic() - closed < 10, "the worker took more than 10 s to end after its close box")
    check(not readable_image(iso), "a write closed in its middle left an image xorriso reads")
    leftovers = [f for f in os.listdir(s.root) if f.startswith(".data.iso")]
    check(not leftovers, f"a closed write left {leftovers}")


def import_export_burn(s):
    """Songs imported, then exported, then burnt in one sitting: the disc is the one the Burn
    panel shows (a data image on the second writer, with the name typed), not the worker's
    defaults, and success is said only with that image there. The audio writer stands first,
    where a job that lost its choices would write."""
    from disc_stories import burn_disc
    from export_stories import export_selected, file_name_of
    from sound_files import make_cd_image, make_song
    from window_steps import select_all_songs, settle
    s.make_ipod()
    cue, iso = os.path.join(s.root, "audio.cue"), os.path.join(s.root, "data.iso")
    s.env["MELLOWIN_DISC_IMAGES"] = f"{cue};{iso}"
    s.env["MELLOWIN_CD_IMAGES"] = make_cd_image(os.path.join(s.root, "cd"), ["Drive Check"])
    folder = os.path.join(s.files, "new")
    for n, title in enumerate(["Sitting One", "Sitting Two"]):
        make_song(os.path.join(folder, f"sitting{n}.mp3"), title, pitch=400 + 90 * n)
    app = s.mellowin()

    app.press("butImport")
    app.press("cmdAddFolder")
    app.pick(folder)
    settle(app, lambda: app.find(name="cmdAddFile")["enabled"], answers={"subfolders": "No"})
    app.press("cmdTransferToiPod")
    wait_until(lambda: not app.find(name="grdImport")["rows"] or app.messages(), 60, step=0.3,
               message="the transfer to begin")
    settle(app, lambda: app.find(name="cmdAddFile")["enabled"] and not app.find(name="grdImport")["rows"])
    check({"Sitting One", "Sitting Two"} <= {x["title"] for x in s.ipod_songs()}, "the import did not arrive")

    app.press("butIPOD")
    songs = s.ipod_songs()
    select_all_songs(app, len(songs))
    texts = export_selected(app, "F:\\sitting", "No Conversion")
    exported = [f for _, _, fs in os.walk(os.path.join(s.files, "sitting")) for f in fs]
    check(len(exported) == len(songs), f"the export wrote {exported}: {texts}")

    titles = ["Sitting One", "Sitting Two"]
    for title in titles:
        app.click(app.row("grdMusic", title))
        app.context_menu(app.row("grdMusic", title), "Add to Burn CD list")
    app.press("butBurn")
    app.fill("txtVolIdentifier", "SITTING")
    seen = burn_disc(s, app, "Data image data.iso", iso, data=True)
    check(not os.path.exists(cue), f"an audio image was written where a data disc was chosen: {seen}")
    check(os.path.exists(iso), f"no data image written: {seen}")
    pvd = subprocess.run(["xorriso", "-indev", iso, "-pvd_info"], capture_output=True, text=True).stdout
    volume = next((line.split(":", 1)[1].strip() for line in pvd.splitlines() if line.startswith("Volume Id")), None)
    check(volume == "SITTING", f"xorriso reads the data disc's name as {volume!r}, typed 'SITTING'")
    listed = subprocess.run(["xorriso", "-indev", iso, "-find", "/", "-type", "f"], capture_output=True,
                            text=True).stdout
    for title in titles:
        check(file_name_of(title) in listed, f"'{title}' is not on the data disc: {listed}")
    check(any("Complete" in t and there for t, there in seen), f"no completion message with the image there: {seen}")
    from window_steps import close_main
    check(close_main(app) == 0, "the program ended with an error")


# A title of 209 characters that takes 272 bytes: longer than a file name may be.
LONG_TITLE = "Long Road " + "\u00e9" * 63 + " " + "x" * 135


def export_names(s):
    """Songs of one artist, album and title, and a title long in bytes, exported through the
    window converted and as they are, and burnt on a data disc: every song is a file of its
    own under the same naming rule ("Title", "Title (2)"), a long title is cut after a whole
    character keeping its number and extension, and ffprobe and xorriso read each file as its
    own song."""
    from disc_stories import burn_disc
    from export_stories import export_selected
    from sound_files import ffprobe, make_cd_image
    from window_steps import select_all_songs
    s.make_ipod()
    album = [("p1a.mp3", "Pair One", 1), ("p1b.mp3", "Pair One", 2), ("p2a.mp3", "Pair Two", 3),
             ("p2b.mp3", "Pair Two", 4), ("long.mp3", LONG_TITLE, 5)]
    s.add_songs([(f, t, "Name Band", "Name Album", 300 + 100 * n, n) for f, t, n in album])
    songs = s.ipod_songs()
    iso = os.path.join(s.root, "data.iso")
    s.env["MELLOWIN_DISC_IMAGES"] = iso
    s.env["MELLOWIN_CD_IMAGES"] = make_cd_image(os.path.join(s.root, "cd"), ["Drive Check"])
    app = s.mellowin()

    def seconds(path):
        info = ffprobe(path)
        check(info and info["streams"], f"ffprobe cannot read {path}")
        return round(float(info["format"]["duration"]))

    def judge(names, where, ext):
        """The files of the album, by name: the pairs as "Title" and "Title (2)", the long
        title cut to a name of at most 255 bytes after a whole character; each its song."""
        got = {}
        for name, path in names.items():
            check(len(name.encode()) <= 255, f"{where}: a name of {len(name.encode())} bytes: {name}")
            got[name] = seconds(path) if path else None
        want = {"Pair One" + ext, "Pair One (2)" + ext, "Pair Two" + ext, "Pair Two (2)" + ext}
        long = [n for n in got if n.startswith("Long Road ")]
        check(want <= set(got) and len(long) == 1 and len(got) == 5,
              f"{where}: the album's files are {sorted(got)}")
        check(long[0].endswith(ext) and LONG_TITLE.startswith(long[0][:-len(ext)]),
              f"{where}: the long title became {long[0]!r}")
        if all(v is not None for v in got.values()):
            check({got["Pair One" + ext], got["Pair One (2)" + ext]} == {1, 2}
                  and {got["Pair Two" + ext], got["Pair Two (2)" + ext]} == {3, 4} and got[long[0]] == 5,
                  f"{where}: ffprobe reads the lengths {got}: a song replaced another")

    for fmt, ext, folder in (("Convert to WAV", ".wav", "wav"), ("No Conversion", ".mp3", "copy")):
        select_all_songs(app, len(songs))
        texts = export_selected(app, f"F:\\{folder}", fmt)
        at = os.path.join(s.files, folder, "Name Band", "Name Album")
        check(os.path.isdir(at), f"{fmt}: nothing exported for the album: {texts}")
        judge({n: os.path.join(at, n) for n in os.listdir(at)}, fmt, ext)
        s.expect(not any("too long" in t for t in texts), f"{fmt}: {texts}")

    app.press("butIPOD")
    for title in ("Pair One", "Pair Two", "Long Road "):
        for row in [r for r in app.find(name="grdMusic")["rows"] if r["texts"][0].startswith(title)]:
            app.click(row)
            app.context_menu(row, "Add to Burn CD list")
    seen = burn_disc(s, app, "Data image data.iso", iso, data=True)
    check(os.path.exists(iso), f"no data image written: {seen}")
    out = os.path.join(s.root, "disc")
    subprocess.run(["xorriso", "-osirrox", "on", "-indev", iso, "-extract", "/", out], capture_output=True,
                   check=True)
    judge({n: os.path.join(out, n) for n in os.listdir(out)}, "data disc", ".mp3")
    from window_steps import close_main
    check(close_main(app) == 0, "the program ended with an error")


def sync_names(s):
    """Songs of one artist, album and title, titles that clean to nothing ("???" and "*"), and
    titles long in bytes (250 bytes of ASCII, 300 of Cyrillic, 270 of emoji) synchronised to
    iTunes through the windows: each song is a file of its own inside its album folder (its
    bytes by sha256, its length by ffprobe), no copy fails, and MellowinExport.m3u names each
    copy once."""
    import hashlib
    from settings_files import ini_set
    from sound_files import ffprobe
    from sync_stories import itunes_library, sync_run
    from window_steps import close_main
    s.make_ipod()
    close_main(s.mellowin("first-start"))
    program = os.path.join(s.files, "itunes")
    with open(program, "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(program, 0o755)
    ini_set(os.path.join(s.ipod, "Mellowin.ini"), "General", {"FlagiTunes": "True", "iTunesPath": "F:\\itunes"})
    titles = ["Same Song", "Same Song", "???", "*", "L" * 250, "\u0416" * 150, "\U0001F3B5" * 67 + "xx"]
    s.add_songs([(f"n{n}.mp3", t, "Name Band", "Name Album", 300 + 60 * n, n) for n, t in enumerate(titles, 1)])
    folder, music = itunes_library(s, [])
    playlist = os.path.join(folder, "MellowinExport.m3u")

    def sha(path):
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()

    ours = {sha(s.song_file(x)): x for x in s.ipod_songs() if x.get("album") == "Name Album"}
    check(len(ours) == len(titles), f"the iPod holds {len(ours)} songs of the album")
    app = s.mellowin()
    app.press("butSync")
    listed, seen = sync_run(s, app, "sync-names-scanned")
    check(sum(1 for r in listed if r[2] == "Name Album") == len(titles), f"the scan listed {listed}")
    s.expect(not any("Error messages" in t or "Err:" in t for t in seen), f"the sync told failures: {seen}")
    album = os.path.join(music, "Name Band", "Name Album")
    check(os.path.isdir(album), f"no album folder: {sorted(os.listdir(music))}")
    names = sorted(os.listdir(album))
    check(len(names) == len(titles), f"the album folder holds {names}")
    for name in names:
        path = os.path.join(album, name)
        check(len(name.encode()) <= 255 and name.endswith(".mp3"), f"a copy named {name!r}")
        song = ours.get(sha(path))
        check(song is not None, f"{name!r} holds no song of the iPod whole")
        info, was = ffprobe(path), ffprobe(s.song_file(song))
        check(info and info["streams"] and info["format"]["duration"] == was["format"]["duration"],
              f"ffprobe reads {name!r} as {info}, the song {song['title']!r} as {was}")
    check({sha(os.path.join(album, n)) for n in names} == set(ours), "a song replaced another's copy")
    for want in ("Same Song.mp3", "Same Song (2).mp3", "Title.mp3", "Title (2).mp3"):
        check(want in names, f"no {want!r} among {names}")
    outside = [os.path.join(d, f) for d, _, fs in os.walk(music) for f in fs if os.path.dirname(os.path.join(d, f)) != album
               and "Name" in d]
    check(not outside, f"copies outside the album folder: {outside}")
    with open(playlist, encoding="utf-8") as f:
        entries = [line for line in f.read().splitlines() if line]
    copied = [os.path.join(d, f) for d, _, fs in os.walk(music) for f in fs]
    check(len(entries) == len(set(entries)) == len(copied), f"MellowinExport.m3u holds {entries}, copied {copied}")
    ours_listed = [e for e in entries if e.startswith("C:\\Music\\Name Band\\Name Album\\")]
    check(sorted(e.rsplit("\\", 1)[1] for e in ours_listed) == names, f"the playlist names {ours_listed}")
    check(close_main(app) == 0, "the program ended with an error")


def worker_outlives_owner(s):
    """A sync asks its question (the iTunes library it was to fill is gone) and the main program
    is closed meanwhile: no one is left to answer, and the worker ends within a bound instead of
    standing on the screen; nothing was copied into the library's folder. Then the sibling: the
    main program killed while the worker asks."""
    from settings_files import ini_set
    from sync_stories import itunes_library
    from window_steps import close_main
    s.make_ipod()
    close_main(s.mellowin("first-start"))
    program = os.path.join(s.files, "itunes")
    with open(program, "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(program, 0o755)
    ini_set(os.path.join(s.ipod, "Mellowin.ini"), "General", {"FlagiTunes": "True", "iTunesPath": "F:\\itunes"})
    folder, music = itunes_library(s, [])
    library = os.path.join(folder, "iTunes Music Library.xml")
    with open(library, "rb") as f:
        kept = f.read()
    for end in ("closed", "killed"):
        with open(library, "wb") as f:
            f.write(kept)
        app = s.mellowin(f"owner-{end}")
        app.press("butSync")
        app.press("cmdSyncScan")
        wait_until(lambda: app.all(name="cmdSyncScan", enabled=True) and app.find(name="grdiTunes")["rowCount"] > 0,
                   60, step=0.3, message="the scan to list the iPod's songs")
        os.remove(library)
        app.press("cmdSyncUpdates")
        worker = app.program("quillane", timeout=60)
        wait_until(lambda: any("configuration file not found" in t for t in worker.messages()), 60, step=0.3,
                   message="the worker's question")
        s.shot(f"asked-{end}")
        if end == "closed":
            check(close_main(app) == 0, "the program ended with an error")
        else:
            app.proc.kill()
            app.proc.wait(30)
        # The question stood while its owner lived; now it is nobody's.
        worker.wait_gone(30)
        copied = [os.path.join(d, f) for d, _, fs in os.walk(music) for f in fs]
        check(not copied, f"the sync nobody saw copied {copied}")


STORIES = {
    "burn_cancel": (burn_cancel, False),
    "import_export_burn": (import_export_burn, False),
    "export_names": (export_names, False),
    "sync_names": (sync_names, False),
    "worker_outlives_owner": (worker_outlives_owner, False),
}
