"""Stories of songs exported from the iPod, judged by ffprobe and the files' own bytes."""
import os
import time

from harness import check, decode
from sound_files import ffprobe, sound_differs, tags_of
from window_steps import close_main, select_all_songs, settle, song_by_title


def export_selected(app, folder_windows, fmt, before=None):
    """Exports the selected songs in one format and waits for the worker to finish; `before`
    sets the rest of the panel once the format is chosen."""
    app.press("butIPOD")
    app.fill("txtExportFolder", folder_windows)
    app.select("cboExportFormat", fmt)
    if before:
        before()
    selected = sum(1 for r in app.find(name="grdMusic")["rows"] if r["selected"])
    check(selected > 0, "the song grid lost its selection before the export")
    app.press("cmdExportFiles")
    worker = app.program("quillane", timeout=60)
    # Done when the window offers Close in the place of Cancel.
    seen = settle(worker, lambda: not worker.alive() or worker.all(cls="QPushButton", text="Close"), timeout=180)
    # "Export completed." may come up over the window after Close shows: answer it, then Close.
    end = time.monotonic() + 60
    while worker.alive() and time.monotonic() < end:
        try:
            for text in worker.messages():
                seen.append(text)
                worker.dismiss("OK")
            seen += [c.text for c in worker.all(cls="QLabel") if c.text]
            close = worker.all(cls="QPushButton", text="Close")
            if close:
                worker.click(close[0])
        except Exception:
            if worker.alive():
                raise
        time.sleep(0.5)
    worker.wait_gone(5)
    return seen


FORMATS = {"No Conversion": None, "Convert to MP3": "mp3", "Convert to WAV": "pcm_s16le",
           "Convert to AAC": "aac", "Convert to OGG Vorbis": "vorbis"}


# The extension each conversion gives its files; No Conversion keeps the song's own.
EXTENSIONS = {"Convert to MP3": ".mp3", "Convert to WAV": ".wav", "Convert to AAC": ".m4a",
              "Convert to OGG Vorbis": ".ogg"}


def file_name_of(text):
    return "".join(c for c in text if c not in '\\/:*?"<>|')


def export_formats(s):
    s.make_ipod()
    songs = s.ipod_songs()
    sources = {x["title"]: decode(s.song_file(x)) for x in songs}
    app = s.mellowin()
    select_all_songs(app, len(songs))
    for n, (fmt, codec) in enumerate(FORMATS.items()):
        folder = os.path.join(s.files, f"export{n}")
        texts = export_selected(app, f"F:\\export{n}", fmt)
        files = [os.path.join(d, f) for d, _, fs in os.walk(folder) for f in fs]
        check(len(files) == len(songs), f"{fmt}: {len(files)} files written for {len(songs)} songs: {files} {texts}")
        # Each song in a file of its own, named artist/album/title with the format's extension.
        named = {os.path.join(file_name_of(x["artist"]), file_name_of(x["album"]), file_name_of(x["title"]) +
                              EXTENSIONS.get(fmt, os.path.splitext(s.song_file(x))[1].lower())): x["title"]
                 for x in songs}
        written = sorted(os.path.relpath(f, folder) for f in files)
        check(written == sorted(named), f"{fmt}: the files are {written}, the songs' names {sorted(named)}")
        # Each song's sound, decoded by ffmpeg from what was written, is the song's: whole
        # (the length), the same tone and as loud; unconverted and WAV, sample for sample.
        for f in files:
            info = ffprobe(f)
            check(info and info["streams"], f"{fmt}: ffprobe cannot read {f}")
            if codec:
                check(info["streams"][0]["codec_name"] == codec, f"{fmt}: {f} holds {info['streams'][0]['codec_name']}")
            title = named[os.path.relpath(f, folder)]
            problem = sound_differs(decode(f), sources[title], exact=fmt in ("No Conversion", "Convert to WAV"))
            check(problem is None, f"{fmt}: {os.path.relpath(f, folder)} is not the sound of '{title}': {problem}")
    s.shot("exported")
    check(close_main(app) == 0, "the program ended with an error")


def export_case_clash(s):
    """Two songs whose titles differ only in case stay two files, each with its own song."""
    s.make_ipod()
    s.add_songs([("intro1.mp3", "Intro", "Case Band", "Case Album", 330),
                 ("intro2.mp3", "INTRO", "Case Band", "Case Album", 440)])
    songs = s.ipod_songs()
    app = s.mellowin()
    select_all_songs(app, len(songs))
    texts = export_selected(app, "F:\\clash", "No Conversion")
    folder = os.path.join(s.files, "clash")
    files = [os.path.join(d, f) for d, _, fs in os.walk(folder) for f in fs]
    check(len(files) == len(songs), f"{len(files)} files for {len(songs)} songs: {files} {texts}")
    clash = [f for f in files if tags_of(f).get("title") in ("Intro", "INTRO")]
    check(len(clash) == 2, f"the files of the two songs: {clash} (all: {files})")
    for f in clash:
        title = tags_of(f)["title"]
        song = song_by_title(songs, title)
        problem = sound_differs(decode(f), decode(s.song_file(song)), exact=True)
        check(problem is None, f"{os.path.relpath(f, folder)}, tagged '{title}', does not hold that song: {problem}")
    check(close_main(app) == 0, "the program ended with an error")


STORIES = {
    "export_formats": (export_formats, False),
    "export_case_clash": (export_case_clash, False),
}
