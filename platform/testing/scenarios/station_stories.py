"""Stories of the internet station: started from the window, heard and read over HTTP by curl."""
import os
import subprocess

from harness import BIN as BIN_DIR, check, wait_until
from sound_files import make_song
from window_steps import close_main, settle, song_by_title


def free_port():
    import socket
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def curl(url, *args, timeout=10):
    # The station answers in ICY, which curl takes as HTTP/0.9.
    return subprocess.run(["curl", "-s", "--http0.9", "--max-time", str(timeout), *args, url], capture_output=True)


def start_station(s, app, titles, info=None):
    """Adds songs to the stream list from the grid, sets a free port (and the other fields of
    the Stream info window given in info) and starts the station."""
    for title in titles:
        row = app.row("grdMusic", title)
        app.click(row)
        app.context_menu(row, "Add to Stream list")
    app.press("butStream")
    app.press("cmdStreamInfo")
    port = free_port()
    for name, text in (info or {}).items():
        if name.startswith("cbo"):
            from value_stories import pick_quality
            pick_quality(app, name, text)
        else:
            app.fill(name, text, window="Stream info")
    app.click(app.find(name="txtPort", window="Stream info"))
    app.key("ctrl+a")
    app.type(str(port))
    app.click(app.find(cls="QPushButton", text="Ok", window="Stream info"))
    settle(app, lambda: not app.all(window="Stream info"), timeout=30)
    check(app.find(name="txtPort")["text"] == str(port), "the panel does not show the port set")
    app.press("cmdStreamStart")
    wait_until(lambda: curl(f"http://127.0.0.1:{port}/1.pls", timeout=2).returncode == 0, 30,
               message="the station to answer")
    app.find(name="lblStreamStatus", contains="running", timeout=30)
    return port


# Every field of the Stream info window but the port (each other than what the window first
# shows), and the header a listener's player reads it from.
STATION_INFO = {"txtName": "Pine's Night Shift", "txtGenre": "Blues", "TxtUrl": "http://radio.example/late",
                "cboMP3Bitrate": "Good Quality (128 kbps)"}


STATION_HEADERS = {"icy-name": "Pine's Night Shift", "icy-genre": "Blues", "icy-url": "http://radio.example/late",
                   "icy-br": "128"}


def icy_headers(answer):
    """The header lines of a station's ICY answer, by lower-case name."""
    head = answer.split(b"\r\n\r\n", 1)[0].decode("utf-8", "replace")
    return {k.strip().lower(): v.strip() for k, _, v in
            (line.partition(":") for line in head.split("\r\n")[1:]) if k}


def stream(s):
    s.make_ipod()
    app = s.mellowin()
    port = start_station(s, app, ["Ouverture", "Déjà vu"], STATION_INFO)
    s.shot("streaming")
    # A listener hears the first song's own bytes, announced as the station was set.
    first = curl(f"http://127.0.0.1:{port}/1", timeout=3).stdout
    heard = {k: icy_headers(first).get(k) for k in STATION_HEADERS}
    s.expect(heard == STATION_HEADERS, f"the station announces {heard}, set {STATION_HEADERS}")
    got = first + curl(f"http://127.0.0.1:{port}/2", timeout=3).stdout
    with open(s.song_file(song_by_title(s.ipod_songs(), "Ouverture")), "rb") as f:
        audio = f.read()
    check(len(got) > 4096, f"the listener got {len(got)} bytes")
    check(audio[len(audio) // 4:len(audio) // 4 + 2048] in got, "the stream does not carry the song's bytes")
    app.press("cmdStreamStop")
    app.find(name="lblStreamStatus", contains="stopped", timeout=30)
    wait_until(lambda: curl(f"http://127.0.0.1:{port}/1.pls", timeout=2).returncode != 0, 20,
               message="the station to stop")
    # Opened again, the window shows what was set.
    app.press("cmdStreamInfo")
    shown = {name: app.find(name=name, window="Stream info")["text"] for name in STATION_INFO}
    s.expect(shown == STATION_INFO, f"the Stream info window opened again shows {shown}, set {STATION_INFO}")
    app.click(app.find(cls="QPushButton", text="Cancel", window="Stream info"))
    app.absent(window="Stream info")
    check(close_main(app) == 0, "the program ended with an error")


def stream_web_page(s):
    """A browser opening the station's address gets its page: the station's songs in the
    order of the stream list, each a link to a playlist a player opens."""
    from html.parser import HTMLParser
    s.make_ipod()
    titles = ["Ouverture", "Déjà vu", "Open Skies"]
    app = s.mellowin()
    port = start_station(s, app, titles)
    page = curl(f"http://127.0.0.1:{port}/", "-H", "Accept-Language: en")
    check(page.returncode == 0, f"no answer from the station's address: {page.stderr!r}")

    class Links(HTMLParser):
        def __init__(self):
            super().__init__()
            self.links, self.href, self.title, self.where = [], None, "", None

        def handle_starttag(self, tag, attrs):
            self.where = tag
            if tag == "a":
                self.href = dict(attrs).get("href")
                self.links.append([self.href, ""])

        def handle_endtag(self, tag):
            if tag == "a":
                self.href = None

        def handle_data(self, data):
            if self.href is not None:
                self.links[-1][1] += data
            elif self.where == "title":
                self.title += data

    parsed = Links()
    parsed.feed(page.stdout.decode("utf-8", "replace"))
    # The station names a song by its file on the iPod, without the extension.
    songs = s.ipod_songs()
    names = [os.path.splitext(os.path.basename(s.song_file(song_by_title(songs, t))))[0] for t in titles]
    s.shot("web-page")
    check(parsed.title.strip() == "Mellowin Radio", f"the page's title is {parsed.title!r}")
    check([(h, t.strip()) for h, t in parsed.links] == [(f"{n}.pls", name) for n, name in enumerate(names)],
          f"the page lists {parsed.links}, the stream list {list(zip(titles, names))}")
    # Each link is a playlist whose stream starts with that song: a player opening it hears
    # the song's own bytes before any other song's (the station plays on through the list).
    # Not the first link: a stream that names no track (0) starts with the list's second.
    marks = {}
    for title in titles:
        with open(s.song_file(song_by_title(songs, title)), "rb") as f:
            audio = f.read()
        marks[title] = audio[len(audio) // 4:len(audio) // 4 + 2048]
    for n, title in list(enumerate(titles))[1:]:
        pls = curl(f"http://127.0.0.1:{port}/{n}.pls").stdout.decode("utf-8", "replace")
        entries = [line.split("=", 1)[1] for line in pls.replace("\r", "\n").splitlines()
                   if line.startswith("File1=")]
        check(entries and entries[0].startswith(f"http://127.0.0.1:{port}/"), f"the link {n}.pls holds {pls!r}")
        got = curl(entries[0], timeout=3).stdout
        heard = sorted((got.find(mark), t) for t, mark in marks.items() if mark in got)
        check(heard and heard[0][1] == title,
              f"the link {n}.pls ({entries[0]}) plays {[t for _, t in heard]} first, not '{title}' "
              f"({len(got)} bytes heard)")
    check(close_main(app) == 0, "the program ended with an error")


def stream_refuses_outside_files(s):
    """A music.txt on the iPod naming files of the computer never puts them on the wire:
    neither through the program, which reads the list at its start and writes it back on
    Start, nor through the station started on its own on that list. Nor does a web folder on
    the iPod that is a link to the computer's root: a browser asking for a file of the
    computer gets a 404, and the station's own page still comes."""
    s.make_ipod()
    song = song_by_title(s.ipod_songs(), "Ouverture")
    with open(s.song_file(song), "rb") as f:
        audio = f.read()
    # Beside the iPod's own song: files of the computer by their drive (one a song of the
    # user's, which the station could play), one reached by going up out of the music folder,
    # and ones through links inside it.
    private = os.path.join(s.files, "private", "secret.mp3")
    make_song(private, "Not For The Station", pitch=777)
    with open(private, "rb") as f:
        secret = f.read()
    music = os.path.join(s.ipod, "iPod_Control", "Music", "F00")
    os.symlink("/etc/passwd", os.path.join(music, "LINKED.mp3"))
    os.symlink(private, os.path.join(music, "PRIVATE.mp3"))
    os.symlink("/", os.path.join(s.ipod, "web"))
    hostile = ["Z:\\etc\\passwd", "F:\\private\\secret.mp3",
               "E:\\iPod_Control\\Music\\..\\..\\..\\..\\..\\..\\..\\..\\etc\\passwd",
               "E:\\iPod_Control\\Music\\F00\\LINKED.mp3", "E:\\iPod_Control\\Music\\F00\\PRIVATE.mp3"]
    listing = ["Z:" + os.path.join(BIN_DIR, "rec.mp3").replace("/", "\\"),
               "E:" + song["path"].replace(":", "\\"), *hostile]

    def write_list():
        with open(os.path.join(s.ipod, "music.txt"), "w", encoding="utf-8", newline="") as f:
            f.write("".join(line + "\r\n" for line in listing))

    def refused(port, label):
        heard = b""
        for track in range(5):
            got = curl(f"http://127.0.0.1:{port}/{track}", timeout=3).stdout
            check(b"root:" not in got, f"{label}: /etc/passwd was served as track {track}")
            check(secret[len(secret) // 4:len(secret) // 4 + 2048] not in got,
                  f"{label}: the user's own song outside the iPod was served as track {track}")
            heard += got
        check(audio[len(audio) // 4:len(audio) // 4 + 2048] in heard, f"{label}: the iPod's own song is not served")
        # A browser's requests, through the web folder that leads to "/".
        for path in ("/etc/passwd", "/etc/", "/./etc/passwd"):
            page = curl(f"http://127.0.0.1:{port}{path}", "-H", "Accept-Language: en", "-w", "%{http_code}")
            check(b"root:" not in page.stdout, f"{label}: /etc/passwd was served as the page {path}")
            check(page.stdout.endswith(b"404"), f"{label}: the page {path} answered {page.stdout[-3:]!r}, not 404")
        page = curl(f"http://127.0.0.1:{port}/", "-H", "Accept-Language: en")
        check(b"<title>Mellowin Radio</title>" in page.stdout, f"{label}: the station's own page is not served")

    write_list()
    app = s.mellowin()
    app.press("butStream")
    # The saved list is read beside the window; a note shows over the list until it is in.
    app.absent(name="lblStreamFilling")
    rows = [r["texts"] for r in app.find(name="grdStream")["rows"]]
    check(len(rows) == 1 and rows[0][0] == "Ouverture", f"the stream list shows {rows}")
    port = start_station(s, app, [])
    refused(port, "the program's station")
    app.press("cmdStreamStop")
    app.find(name="lblStreamStatus", contains="stopped", timeout=30)
    check(close_main(app) == 0, "the program ended with an error")

    # The station on its own, on the list as the file has it: it reads the port the program
    # saved beside the list.
    write_list()
    station = s.start("brindle", "E:\\", "E:\\", name="brindle")
    wait_until(lambda: curl(f"http://127.0.0.1:{port}/0.pls", timeout=2).returncode == 0, 60,
               message="the station on its own to answer")
    refused(port, "the station on its own")
    station.stop()


def stream_list_unread(s):
    """A stream list on the iPod damaged on its disk (zeros where an unplugged iPod lost its
    text) is not lost by the window: it says the list could not be read, naming the file, and
    leaves it as it is; the first change of the list keeps the old file beside the new one,
    byte for byte. The station, started on the new list, plays the song added."""
    s.make_ipod()
    songs = s.ipod_songs()
    kept = "E:" + song_by_title(songs, "Ouverture")["path"].replace(":", "\\")
    damaged = ("Z:\\rec.mp3\r\n" + kept + "\r\n").encode() + b"E:\\iPod_Control\\Mu" + b"\0" * 64
    listed = os.path.join(s.ipod, "music.txt")
    with open(listed, "wb") as f:
        f.write(damaged)
    app = s.mellowin()
    app.message("could not be read", timeout=60)
    s.shot("unread-list")
    text = app.dismiss("OK")
    check("E:music.txt" in text and "damaged" in text and "music.unread.txt" in text,
          f"the message reads {text!r}")
    with open(listed, "rb") as f:
        check(f.read() == damaged, "music.txt was changed before the list was")
    port = start_station(s, app, ["Déjà vu"])
    with open(os.path.join(s.ipod, "music.unread.txt"), "rb") as f:
        check(f.read() == damaged, "the unread list was not kept byte for byte")
    with open(listed, "rb") as f:
        lines = f.read().decode("utf-8").split("\r\n")
    added = "E:" + song_by_title(songs, "Déjà vu")["path"].replace(":", "\\")
    check(lines[1:] == [kept, added, ""], f"music.txt holds {lines}")
    with open(s.song_file(song_by_title(songs, "Déjà vu")), "rb") as f:
        audio = f.read()
    heard = curl(f"http://127.0.0.1:{port}/0", timeout=3).stdout + curl(f"http://127.0.0.1:{port}/1", timeout=3).stdout
    check(audio[len(audio) // 4:len(audio) // 4 + 2048] in heard, "the station does not play the song added")
    app.press("cmdStreamStop")
    app.find(name="lblStreamStatus", contains="stopped", timeout=30)
    check(close_main(app) == 0, "the program ended with an error")


STORIES = {
    "stream": (stream, False),
    "stream_web_page": (stream_web_page, False),
    "stream_refuses_outside_files": (stream_refuses_outside_files, False),
    "stream_list_unread": (stream_list_unread, False),
}
