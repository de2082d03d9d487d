"""Stories of the player and the recorder: what is heard, recorded, cut and saved."""
import os
import subprocess

from harness import ScenarioFailure, SinkRecorder, check, decode, tone, wait_until
from settings_files import ini_set
from window_steps import close_main, seconds, settle, song_by_title


def thumb_drag(app, slider, fraction):
    """Drags a slider's thumb (found at its Value) to a fraction of its rail."""
    x, y, w, h = slider["rect"]
    span = max(1, slider["p.Max"] - slider["p.Min"])
    at = x + int(w * (slider["p.Value"] - slider["p.Min"]) / span)
    at = min(max(at, x + 4), x + w - 4)
    app.drag((at, y + h // 2), (x + int(w * fraction), y + h // 2))


def player(s):
    # A song long enough that it still plays when the story drags its thumb, however busy the
    # machine; one after it for Next.
    s.make_ipod()
    song = "Long Play"
    s.add_songs([("long.mp3", song, "Scenario Band", "Scenario Album", 257, 240),
                 ("encore.mp3", "Encore", "Scenario Band", "Scenario Album", 392, 6)])
    app = s.mellowin()
    for name in ("sldTrackPos", "sldVolume"):
        slider = app.find(name=name)
        check(slider["p.Orientation"] == 0 and slider["rect"][2] > 3 * slider["rect"][3],
              f"{name} is not a horizontal slider a user can drag: {slider['rect']}, "
              f"orientation {slider['p.Orientation']}")
    # What the user hears: the sound server's output, recorded while the song plays.
    heard = SinkRecorder(s)
    app.click(app.row("grdMusic", song), count=2)
    app.find(name="lblTrack", text=song, timeout=20)
    wait_until(lambda: app.find(name="sldTrackPos")["p.Value"] > 0, 30, message="the position thumb to move")
    wait_until(lambda: seconds(app.find(name="lblTrackPos")["text"]) >= 1, 10,
               message="the played time to count")
    wait_until(lambda: seconds(app.find(name="lblTrackPos")["text"]) >= 2, 20, message="two seconds played")
    got = tone(heard.stop())
    want = tone(decode(s.song_file(song_by_title(s.ipod_songs(), song)))[:10 * 44100])
    print(f"heard {got[2]:.1f}s of {got[1]:.0f} Hz at {got[0]:.0f}; the song: {want[1]:.0f} Hz at {want[0]:.0f}")
    check(got[2] >= 1.0 and got[0] > 0.5 * want[0],
          f"the sound server heard {got[2]:.1f}s at loudness {got[0]:.0f} while the song played "
          f"(the song's loudness {want[0]:.0f})")
    check(abs(got[1] - want[1]) < 0.03 * want[1],
          f"the sound heard is a {got[1]:.0f} Hz tone, the song a {want[1]:.0f} Hz one")
    # The label after the thumb's rail shows the song's length.
    length = app.find(name="lblTrackTimeCountDown")["text"]
    check(length == "00:04:00", f"the song of four minutes shows a length of {length}")
    s.shot("playing")

    # Seek by dragging the position thumb most of the way along: the song is still playing,
    # far from where the thumb is dropped.
    app.find(name="lblTrack", text=song)
    check(seconds(app.find(name="lblTrackPos")["text"]) < 150, "the song had played past where the thumb goes")
    thumb_drag(app, app.find(name="sldTrackPos"), 0.75)
    wait_until(lambda: seconds(app.find(name="lblTrackPos")["text"]) >= 150, 10, message="the seek to take")

    # Volume by dragging its thumb to the far left and then half way: the sound server hears
    # the song as loud as the slider stands, silence at its far left.
    def loudness():
        # Taken over a second and a half of what the server played after its first second,
        # by which what was queued before the move has played.
        heard = SinkRecorder(s)
        heard.wait_for(2.5)
        pcm = heard.stop()[44100:]
        return (sum(x * x for x in pcm) / max(1, len(pcm))) ** 0.5

    volume = app.find(name="sldVolume")
    levels = [(volume["p.Value"], loudness())]
    thumb_drag(app, volume, 0.0)
    low = wait_until(lambda: (lambda v: v["p.Value"] == v["p.Min"] and v)(app.find(name="sldVolume")), 10,
                     message="the volume thumb at the far left of its rail")["p.Value"]
    levels.append((low, loudness()))
    thumb_drag(app, app.find(name="sldVolume"), 0.5)
    wait_until(lambda: app.find(name="sldVolume")["p.Value"] > low, 10,
               message="the volume thumb dragged half way to move (dragging it changed nothing)")
    levels.append((app.find(name="sldVolume")["p.Value"], loudness()))
    (first, full), (_, silent), (half, middle) = levels
    check(full > 300 and silent < 0.05 * full and abs(middle / full - half / first) < 0.2,
          f"the sound server heard the loudness {[round(x) for _, x in levels]} at the volumes "
          f"{[v for v, _ in levels]}")

    # Pause holds the position; Play goes on; Next plays the next song.
    app.press("butPause")
    # Read once the program took the click: a time read before it runs on.
    app.find(name="butPause", checked=True, timeout=10)
    held = app.find(name="lblTrackPos")["text"]
    # The player's clock ticks each second while it plays: the window's own one-second timer
    # ticking three times means the program has run through two seconds and more in which
    # a player that had not paused would have shown a new time.
    app.let_time_pass("Timer_CheckMountedIPOD", 3)
    check(app.find(name="lblTrackPos")["text"] == held, "the time runs on while paused")
    app.press("butNext")
    wait_until(lambda: app.find(name="lblTrack")["text"] not in (song, ""), 10,
               message="the next song to play")
    # With Shuffle off, the next song is the one below in the grid.
    rows = [r["texts"][0] for r in app.find(name="grdMusic")["rows"]]
    if rows.index(song) + 1 < len(rows):
        check(app.find(name="lblTrack")["text"] == rows[rows.index(song) + 1],
              f"Next played {app.find(name='lblTrack')['text']!r}, the grid's next row is "
              f"{rows[rows.index(song) + 1]!r} ({rows})")
    app.press("butStop")
    check(close_main(app) == 0, "the program ended with an error")


# Every field of the editor's export window, and what ffprobe reads of each in the file.
RECORD_TAGS = {"txtSong": "Recorded Scenario", "txtAlbum": "Evening Takes", "txtArtist": "Scenario Voice",
               "cboGenre": "Blues", "txtYear": "1994", "txtComment": "one take"}


RECORD_SILENCE_MS = 1234


RECORD_FILE_TAGS = {"title": "Recorded Scenario", "album": "Evening Takes", "artist": "Scenario Voice",
                    "genre": "Blues", "date": "1994", "comment": "one take"}


def clock_seconds(text):
    return sum(float(x) * 60 ** i for i, x in enumerate(reversed(text.split(":"))))


def record(s):
    s.make_ipod()
    # A bit rate other than the one the program takes when none is set.
    ini_set(os.path.join(s.ipod, "Mellowin.ini"), "MP3", {"BITRATE": "192"})
    app = s.mellowin()
    app.press("butImport")
    app.press("cmdRecord")
    app.window("Song Editor")
    app.press("CommandStartRecording")
    # Three seconds of sound as the recorder counts them: a recorder on a busy machine may
    # trail the clock.
    wait_until(lambda: clock_seconds(app.find(name="LabelTotalDuration")["text"] or "0") >= 3, 60,
               message="three seconds recorded")
    app.press("CommandStopRecording")
    wait_until(lambda: app.find(name="LabelTotalDuration")["text"] not in ("", "00:00:00.000", "0"), 20,
               message="a recorded duration")
    # The sound is analysed for its waveform, under a progress window, before it can be edited.
    wait_until(lambda: app.find(name="CommandPlay")["enabled"] and not app.all(cls="frmMainRecD"), 60,
               message="the waveform of the recording")
    recorded = app.find(name="LabelTotalDuration")["text"]
    active = subprocess.run(["xdotool", "getactivewindow", "getwindowname"], env=s.desktop.env,
                            capture_output=True, text=True).stdout.strip()
    s.expect(active == "Song Editor", f"after the recording the window in front is {active!r}")
    # Silence of a length typed, inserted where a drag's selection begins.
    wave = app.find(name="Picture1", window="Song Editor")
    x, y, w, h = wave["rect"]
    app.drag((x + w // 8, y + h // 2), (x + w // 4, y + h // 2))
    app.menu_bar("Song Editor", "Tools", "Insert silence")
    app.fill("TextSilenceLength", str(RECORD_SILENCE_MS), window="Silence length")
    app.press("CommandOK", window="Silence length")
    app.absent(window="Silence length")
    wait_until(lambda: app.find(name="LabelTotalDuration")["text"] != recorded, 20,
               message="the silence to lengthen the sound")
    wait_until(lambda: app.find(name="CommandPlay")["enabled"] and not app.all(cls="frmMainRecD"), 60,
               message="the waveform of the lengthened sound")
    grown = app.find(name="LabelTotalDuration")["text"]
    check(abs(clock_seconds(grown) - clock_seconds(recorded) - RECORD_SILENCE_MS / 1000) < 0.002,
          f"the sound lasts {grown} after inserting {RECORD_SILENCE_MS} ms of silence into {recorded}")
    # Select the middle of the sound's waveform by dragging and delete it.
    wave = app.find(name="Picture1", window="Song Editor")
    app.drag((x + w // 4, y + h // 2), (x + w // 2, y + h // 2))
    try:
        wait_until(lambda: app.find(name="LabelSelectionDuration")["text"] not in ("", "00:00:00.000"), 10)
    except ScenarioFailure:
        pass
    selected = app.find(name="LabelSelectionDuration")["text"]
    check(selected not in ("", "00:00:00.000") and selected != grown, f"the drag selected {selected!r}")
    app.menu_bar("Song Editor", "Edit", "Delete selection")
    wait_until(lambda: app.find(name="LabelTotalDuration")["text"] != grown, 20,
               message="the deletion to shorten the sound")
    s.shot("edited-sound")
    left = app.find(name="LabelTotalDuration")["text"]
    check(abs(clock_seconds(grown) - clock_seconds(selected) - clock_seconds(left)) < 0.002,
          f"the sound lasts {left} after deleting {selected} of {grown}")
    app.press("cmdExport", window="Song Editor")
    for name, text in RECORD_TAGS.items():
        if name == "cboGenre":
            app.select(name, text)
        else:
            app.fill(name, text, window="Tag and export")
    # One channel, in place of the two the window first offers (the file tells whether it
    # was taken).
    app.press("OptionMono", window="Tag and export")
    app.press("CommandOK")
    settle(app, lambda: not app.all(window="Tag and export"), timeout=60)
    if app.all(window="Song Editor"):
        app.press("cmdClose", window="Song Editor")
    row = app.row("grdImport", "Recorded Scenario", timeout=30)
    s.shot("import-list")
    # The row names the exported file; ffprobe reads it with the tags given.
    paths = [t for t in row["texts"] if t.lower().endswith((".mp3", ".m4a", ".wav"))]
    check(paths, f"the import list row names no file: {row['texts']}")
    # The program names files by drive: Z: is the machine's root, as for every program here.
    drive, rest = paths[0].split(":", 1)
    path = os.path.join({"Z": "/", "F": s.files, "E": s.ipod}[drive.upper()], *rest.strip("\\").split("\\"))
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration,bit_rate:format_tags:"
                          "stream=codec_name,sample_rate,channels,bit_rate", "-of", "json", path], capture_output=True,
                         text=True)
    check(out.returncode == 0, f"ffprobe cannot read the exported file {paths[0]}: {out.stderr}")
    import json
    probe = json.loads(out.stdout)
    fmt, stream = probe["format"], probe["streams"][0]
    tags = {k.lower(): v for k, v in fmt.get("tags", {}).items()}
    got = {k: tags.get(k) for k in RECORD_FILE_TAGS}
    check(got == RECORD_FILE_TAGS, f"the exported file's tags: {got}, typed {RECORD_FILE_TAGS}")
    if path.lower().endswith(".mp3"):
        check(stream["codec_name"] == "mp3" and stream.get("bit_rate") == "192000",
              f"the MP3 set to 192 kbit/s is {stream['codec_name']} at {stream.get('bit_rate')} bit/s")
    got = {k: stream.get(k) for k in ("sample_rate", "channels")}
    check(got == {"sample_rate": "44100", "channels": 1}, f"the export set to 44100 Hz mono is {got}")
    # What is left of the recording after the deletion, to an MP3 frame (its encoder pads the
    # start and end).
    heard = len(decode(path)) / 44100
    edited = clock_seconds(recorded) + RECORD_SILENCE_MS / 1000 - clock_seconds(selected)
    check(abs(heard - edited) < 0.06, f"the exported sound lasts {heard:.3f}s, the edited recording "
          f"{edited:.3f}s ({recorded} with {RECORD_SILENCE_MS} ms of silence, less {selected})")
    check(close_main(app) == 0, "the program ended with an error")


STORIES = {
    "player": (player, True),
    "record": (record, True),
}
