"""Stories of the desktop around the programs: its colour scheme."""
import collections
import functools
import os
import shutil
import subprocess

from harness import SCREEN, check, wait_until

# A dark scheme as a Plasma desktop hands it to every Qt program: light text on dark
# backgrounds, the Fusion style.
DARK_KDEGLOBALS = """[KDE]
widgetStyle=Fusion

[General]
ColorScheme=MlwDark

[Colors:Window]
BackgroundNormal=35,38,41
ForegroundNormal=235,235,235

[Colors:View]
BackgroundNormal=27,30,32
ForegroundNormal=240,240,240

[Colors:Button]
BackgroundNormal=49,54,59
ForegroundNormal=235,235,235

[Colors:Selection]
BackgroundNormal=61,174,233
ForegroundNormal=255,255,255

[Colors:Tooltip]
BackgroundNormal=49,54,59
ForegroundNormal=235,235,235
"""
DARK_DESKTOP = {"XDG_CURRENT_DESKTOP": "KDE", "KDE_SESSION_VERSION": "5", "KDE_FULL_SESSION": "true",
                "DESKTOP_SESSION": "plasma"}


def pixels(png, rect):
    """The screenshot's pixels inside rect (x, y, w, h), as (r, g, b) tuples; what lies off
    the screen is left out."""
    x, y, w, h = rect
    w, h = min(w, SCREEN[0] - x), min(h, SCREEN[1] - y)
    x, y = max(x, 0), max(y, 0)
    raw = screen(png)
    out = []
    for row in range(y, y + h):
        start = (row * SCREEN[0] + x) * 3
        line = raw[start:start + w * 3]
        out.extend(tuple(line[i:i + 3]) for i in range(0, len(line), 3))
    return out


@functools.lru_cache(maxsize=4)
def screen(png):
    """A screenshot's pixels, rgb24 row by row, decoded once: a story reads dozens of places
    in one picture, and a decoder started for each took minutes on a busy machine."""
    return subprocess.run(["ffmpeg", "-loglevel", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                          capture_output=True, check=True).stdout


def luminance(rgb):
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4

    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)))
    return (lb + 0.05) / (la + 0.05)


def text_contrast(png, rect):
    """How far the text in rect stands out: the contrast ratio of its strongest pixel against
    the commonest colour (the background). White on white is 1."""
    px = pixels(png, rect)
    background = collections.Counter(px).most_common(1)[0][0]
    return max(contrast(background, c) for c in set(px)), background


def readable(s, shot, what, rect, least=3.0):
    ratio, background = text_contrast(shot, rect)
    s.expect(ratio >= least, f"{what}: text on {background} stands out only {ratio:.2f}:1 under a dark desktop")


def dark_desktop(s):
    s.make_ipod()
    config = s.env["XDG_CONFIG_HOME"]
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "kdeglobals"), "w") as f:
        f.write(DARK_KDEGLOBALS)
    s.env.update(DARK_DESKTOP)
    app = s.mellowin()
    shot = s.shot("main")
    playlists = app.find(name="grbiPodPlayLists")
    rows = [r for r in playlists.get("rows", []) if r.get("rect")]
    check(rows, "no playlist is shown")
    for r in rows:
        readable(s, shot, f"the playlist {r['texts'][0]!r}", r["rect"])
    labels = [c for c in app.all(cls="QLabel", window=app.find(name="frmMain")["title"])
              if c.text.strip() and c["rect"][2] > 4 and c["rect"][3] > 4]
    check(labels, "no label is shown")
    for c in labels:
        readable(s, shot, f"the label {c.get('name')} {c.text!r}", c["rect"])

    # A dialog with a white window of its own: its labels read as well.
    app.press("Image6")
    app.find(name="chkEject")
    dx, dy, dw, dh = app.find(name="frmConfigure")["rect"]
    shot = s.shot("settings")
    # The scheme reached the program: a text field takes the desktop's dark colours.
    _, field_back = text_contrast(shot, app.find(name="txtIpodName")["rect"])
    check(luminance(field_back) < 0.1, f"the dark desktop did not reach the program (a text field is {field_back})")
    inside = [c for c in app.all(cls="QLabel") if c.text.strip() and c["rect"][2] > 4 and c["rect"][3] > 4
              and dx <= c["rect"][0] and c["rect"][0] + c["rect"][2] <= dx + dw
              and dy <= c["rect"][1] and c["rect"][1] + c["rect"][3] <= dy + dh]
    check(inside, "the settings show no label")
    for c in inside:
        readable(s, shot, f"the settings label {c.get('name')} {c.text!r}", c["rect"])
    app.press("cmdOk")
    app.absent(name="chkEject")
    check(app.close_and_wait(app.find(name="frmMain")["title"]) == 0, "the program ended with an error")


# What a user plays, pauses, seeks, turns the volume with and reads the song playing on.
PLAYER_ROW = ("butPlay", "butPause", "sldTrackPos", "sldVolume", "lblTrack")


def inside(rect, area):
    x, y, w, h = rect
    ax, ay, aw, ah = area
    return ax <= x and ay <= y and x + w <= ax + aw and y + h <= ay + ah


def window_fits_scaled_screens(s):
    """The whole window, its player row with it, lies on a scaled screen: at a first start,
    and when the size kept from a bigger screen is more than the scaled one holds."""
    s.make_ipod()
    # On the big screen at no scale the user makes the window big, and closes it there.
    app = s.mellowin("big-screen")
    title = app.find(name="frmMain")["title"]
    app.xdo("windowsize", "--sync", app.xwindow(title), 1500, 1100)
    wait_until(lambda: app.settled(title)[3] > 1100, 10, message="the window to grow")
    check(app.close_and_wait(title) == 0, "the program ended with an error")
    big = os.path.join(s.root, "big-screen.sqlite")
    shutil.copy(s.env["MELLOWIN_REGISTRY"], big)

    for (width, height), scale in (((1920, 1080), 2), ((1366, 768), 1.25)):
        s.use_screen((width, height))
        s.env["QT_SCALE_FACTOR"] = str(scale)
        for start in ("first", "kept"):
            store = os.path.join(s.root, f"{start}-{width}.sqlite")
            if start == "kept":
                shutil.copy(big, store)
            s.env["MELLOWIN_REGISTRY"] = store
            name = f"{start}-{width}x{height}-at-{scale}"
            app = s.mellowin(name)
            title = app.find(name="frmMain")["title"]
            # The frame as the window manager has it, in the screen's own pixels.
            frame = app.settled(title)
            s.shot(name)
            s.expect(inside(frame, (0, 0, width, height)),
                     f"{name}: the window's frame {frame} reaches past the {width}x{height} screen")
            # The program's places are in pixels before the scale.
            for control in PLAYER_ROW:
                x, y, w, h = (round(v * scale) for v in app.find(name=control)["rect"])
                s.expect(w > 0 and h > 0 and inside((x, y, w, h), (0, 0, width, height)),
                         f"{name}: {control} at {(x, y, w, h)} lies off the {width}x{height} screen")
            check(app.close_and_wait(title) == 0, "the program ended with an error")


STORIES = {
    "dark_desktop": (dark_desktop, False),
    "window_fits_scaled_screens": (window_fits_scaled_screens, False),
}
