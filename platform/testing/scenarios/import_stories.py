"""Stories of songs imported from a folder onto the iPod."""
import os

from harness import ScenarioFailure, check, decode, wait_until
from sound_files import make_song, sound_differs
from window_steps import close_main, settle


# Genres of the standard list, one a song of the import; and every field of the Edit Song
# window, each other than the file's tag it corrects (the window closes only on a year).
IMPORT_GENRES = ["Blues", "Classical", "Country", "Folk", "Jazz", "Reggae", "Soul"]


IMPORT_EDIT = {"txtsong": "Edited Import", "txtArtist": "Edited Artist", "txtAlbum": "Edited Album",
               "cboGenre": "Funk", "txtYear": "1984"}


def list_folder(app, folder):
    """Lists a folder's songs in the import panel with "Scan folders", its subfolders left
    out; gives the rows' texts and the messages answered meanwhile."""
    app.press("butImport")
    app.press("cmdAddFolder")
    app.pick(folder)
    seen = settle(app, lambda: app.find(name="cmdAddFile")["enabled"], answers={"subfolders": "No"})
    return [r["texts"] for r in app.find(name="grdImport")["rows"]], seen


def start_import(app, listed):
    """"Start import" on a list of `listed` rows, waited for to its end; gives the messages
    answered on the way."""
    app.press("cmdTransferToiPod")
    # The transfer's end is judged once it began (its window, a message, a row gone): judged
    # before the program took the click, the list as it stood would pass for the end.
    wait_until(lambda: app.all(cls="frmImportToIpod") or app.messages()
               or not app.find(name="cmdAddFile")["enabled"] or len(app.find(name="grdImport")["rows"]) != listed,
               30, step=0.2, message="the transfer to begin")
    return settle(app, lambda: app.find(name="cmdAddFile")["enabled"] and not app.all(cls="frmImportToIpod"))


def import_songs(s):
    s.make_ipod()
    before = {x["title"] for x in s.ipod_songs()}
    folder = os.path.join(s.files, "new")
    # Names a command line would take apart if a quote were lost: blanks, a leading dash,
    # quotes, apostrophes, a shell's signs and letters beyond ASCII; each a tone of its own.
    named = {"one.mp3": "Scenario One", "two.m4a": "Scenario Two", 'say "hi".mp3': "Scenario Quote",
             "it's a - test.mp3": "Scenario Apostrophe", "-dash first.mp3": "Scenario Dash",
             "Ça va – déjà 日本.m4a": "Scenario Accents", "a  b $HOME `x` & c.mp3": "Scenario Shell"}
    sources = {}
    # Each song's artist, album and genre of its own, as its file's tags give them.
    tagged = {}
    for n, (name, title) in enumerate(named.items()):
        tags = {"artist": f"Import Artist {n}", "album": f"Import Album {chr(65 + n)}", "genre": IMPORT_GENRES[n]}
        # Each file a year of its own, which the song keeps unless one is typed for it.
        make_song(os.path.join(folder, name), title, pitch=300 + 60 * n, year=1970 + n, **tags)
        tags["year"] = 1970 + n
        sources[title] = os.path.join(folder, name)
        tagged[title] = tags
    open(os.path.join(folder, "empty.mp3"), "w").close()
    with open(os.path.join(folder, "notes.mp3"), "w") as f:
        f.write("these are notes, not a song\n")
    app = s.mellowin()
    listed, seen = list_folder(app, folder)
    check(len(listed) >= 2, f"the folder's songs are not listed: {listed} {seen}")
    s.shot("listed")
    # One row's tags corrected in the Edit Song window, every field typed: the transfer takes
    # the row's values, not its file's.
    app.click(app.row("grdImport", "Scenario Two"))
    app.press("cmdImportChangeTrack")
    app.window("Edit Song")
    for field, text in IMPORT_EDIT.items():
        app.fill(field, text, window="Edit Song")
    app.press("cmdOk", window="Edit Song")
    app.absent(window="Edit Song")
    edited = IMPORT_EDIT["txtsong"]
    sources[edited] = sources.pop("Scenario Two")
    tagged[edited] = {"artist": IMPORT_EDIT["txtArtist"], "album": IMPORT_EDIT["txtAlbum"],
                      "genre": IMPORT_EDIT["cboGenre"], "year": int(IMPORT_EDIT["txtYear"])}
    del tagged["Scenario Two"]
    seen += start_import(app, len(listed))
    s.shot("imported")
    arrived = {x["title"] for x in s.ipod_songs()} - before
    left = [r["texts"] for r in app.find(name="grdImport")["rows"]]
    # A double quote cannot be written in the add-song tool's work file: that one file is
    # refused, by name, and every other arrives.
    check(set(sources) - {"Scenario Quote"} <= arrived,
          f"songs missing on the iPod: {sorted(set(sources) - {'Scenario Quote'} - arrived)} {seen}")
    s.expect("Scenario Quote" in arrived or any('say "hi".mp3: the name holds a quote' in t for t in seen),
             f"the song whose name holds a quote neither arrived nor was named as refused: {seen}")
    # Each song on the iPod is its own file's sound, sample for sample, with the tags its row
    # held, as libgpod reads them.
    for song in s.ipod_songs():
        if song["title"] in sources:
            problem = sound_differs(decode(s.song_file(song)), decode(sources[song["title"]]), exact=True)
            s.expect(problem is None, f"'{song['title']}' on the iPod is not the sound of its file: {problem}")
    wrong = []
    for song in s.gpod_songs():
        if song["title"] in tagged:
            got = {k: song.get(k) for k in ("artist", "album", "genre", "year")}
            if got != tagged[song["title"]]:
                wrong.append(f"'{song['title']}' {got}, listed {tagged[song['title']]}")
    s.expect(not wrong, "libgpod reads the imported songs as " + "; ".join(wrong))
    s.expect(len(arrived) + len(left) == len(listed),
          f"{len(listed)} rows listed, {len(arrived)} reached the iPod, {len(left)} left in the list: "
          "a refused file was counted as added")
    if left:
        s.expect(any(" of " in t and "added" in t for t in seen), f"no message says how many were added: {seen}")
    # The song grid shows the new songs at once.
    app.press("butIPOD")
    try:
        grid = wait_until(lambda: (lambda g: g["rowCount"] == len(before) + len(arrived) and g)(
            app.find(name="grdMusic")), 10)
    except ScenarioFailure:
        grid = app.find(name="grdMusic")
    s.expect(grid["rowCount"] == len(before) + len(arrived),
          f"the grid holds {grid['rowCount']} rows after the import, the iPod {len(before) + len(arrived)}")
    app.row("grdMusic", "Scenario One")
    # The import wrote the iPod's database: the close finds nothing left to write.
    database = os.path.join(s.ipod, "iPod_Control", "iTunes", "iTunesDB")
    written = os.stat(database)
    check(close_main(app) == 0, "the program ended with an error")
    closed = os.stat(database)
    s.expect((closed.st_ino, closed.st_mtime_ns) == (written.st_ino, written.st_mtime_ns),
             "the close wrote the iPod's database again after the import")


STORIES = {
    "import_songs": (import_songs, False),
}
