"""Stories that judge the values the user chose, read back by a peer: the song grid's order
by each column against an order worked out here from what libgpod reads of the iPod, and
every setting of an export against what ffprobe reads of the files written."""
import json
import os
import shutil
import subprocess
import time
import unicodedata
import xml.etree.ElementTree as ET

from harness import BIN, SCREEN, check, run, wait_until
from export_stories import export_selected, file_name_of
from import_stories import list_folder, start_import
from sound_files import make_song
from window_steps import close_main, delete_rows, edit_in_grid, select_all_songs


# Six songs whose values differ, column by column, only in the part the column's order turns
# on: letter case and accents for the texts; for the numbers, values whose shown text sorts
# another way than the number (an audiobook of 10:00:05 before one of 9:59:59, "1.00 MB"
# before "999.00 KB", track 100 before 20, year 999 after 2010). Columns: title, artist,
# album, genre, comment, kind, length (ms), size (bytes), track, rating (0-100), year.
GRID_SONGS = [
    ("Track 10", "Anders", "Öl", "rock", "b two", "MPEG audio file", 119000, 1022976, 100, 40, 2001),
    ("Track 9", "Ängel", "oak", "Jazz", "A one", "AAC audio file", 601000, 1048576, 9, 100, 1999),
    ("apple", "bravo", "Nord", "blues", "É five", "wav audio file", 599000, 500, 10, 0, 999),
    ("Banana", "Charlie", "mango", "Pop", "c three", "Échantillon", 36005000, 10485760, 1, 60, 2010),
    ("Éclair", "delta", "Lima", "Ska", "d four", "mp3 audio", 35999000, 2048, 20, 20, 1987),
    ("Echo", "Émile", "kilo", "électro", "f six", "Apple Lossless audio file", 59000, 9437184, 2, 80, 0),
]
GRID_FIELDS = ("title", "artist", "album", "genre", "comment", "fdesc", "time", "filesize", "songnum", "rating",
               "year")


def text_key(text):
    """Text as a language's collation orders it at its first level: accents and letter case
    aside (the values above differ in their letters, so no second level is needed)."""
    plain = "".join(c for c in unicodedata.normalize("NFD", text) if not unicodedata.combining(c))
    return plain.casefold()


# Each column the grid shows: its header, the libgpod field it shows and how that field orders.
GRID_COLUMNS = [
    ("Title", "title", text_key), ("Artist", "artist", text_key), ("Album", "album", text_key),
    ("Genre", "genre", text_key), ("Length", "tracklen", int), ("Filesize", "size", int),
    ("TrackNbr", "track_nr", int), ("Comments", "comment", text_key), ("Rating", "rating", int),
    ("Filetype", "filetype", text_key), ("Year", "year", int),
]


def hours_minutes_seconds(ms):
    seconds = int(ms) // 1000
    return f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"


def byte_size(size):
    """A size as the grid writes it: bytes, KB or MB with two decimals."""
    size = int(size)
    if size >= 1024 * 1024:
        return f"{size / 1024 / 1024:.2f} MB"
    if size >= 1024:
        return f"{size / 1024:.2f} KB"
    return f"{size} Bytes"


# How the grid writes each number column's value (a rating in whole stars).
GRID_TEXT = {"Length": hours_minutes_seconds, "Filesize": byte_size, "TrackNbr": lambda n: f"{int(n):02d}",
             "Rating": lambda r: str(int(r) // 20), "Year": str}


def gnupod_ipod(s, songs):
    """An iPod made by gnupod alone: gnupod_INIT, a short MP3 per song added by
    gnupod_addsong, each song's values set in gnupod's own database and the iTunesDB written
    by mktunes."""
    os.makedirs(s.ipod, exist_ok=True)
    run(["gnupod_INIT", "-m", s.ipod])
    device = os.path.join(s.ipod, "iPod_Control", "Device")
    os.makedirs(device, exist_ok=True)
    with open(os.path.join(device, "SysInfo"), "w", encoding="ascii") as f:
        f.write("ModelNumStr: xA002\nvisibleBuildID: 0x01118000 (1.1.1)\n")
    work = os.path.join(s.root, "fixture-songs")
    os.makedirs(work, exist_ok=True)
    for n, _ in enumerate(songs):
        path = os.path.join(work, f"song{n}.mp3")
        run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
             f"sine=frequency={300 + 40 * n}:duration=1", "-c:a", "libmp3lame", "-b:a", "64k", path])
        run(["gnupod_addsong", "-m", s.ipod, "--duplicate", path])
    db = os.path.join(s.ipod, "iPod_Control", ".gnupod", "GNUtunesDB.xml")
    tree = ET.parse(db)
    files = list(tree.getroot().iter("file"))
    check(len(files) == len(songs), f"gnupod added {len(files)} songs of {len(songs)}")
    for element, values in zip(files, songs):
        for field, value in zip(GRID_FIELDS, values):
            element.set(field, str(value))
    tree.write(db, encoding="utf-8", xml_declaration=True)
    run(["mktunes", "-m", s.ipod])


def grid_titles(app):
    return [r["texts"][0] for r in app.find(name="grdMusic")["rows"]]


def maximise(app):
    """A double click on the title bar, as a user maximises under openbox."""
    title = app.find(name="frmMain")["title"]
    x, y, w, h = app.placed(title)
    app.click((x + w // 2, y + 8), count=2)
    wait_until(lambda: app.placed(title)[2] >= SCREEN[0] - 10, 10, message="the window to fill the screen")


def grid_sort(s):
    """Each column of the song grid, clicked through its header, orders the rows by the
    column's values: texts by letters (case and accents aside), lengths, sizes and numbers by
    their amount; each click turns the order round."""
    gnupod_ipod(s, GRID_SONGS)
    songs = s.gpod_songs()
    # The peer reads what was set, so the orders below are worked out from the iPod's values.
    check(sorted(x["title"] for x in songs) == sorted(v[0] for v in GRID_SONGS), f"libgpod reads {songs}")
    for header, field, key in GRID_COLUMNS:
        check(len({key(x[field]) for x in songs}) == len(songs),
              f"two songs share a value of {header}: {[x[field] for x in songs]}")
    app = s.mellowin()
    wait_until(lambda: len(grid_titles(app)) == len(songs), 30, message=f"the grid to show {len(songs)} songs")
    maximise(app)
    grid = app.find(name="grdMusic")
    heads = {h["text"]: h for h in grid.get("headers", [])}
    gx, gy, gw, gh = grid["rect"]
    for header, _, _ in GRID_COLUMNS:
        check(header in heads, f"the grid has no column '{header}': {sorted(heads)}")
        x, y, w, h = heads[header]["rect"]
        check(w > 4 and gx <= x + w // 2 < gx + gw, f"the header '{header}' is not in sight: {heads[header]}")
    # Each column shows its own field of each song, as libgpod reads it.
    names = [h["text"] for h in grid.get("headers", [])]
    shown = {}
    for r in grid.get("rows", []):
        cells = dict(zip(names, r["texts"]))
        shown[cells.get("Title")] = {header: cells.get(header) for header, _, _ in GRID_COLUMNS}
    wrong = []
    for x in songs:
        want = {header: GRID_TEXT.get(header, str)(x[field]) for header, field, _ in GRID_COLUMNS}
        if shown.get(x["title"]) != want:
            wrong.append(f"'{x['title']}' shows {shown.get(x['title'])}, libgpod reads {want}")
    check(not wrong, "; ".join(wrong))
    # The grid's order starts ascending and every click on a header turns it round, whichever
    # header it is; two rounds over all the columns sort each one both ways, never with two
    # clicks in a row on one header (which would be a double click).
    descending = False
    wrong = []
    for header, field, key in GRID_COLUMNS * 2:
        descending = not descending
        want = [x["title"] for x in sorted(songs, key=lambda x: key(x[field]), reverse=descending)]
        app.click(heads[header])
        end = time.monotonic() + 20
        shown = grid_titles(app)
        while shown != want and time.monotonic() < end:
            time.sleep(0.3)
            shown = grid_titles(app)
        way = "descending" if descending else "ascending"
        if shown != want:
            s.shot(f"{header}-{way}")
            wrong.append(f"{header} {way}: the grid shows {shown}, the values "
                         f"{[next(x[field] for x in songs if x['title'] == t) for t in shown]} order {want}")
    check(not wrong, "; ".join(wrong))
    check(close_main(app) == 0, "the program ended with an error")


def ffprobe_stream(path):
    """The first audio stream of a file and its format's tags, as ffprobe reads them."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                          "stream=codec_name,sample_rate,channels,bit_rate:stream_tags:format_tags:format=bit_rate",
                          "-of", "json", path], capture_output=True, text=True)
    check(out.returncode == 0, f"ffprobe cannot read {path}: {out.stderr.strip()}")
    info = json.loads(out.stdout)
    streams = info.get("streams") or [{}]
    tags = {k.lower(): v for k, v in info.get("format", {}).get("tags", {}).items()}
    tags.update({k.lower(): v for k, v in streams[0].get("tags", {}).items()})
    stream = dict(streams[0])
    stream["format_bit_rate"] = info.get("format", {}).get("bit_rate")
    return stream, tags


def nominal_vorbis_rate(s, quality):
    """The nominal bit rate libvorbis gives a stereo 44.1 kHz stream at that quality: ffmpeg
    encodes a second of sound as the peer."""
    path = os.path.join(s.root, f"peer-q{quality}.ogg")
    if not os.path.exists(path):
        run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
             "-ac", "2", "-ar", "44100", "-c:a", "libvorbis", "-q:a", str(quality), path])
    return int(ffprobe_stream(path)[0].get("bit_rate") or 0)


def pick_quality(app, combo, item):
    """Chooses an entry of a quality list through its arrow (the list's text can be typed
    in, so a click on its middle only puts the cursor there)."""
    box = app.steady(name=combo)
    x, y, w, h = box["rect"]
    app.click((x + w - 8, y + h // 2))
    listed = app.steady(cls="QComboBoxListView")
    app.click(app.row(listed, item))
    app.absent(cls="QComboBoxListView", timeout=10)
    wait_until(lambda: app.find(name=combo)["text"] == item, 10, message=f"{combo} to show '{item}'")


# Each conversion the export offers: the codec, the extension, the quality list and, for the
# story that sets them, an entry other than the list's first with what the file holds then.
# A bit rate is read from the file: exact for a constant-rate MP3, the nearest of the list's
# rates for AAC (its rate is measured over a short file), and for Ogg Vorbis the nominal rate
# libvorbis writes for the quality. MP3 at 64 kbit/s meets the demo iPod's podcast, a
# one-second MP3 of exactly that rate: the equal rate must be copied, not converted.
CONVERSIONS = {
    "Convert to MP3": ("mp3", ".mp3", "cboMP3", "Low Quality (64 kbps)", 64, "Best Quality (320 kbps)", 320),
    "Convert to AAC": ("aac", ".m4a", "cboAAC", "Average Quality (96 kbps)", 96, "High Quality (152 kbps)", 152),
    "Convert to OGG Vorbis": ("vorbis", ".ogg", "cboOGG", "30", 3, "MAX", 10),
    "Convert to WMA": ("wmav2", ".wma", "cboWMA", "40", 40, "MAX", 100),
    "Convert to WAV": ("pcm_s16le", ".wav", None, None, None, None, None),
}
AAC_RATES = (152, 128, 96, 64)
# The name layout the story types for the files of an export it sets: the placeholders the
# window's first layout leaves out, genre and track number.
NAME_LAYOUT = "%G\\%N %T"


def rate_problem(s, fmt, stream, want):
    """What is wrong with the file's bit rate for the value chosen, or None."""
    codec = CONVERSIONS[fmt][0]
    got = int(stream.get("bit_rate") or stream.get("format_bit_rate") or 0)
    if codec == "mp3":
        return None if got == want * 1000 else f"{got} bit/s, set {want} kbit/s"
    if codec == "aac":
        nearest = min(AAC_RATES, key=lambda r: abs(r * 1000 - got))
        return None if nearest == want else f"{got} bit/s (nearest {nearest} kbit/s), set {want} kbit/s"
    if codec == "vorbis":
        peer = nominal_vorbis_rate(s, want)
        return None if got == peer else f"{got} bit/s nominal, libvorbis gives quality {want} {peer}"
    if codec == "wmav2":
        return None if abs(got - want * 1000) <= 0.1 * want * 1000 else f"{got} bit/s, set {want} kbit/s"
    return None if got == 44100 * 2 * 16 else f"{got} bit/s, 16-bit stereo at 44.1 kHz is 1411200"


def copied_as_it_is(fmt, source, value):
    """An MP3 song whose bit rate (as ffprobe reads it) is at most the one set is copied, not
    converted again."""
    if CONVERSIONS[fmt][0] != "mp3" or not source.lower().endswith(".mp3"):
        return False
    return int(ffprobe_stream(source)[0].get("bit_rate") or 0) <= value * 1000


def export_and_judge(s, app, songs, n, fmt, chosen, layout=None):
    """Exports every song in one format, with a quality entry chosen or the list left as it
    came (and the files named by a layout typed, when given), and judges each file written
    by ffprobe."""
    codec, extension, combo, _, _, default_item, default_value = CONVERSIONS[fmt]
    folder = os.path.join(s.files, f"export{n}")
    if chosen:
        item, value = chosen
    else:
        item, value = default_item, default_value

    def before():
        if layout:
            app.fill("txtFormat", layout)
        if chosen and combo:
            pick_quality(app, combo, item)

    texts = export_selected(app, f"F:\\export{n}", fmt, before=before)
    if combo:
        shown = app.find(name=combo)["text"]
        check(shown == item, f"{fmt}: the quality list shows {shown!r} after the export, chose {item!r}")
    files = sorted(os.path.join(d, f) for d, _, fs in os.walk(folder) for f in fs)
    check(len(files) == len(songs), f"{fmt}: {len(files)} files for {len(songs)} songs: {files} {texts}")
    wrong = []
    for song in songs:
        if layout:
            number = f"{int(song['songnum']):02d}"
            want_name = os.path.join(file_name_of(song["genre"]),
                                     f"{number} {file_name_of(song['title'])}{extension}")
        else:
            want_name = os.path.join(file_name_of(song["artist"]), file_name_of(song["album"]),
                                     file_name_of(song["title"]) + extension)
        path = os.path.join(folder, want_name)
        if not os.path.exists(path):
            wrong.append(f"no file {want_name} (the files: {[os.path.relpath(f, folder) for f in files]})")
            continue
        source = s.song_file(song)
        if copied_as_it_is(fmt, source, value):
            # A song already in the format at no more than the bit rate set is copied.
            with open(path, "rb") as a, open(source, "rb") as b:
                if a.read() != b.read():
                    wrong.append(f"{want_name} is not a copy of the song's {os.path.basename(source)} "
                                 f"({ffprobe_stream(source)[0].get('bit_rate')} bit/s, at most the {value} kbit/s set)")
            continue
        stream, tags = ffprobe_stream(path)
        got = {"codec": stream.get("codec_name"), "sample rate": stream.get("sample_rate"),
               "channels": stream.get("channels"), "title": tags.get("title"), "artist": tags.get("artist"),
               "album": tags.get("album"), "genre": tags.get("genre"), "date": tags.get("date")}
        expected = {"codec": codec, "sample rate": "44100", "channels": 2, "title": song["title"],
                    "artist": song["artist"], "album": song["album"], "genre": song.get("genre"),
                    "date": song.get("year")}
        if song.get("year", "0") == "0":
            # A song without a year: each format's encoder has a rule of its own for it.
            got.pop("date"), expected.pop("date")
        if codec in ("pcm_s16le", "wmav2"):
            # WAV and WMA are written with no tags of the song: their encoders are handed none.
            for k in ("title", "artist", "album", "genre", "date"):
                got.pop(k, None), expected.pop(k, None)
        if got != expected:
            wrong.append(f"{want_name} holds {got}, set {expected}")
        problem = rate_problem(s, fmt, stream, value) if value is not None or codec == "pcm_s16le" else None
        if problem:
            wrong.append(f"{want_name}: the bit rate is {problem} ({item or 'no list'})")
    check(not wrong, f"{fmt}: " + "; ".join(wrong))


def export_story(s, chosen):
    s.make_ipod()
    songs = s.ipod_songs()
    app = s.mellowin()
    select_all_songs(app, len(songs))
    app.press("butIPOD")
    # WMA joins the list once the codec's libraries are loaded, a moment after the window shows
    # (this machine's FFmpeg writes it, as the codec's own test requires).
    wait_until(lambda: "Convert to WMA" in app.find(name="cboExportFormat")["items"], 30,
               message="the export list to offer WMA")
    offered = app.find(name="cboExportFormat")["items"]
    formats = [f for f in offered if f in CONVERSIONS]
    check(sorted(formats) == sorted(f for f in offered if f != "No Conversion"),
          f"the export offers formats no story knows: {offered}")
    for n, fmt in enumerate(formats):
        pick = CONVERSIONS[fmt][3:5] if chosen else None
        export_and_judge(s, app, songs, n, fmt, pick if pick and pick[0] else None, NAME_LAYOUT if chosen else None)
    s.shot("exported")
    check(close_main(app) == 0, "the program ended with an error")


def export_values(s):
    """Every conversion the export window offers, with a quality other than its list's first:
    the files hold the codec, bit rate, sample rate, channels, extension and tags set."""
    export_story(s, chosen=True)


def export_defaults(s):
    """The same with the quality lists never touched: what each list first shows reaches the
    file (320 kbit/s MP3, 152 kbit/s AAC, Ogg Vorbis at its best quality)."""
    export_story(s, chosen=False)


def libgpod_lists(s):
    """The iPod's playlists as libgpod reads them (the peer's dump): name -> fields."""
    lists = {}
    for line in run([os.path.join(BIN, "libgpod_peer"), "dump", s.ipod]).splitlines():
        kind, rest = line.split(" ", 1)
        if kind != "playlist":
            continue
        name, field, value = rest.split(" | ", 2)
        lists.setdefault(name, {})[field] = value
    return lists


def podcast_last_episode(s):
    """On an iPod libgpod made, whose podcast list "Podcasts" holds one show of one episode,
    the episode is deleted in the song grid, then a comment is set on a song, so that the
    database is written twice: libgpod reads the podcast list as before (its name, id and
    podcast flag), empty, and no list of the show's name beside it."""
    run([os.path.join(BIN, "libgpod_peer"), "make", s.ipod])
    before = libgpod_lists(s)
    songs = len(s.gpod_songs())
    check(before.get("Podcasts", {}).get("podcastflag") == "1", f"the fixture has no podcast list: {before}")
    app = s.mellowin()
    delete_rows(app, "Title & <T> 'q' 3")
    edit_in_grid(app, "Title & <T> 'q' 1", "Set", "Comment", text="written again")
    check(close_main(app) == 0, "the program ended with an error")
    after = libgpod_lists(s)
    kept = {k: after.get("Podcasts", {}).get(k) for k in ("id", "podcastflag", "mpl", "is_spl")}
    want = {k: before["Podcasts"][k] for k in kept}
    s.expect(kept == want, f"libgpod reads the podcast list as {kept}, before {want}; the lists: {sorted(after)}")
    s.expect(after.get("Podcasts", {}).get("members") == "", f"the podcast list holds {after.get('Podcasts')}")
    extra = sorted(set(after) - set(before))
    s.expect(not extra, f"lists the iPod did not have: {extra}")
    left = [x["title"] for x in s.gpod_songs()]
    s.expect(len(left) == songs - 1, f"{songs} songs before the deletion, {left} after")


def import_same_title(s):
    """The iPod holds "Scenario Same" by Band Alpha; the import window lists a song of the same
    title by Band Omega whose file is exactly as large, and Band Alpha's file again from
    another folder. Band Omega's song goes onto the iPod; Band Alpha's again is refused as
    there already. libgpod reads each song once."""
    s.make_ipod()
    s.add_songs([("alpha.mp3", "Scenario Same", "Band Alpha", "Album One", 330)])
    folder = os.path.join(s.files, "new")
    make_song(os.path.join(folder, "omega.mp3"), "Scenario Same", artist="Band Omega", album="Album One",
                pitch=550)
    shutil.copy(os.path.join(s.files, "alpha.mp3"), os.path.join(folder, "alpha again.mp3"))
    sizes = {os.path.getsize(os.path.join(folder, f)) for f in os.listdir(folder)}
    check(len(sizes) == 1, f"the two files are not of one size: {sizes}")
    app = s.mellowin()
    listed, seen = list_folder(app, folder)
    check(len(listed) == 2, f"the folder's songs are not listed: {listed} {seen}")
    seen += start_import(app, len(listed))
    check(close_main(app) == 0, "the program ended with an error")
    same = sorted(x["artist"] for x in s.gpod_songs() if x["title"] == "Scenario Same")
    s.expect(same == ["Band Alpha", "Band Omega"], f"libgpod reads the songs titled 'Scenario Same' as by {same}")
    s.expect(any("1 of 2 songs added" in t and "on the iPod already" in t for t in seen),
             f"the same song again was not refused as on the iPod already: {seen}")


def import_lying_header(s):
    """A ten-second song at 22.05 kHz whose encoder's header claims two million frames (it
    would play for hours) is listed in the import window with the length and bit rate its
    frames give, and reaches the iPod with the same, as libgpod reads it: ffprobe counts the
    frames, and states the rate of the same file with its header true."""
    s.make_ipod()
    folder = os.path.join(s.files, "new")
    os.makedirs(folder)
    path = os.path.join(folder, "lying.mp3")
    run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=330:duration=10",
         "-ar", "22050", "-c:a", "libmp3lame", "-q:a", "5", "-metadata", "title=Scenario Lying", path])
    probe = json.loads(run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-count_packets", "-show_entries",
                            "stream=nb_read_packets,sample_rate,bit_rate", "-of", "json", path]))["streams"][0]
    ms = int(probe["nb_read_packets"]) * 576 * 1000 / int(probe["sample_rate"])
    kbps = int(probe["bit_rate"]) / 1000
    with open(path, "r+b") as f:
        data = f.read()
        f.seek(data.index(b"Xing") + 8)
        f.write((2000000).to_bytes(4, "big"))
    app = s.mellowin()
    listed, seen = list_folder(app, folder)
    check(len(listed) == 1, f"the song is not listed: {listed} {seen}")
    s.shot("listed")
    row = listed[0]
    s.expect(row[6] == f"0:{round(ms / 1000):02d}" and abs(int(row[5]) - kbps) <= 1,
             f"the import list shows {row[6]} at {row[5]} kbit/s; the frames play {ms / 1000:.3f} s at {kbps} kbit/s")
    seen += start_import(app, len(listed))
    check(close_main(app) == 0, "the program ended with an error")
    song = next((x for x in s.gpod_songs() if x["title"] == "Scenario Lying"), None)
    check(song is not None, f"the song did not reach the iPod: {seen}")
    s.expect(abs(song["tracklen"] - ms) <= 2 and abs(song["bitrate"] - kbps) <= 1,
             f"libgpod reads {song['tracklen']} ms at {song['bitrate']} kbit/s; the frames play {ms:.0f} ms "
             f"at {kbps} kbit/s")


STORIES = {
    "import_lying_header": (import_lying_header, False),
    "import_same_title": (import_same_title, False),
    "podcast_last_episode": (podcast_last_episode, False),
    "grid_sort": (grid_sort, False),
    "export_values": (export_values, False),
    "export_defaults": (export_defaults, False),
}
