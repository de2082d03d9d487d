"""Stories of the songs and playlists edited in the main window and written to the iPod."""
import os

from harness import check, wait_until
from sound_files import make_song
from window_steps import close_main, delete_rows, details_title, edit_in_grid, has_row, settle, song_by_title


# Every field of the song details window, each typed with a value no other field or song
# holds, so a value that lands in the wrong field or on the wrong song shows.
DETAILS = {"txtsong": "Gravel Road", "txtArtist": "Pines Copper", "txtAlbum": "Details Album", "txtYear": "1987",
           "cboGenre": "Jazz", "cboMediaType": "VIDEO", "cboRating": "3", "txtSongNum": "7", "txtSongNums": "12",
           "txtCDnum": "2", "txtCDnums": "3", "txtComment": "heard at dusk"}


# What libgpod reads of each, on the iPod.
DETAILS_ON_IPOD = {"title": "Gravel Road", "artist": "Pines Copper", "album": "Details Album", "year": 1987,
                   "genre": "Jazz", "mediatype": 2, "rating": 60, "track_nr": 7, "tracks": 12, "cd_nr": 2, "cds": 3,
                   "comment": "heard at dusk"}


def edit_songs(s):
    s.make_ipod()
    before = {x["title"]: x for x in s.gpod_songs()}
    app = s.mellowin()
    edit_in_grid(app, "Déjà vu", "Set", "Rating", text="4")
    edit_in_grid(app, "Open Skies", "Set", "Year", text="2001")
    edit_in_grid(app, "Ouverture", "Set", "Comment", text="first light")
    # The song details window: every field typed over, taken with Ok.
    row = app.row("grdMusic", "Gravel")
    app.click(row)
    app.context_menu(row, "Edit song tags")
    for name, text in DETAILS.items():
        app.fill(name, text, window="Change song details")
    typed = {name: app.find(name=name, window="Change song details")["text"] for name in DETAILS}
    check(typed == DETAILS, f"the details window holds {typed} after typing {DETAILS}")
    app.press("cmdOk", window="Change song details")
    app.absent(window="Change song details")
    # The grid's row shows what was typed.
    shown = app.row("grdMusic", "Gravel Road")["texts"]
    for name in ("txtArtist", "txtAlbum", "txtYear", "cboGenre", "txtSongNum", "txtComment"):
        s.expect(DETAILS[name] in shown, f"the grid's row of the edited song shows {shown}, not {DETAILS[name]!r}")
    s.shot("edited")
    check(close_main(app) == 0, "the program ended with an error")
    songs = s.ipod_songs()
    check(song_by_title(songs, "Gravel") is None, f"the old title is still on the iPod: {songs}")
    gnupod = song_by_title(songs, "Gravel Road")
    want = {"title": "Gravel Road", "artist": "Pines Copper", "album": "Details Album", "year": "1987",
            "genre": "Jazz", "rating": "60", "songnum": "7", "songs": "12", "cdnum": "2", "cds": "3",
            "comment": "heard at dusk"}
    check(gnupod and {k: gnupod.get(k) for k in want} == want,
          f"gnupod reads the edited song as {gnupod and {k: gnupod.get(k) for k in want}}, typed {want}")
    gpod = {x["title"]: x for x in s.gpod_songs()}
    got = {k: gpod.get("Gravel Road", {}).get(k) for k in DETAILS_ON_IPOD}
    check(got == DETAILS_ON_IPOD, f"libgpod reads the edited song as {got}, typed {DETAILS_ON_IPOD}")
    # The grid's edits, each on its own song, and nothing else of those songs changed.
    for title, field, value in (("Déjà vu", "rating", 80), ("Open Skies", "year", 2001),
                                ("Ouverture", "comment", "first light")):
        after = dict(gpod.get(title, {}))
        check(after.get(field) == value, f"{field} of '{title}': libgpod reads {after.get(field)!r}, set {value!r}")
        after[field] = before[title][field]
        check(after == before[title], f"'{title}' changed beyond its {field}: {before[title]} became {after}")
    check(before["Gravel"]["path"] == gpod["Gravel Road"]["path"], "the edited song lost its file")


def delete_songs(s):
    s.make_ipod()
    before = s.ipod_songs()
    app = s.mellowin()
    delete_rows(app, "Gravel", "Déjà vu")
    check(close_main(app) == 0, "the program ended with an error")
    after = s.ipod_songs()
    titles = sorted(x["title"] for x in after)
    check(titles == sorted(x["title"] for x in before if x["title"] not in ("Gravel", "Déjà vu")),
          f"the iPod holds {titles}")
    for song in after:
        check(os.path.exists(s.song_file(song)),
              f"the file of '{song['title']}' is gone")
    music = [f for d, _, fs in os.walk(os.path.join(s.ipod, "iPod_Control", "Music")) for f in fs]
    check(len(music) == len(after), f"{len(music)} files left in the music folders for {len(after)} songs")


def cleanup(s):
    s.make_ipod()
    app = s.mellowin()
    delete_rows(app, "Gravel")
    # A lost song in one of the music folders, and a playlist edit not yet written.
    make_song(os.path.join(s.ipod, "iPod_Control", "Music", "F03", "LOST.mp3"), "Lost Song")
    first = app.find(name="grbiPodPlayLists")["rows"][0]
    app.click(first)
    app.context_menu(first, "Add new playlist")
    app.answer("Kept Edits")
    settle(app, lambda: has_row(app, "grbiPodPlayLists", "Kept Edits"), answers={"Podcast": "No"}, timeout=30)
    kept = app.row("grbiPodPlayLists", "Kept Edits")
    app.click(app.row("grdMusic", "Open Skies"))
    app.drag(app.row("grdMusic", "Open Skies"), kept)
    app.press("imgLostFiles")
    app.window("Cleanup iPod")
    app.press("cmdScan")
    app.find(name="lblInfo", contains="files found", timeout=60)
    app.row("lvFiles", "Lost Song", timeout=10) if app.all(name="lvFiles") else None
    app.press("cmdSelectAll")
    app.press("cmdAddToiPodDB")
    settle(app, lambda: app.find(name="cmdOk", window="Cleanup iPod")["enabled"], timeout=120)
    app.press("cmdOk", window="Cleanup iPod")
    app.absent(window="Cleanup iPod")
    app.row("grdMusic", "Lost Song")
    # Every row's song is the song the row shows.
    for r in app.find(name="grdMusic")["rows"][:6]:
        shown = details_title(app, r)
        check(shown == r["texts"][0], f"the row '{r['texts'][0]}' opens the song '{shown}'")
    delete_rows(app, "Ouverture")
    check(close_main(app) == 0, "the program ended with an error")
    titles = sorted(x["title"] for x in s.ipod_songs())
    check("Lost Song" in titles and "Ouverture" not in titles and "Gravel" not in titles and "Open Skies" in titles,
          f"the iPod holds {titles}")
    lists = s.ipod_playlists()
    check("Kept Edits" in lists and len(lists["Kept Edits"]) == 1, f"the new playlist did not reach the iPod: {lists}")


def playlists(s):
    s.make_ipod()
    app = s.mellowin()
    first = app.find(name="grbiPodPlayLists")["rows"][0]
    app.click(first)
    # The name box cancelled: the podcast question still comes, and Yes to it adds nothing.
    lists = len(app.find(name="grbiPodPlayLists")["rows"])
    app.context_menu(first, "Add new playlist")
    app.answer(button="Cancel")
    app.message("a Podcast playlist?", timeout=10)
    app.dismiss("Yes")
    app.absent(name="qt_msgbox_label")
    check(len(app.find(name="grbiPodPlayLists")["rows"]) == lists, "a cancelled name added a playlist")
    # The list is built anew after the command: its first row is picked again.
    first = app.find(name="grbiPodPlayLists")["rows"][0]
    app.click(first)
    app.context_menu(first, "Add new playlist")
    app.answer("Scenario List")
    settle(app, lambda: has_row(app, "grbiPodPlayLists", "Scenario List"), answers={"Podcast": "No"}, timeout=30)
    target = app.row("grbiPodPlayLists", "Scenario List")
    # In an order neither the titles' nor its reverse, so that a list sorted or turned shows.
    order = ["Gravel", "Ouverture", "Déjà vu"]
    for title in order:
        app.click(app.row("grdMusic", title))
        app.drag(app.row("grdMusic", title), app.row("grbiPodPlayLists", "Scenario List"))
        wait_until(lambda: has_row(app, "grbiPodPlayLists", "Scenario List"), 10, message="the playlist")
    road = app.row("grbiPodPlayLists", "Road Trip")
    app.click(road)
    app.context_menu(app.row("grbiPodPlayLists", "Road Trip"), "Delete selected playlist")
    # Only the playlist goes: its songs stay on the iPod (and in the new playlist).
    settle(app, lambda: not [r for r in app.find(name="grbiPodPlayLists")["rows"]
                             if any(t.startswith("Road Trip") for t in r["texts"])],
           answers={"delete the songs in this playlist": "No", "": "Yes"}, timeout=30)
    check(target, "no playlist")
    s.shot("playlists")
    check(close_main(app) == 0, "the program ended with an error")
    lists = s.ipod_playlists()
    songs = {x["id"]: x["title"] for x in s.ipod_songs()}
    check("Road Trip" not in lists, f"the deleted playlist is still on the iPod: {list(lists)}")
    check([songs.get(i) for i in lists.get("Scenario List", [])] == order,
          f"gnupod reads the new playlist as {[songs.get(i) for i in lists.get('Scenario List', [])]}, "
          f"its songs put in as {order}")
    check(len(songs) == 5, "a playlist edit changed the songs")


STORIES = {
    "edit_songs": (edit_songs, False),
    "delete_songs": (delete_songs, False),
    "playlists": (playlists, False),
    "cleanup": (cleanup, False),
}
