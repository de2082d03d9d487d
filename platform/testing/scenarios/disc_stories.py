"""Stories of discs burnt from the iPod's songs and ripped onto it."""
import os
import subprocess

from harness import check, decode, wait_until
from sound_files import cue_tracks, make_cd_image, paranoia, pcm, sound_differs
from window_steps import close_main, settle


def burn_disc(s, app, drive, image, data):
    """Writes the burn list to an image drive through the worker, as a user does, and closes
    the worker's window once it is done. Returns the messages seen and, for each, whether
    the image was there when it was shown."""
    app.press("butBurn")
    app.select("cboDevices", drive)
    app.press(f"OptCDwriteDataTypeA({1 if data else 0})")
    app.press("cmdBurnCD")
    app.message("Insert a black CD")
    app.dismiss("OK")
    worker = app.program("quillane", timeout=60)
    seen = []

    def done():
        for text in worker.messages():
            seen.append((text, os.path.exists(image)))
            worker.dismiss("OK")
        return worker.all(name="cmdClose", enabled=True)

    wait_until(done, 240, step=0.5, message="the disc to be written")
    s.shot("data-written" if data else "audio-written")
    worker.press("cmdClose")
    worker.wait_gone(30)
    return seen


# A disc name beyond the eight letters of a DOS name, in the letters a volume name takes.
BURN_VOLUME = "MIX_FOR_THE_ROAD_2"


def burn(s):
    s.make_ipod()
    songs = {x["title"]: s.song_file(x) for x in s.ipod_songs()}
    cue, iso = os.path.join(s.root, "audio.cue"), os.path.join(s.root, "data.iso")
    s.env["MELLOWIN_DISC_IMAGES"] = f"{cue};{iso}"
    # Writers are looked for only when the machine has a CD drive, as every burner is one.
    s.env["MELLOWIN_CD_IMAGES"] = make_cd_image(os.path.join(s.root, "cd"), ["Drive Check"])
    app = s.mellowin()
    titles = ["Gravel", "Ouverture"]
    for title in titles:
        app.click(app.row("grdMusic", title))
        app.context_menu(app.row("grdMusic", title), "Add to Burn CD list")
    app.press("butBurn")
    wait_until(lambda: [r["texts"][0] for r in app.find(name="grdBurnList")["rows"]] == titles, 10,
               message=f"the burn list to hold {titles}")
    s.shot("burn-panel")

    # An audio disc: one track a song, each sample what ffmpeg decodes of it, then silence to
    # the end of its last sector.
    seen = burn_disc(s, app, "Audio image audio.cue", cue, data=False)
    check(os.path.exists(cue), f"no audio image written: {seen}")
    tracks = cue_tracks(cue)
    check([t for t, _ in tracks] == titles, f"the audio image holds the tracks {[t for t, _ in tracks]}")
    for title, got in tracks:
        want = pcm(songs[title])
        want += b"\0" * (-len(want) % 2352)
        check(got == want, f"track '{title}' differs from the song: {len(got)} bytes on the disc, "
              f"{len(want)} decoded")
    s.expect(any("Complete" in t and there for t, there in seen),
             f"no completion message while the image was there: {seen}")

    # A data disc: the songs' files as they are, under the disc's name typed.
    app.fill("txtVolIdentifier", BURN_VOLUME)
    seen = burn_disc(s, app, "Data image data.iso", iso, data=True)
    check(os.path.exists(iso), f"no data image written: {seen}")
    pvd = subprocess.run(["xorriso", "-indev", iso, "-pvd_info"], capture_output=True, text=True).stdout
    volume = next((line.split(":", 1)[1].strip() for line in pvd.splitlines() if line.startswith("Volume Id")), None)
    check(volume == BURN_VOLUME, f"xorriso reads the data disc's name as {volume!r}, typed {BURN_VOLUME!r}")
    out = os.path.join(s.root, "data-disc")
    subprocess.run(["xorriso", "-osirrox", "on", "-indev", iso, "-extract", "/", out], capture_output=True,
                   check=True)
    on_disc = {}
    for folder, _, names in os.walk(out):
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                on_disc[os.path.relpath(os.path.join(folder, name), out)] = f.read()
    for title in titles:
        with open(songs[title], "rb") as f:
            check(f.read() in on_disc.values(), f"'{title}' is not on the data disc as it is: {sorted(on_disc)}")
    check(len(on_disc) == 2, f"the data disc holds {sorted(on_disc)}")
    s.expect(any("Complete" in t and there for t, there in seen),
             f"no completion message while the image was there: {seen}")

    # "Test only" ticked: the write is tried and no disc is made.
    os.remove(iso)
    app.press("chkBurnTest")
    seen = burn_disc(s, app, "Data image data.iso", iso, data=True)
    check(not os.path.exists(iso), f"a test write made the data image: {seen}")
    check(close_main(app) == 0, "the program ended with an error")


def rip_disc(s, app, before, titles, fmt, quality=None, details=None):
    """Rips the disc in the drive to the iPod in one format (and quality, when given, and the
    album's details typed in the "Change Album details" window); returns the new songs by
    title and the messages seen."""
    app.press("butRipCD")
    app.press("cmdRefreshCD1")
    app.row("grdRipCD", titles[0], timeout=30)
    if details:
        window = "Change Album details"
        app.press("cmdEditRipCD")
        app.window(window)
        for name in ("txtArtist", "txtAlbum", "txtGenre"):
            app.fill(name, details[name], window=window)
        # The year is a list to choose from: typed into it, as into any list, it picks the entry.
        app.click(app.find(name="txtYear", window=window))
        app.key("Escape")
        app.type(details["txtYear"])
        wait_until(lambda: app.find(name="txtYear", window=window)["text"] == details["txtYear"], 10,
                   message=f"the year list to show {details['txtYear']}")
        app.press("cmdOk", window=window)
        app.absent(window=window)
    app.press(f"opCDrecordType({fmt})")
    if quality:
        app.select("cboRipCDoptions", quality)
    app.press("cmdRipCD")
    # The completion message comes after the songs reached the iPod, on a loaded machine seconds
    # after: a click meant for the next step would land on it.
    seen = settle(app, lambda: app.find(name="butIPOD").get("enabled") and
                  set(titles) <= {x["title"] for x in s.ipod_songs()} - before, timeout=240,
                  wanted="Rip CD now complete")
    seen += settle(app, lambda: True)
    return {x["title"]: x for x in s.ipod_songs() if x["title"] not in before}, seen


# Every field of the "Change Album details" window, each other than the disc's CD-TEXT gives.
RIP_DETAILS = {"txtArtist": "Typed Disc Band", "txtAlbum": "Typed Disc Album", "txtGenre": "Blues",
               "txtYear": "1977"}


def rip(s):
    s.make_ipod()
    before = {x["title"] for x in s.ipod_songs()}
    folder = os.path.join(s.root, "cd")
    cue = make_cd_image(folder, ["First Ripped", "Second Ripped"])
    s.env["MELLOWIN_CD_IMAGES"] = cue
    # The rip mode is offered only when a disc writer is listed; an image writer stands in.
    s.env["MELLOWIN_DISC_IMAGES"] = os.path.join(s.root, "writer.iso")
    read = {n: paranoia(cue, n, folder) for n in (1, 2)}
    app = s.mellowin()
    # The disc that was in the drive at the start is listed on asking; ripped to MP3 at a
    # quality other than the list's first.
    ripped, seen = rip_disc(s, app, before, ["First Ripped", "Second Ripped"], 1, quality="Good (128 kbps)",
                            details=RIP_DETAILS)
    s.shot("ripped")
    check(set(ripped) == {"First Ripped", "Second Ripped"}, f"on the iPod after the rip: {set(ripped)} {seen}")
    gpod = {x["title"]: x for x in s.gpod_songs()}
    from value_stories import ffprobe_stream
    for n, (title, song) in enumerate(sorted(ripped.items()), start=1):
        # The album's details as typed over the CD-TEXT's; the track is its number on the
        # disc, on the iPod and in the file's tags, at the bit rate chosen.
        on_ipod = {k: gpod.get(title, {}).get(k) for k in ("artist", "album", "genre", "year", "track_nr")}
        want = {"artist": RIP_DETAILS["txtArtist"], "album": RIP_DETAILS["txtAlbum"],
                "genre": RIP_DETAILS["txtGenre"], "year": int(RIP_DETAILS["txtYear"]), "track_nr": n}
        check(on_ipod == want, f"libgpod reads the ripped '{title}' as {on_ipod}, ripped {want}")
        stream, tags = ffprobe_stream(s.song_file(song))
        in_file = {"codec": stream.get("codec_name"), "bit rate": stream.get("bit_rate"), "title": tags.get("title"),
                   "artist": tags.get("artist"), "album": tags.get("album"), "genre": tags.get("genre"),
                   "date": tags.get("date"), "track": (tags.get("track") or "").split("/")[0]}
        want = {"codec": "mp3", "bit rate": "128000", "title": title, "artist": RIP_DETAILS["txtArtist"],
                "album": RIP_DETAILS["txtAlbum"], "genre": RIP_DETAILS["txtGenre"], "date": RIP_DETAILS["txtYear"],
                "track": str(n)}
        check(in_file == want, f"ffprobe reads the ripped '{title}' as {in_file}, ripped {want}")
        problem = sound_differs(decode(s.song_file(song)), decode(read[n]))
        check(problem is None, f"'{title}' on the iPod is not the sound cd-paranoia reads of track {n}: {problem}")
    s.expect(any("Rip CD now complete" in t for t in seen), f"no completion message: {seen}")
    app.press("butIPOD")
    for title in ripped:
        app.row("grdMusic", title)

    # Another disc (the same sound, other titles), ripped to WAV: sample for sample what
    # cd-paranoia reads, both channels.
    make_cd_image(folder, ["Third Ripped", "Fourth Ripped"])
    before |= set(ripped)
    ripped, seen = rip_disc(s, app, before, ["Third Ripped", "Fourth Ripped"], 2)
    check(set(ripped) == {"Third Ripped", "Fourth Ripped"}, f"on the iPod after the WAV rip: {set(ripped)} {seen}")
    for n, title in ((1, "Third Ripped"), (2, "Fourth Ripped")):
        problem = sound_differs(decode(s.song_file(ripped[title]), both=True), decode(read[n], both=True), exact=True)
        check(problem is None, f"'{title}' on the iPod differs from cd-paranoia's read of track {n}: {problem}")
    check(close_main(app) == 0, "the program ended with an error")


STORIES = {
    "burn": (burn, False),
    "rip": (rip, False),
}
