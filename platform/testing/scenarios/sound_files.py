"""Sound files the stories make and judge: songs made with FFmpeg, read back by ffprobe, compared
sample for sample, and the CD images and rips of them."""
import os
import subprocess

from harness import tone


def make_song(path, title, artist="Scenario Band", duration=1, pitch=523, album="Scenario Album", genre=None,
              year=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    codec = ["-c:a", "aac", "-b:a", "96k"] if path.endswith(".m4a") else ["-c:a", "libmp3lame", "-b:a", "128k"]
    more = ["-metadata", f"genre={genre}"] if genre else []
    more += ["-metadata", f"date={year}"] if year else []
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"sine=frequency={pitch}:duration={duration}",
                    *codec, "-metadata", f"title={title}", "-metadata", f"artist={artist}",
                    "-metadata", f"album={album}", *more, path], check=True)


def ffprobe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name:format=duration", "-of",
                          "json", path], capture_output=True, text=True)
    import json
    return json.loads(out.stdout) if out.returncode == 0 else None


def sound_differs(got, want, exact=False):
    """What tells two decoded sounds apart to a listener, or None: their length (a lossy
    encoder pads or trims at most a few frames), pitch and loudness, and with exact every
    sample."""
    if exact:
        if got == want:
            return None
        at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
        return f"{len(got)} samples against {len(want)}, the first difference at sample {at}"
    g, w = tone(got), tone(want)
    if abs(len(got) - len(want)) > 0.06 * 44100:
        return f"it lasts {len(got) / 44100:.3f}s, the song {len(want) / 44100:.3f}s"
    if abs(g[2] - w[2]) > 0.06:
        return f"{g[2]:.3f}s of it are heard, of the song {w[2]:.3f}s"
    if abs(g[1] - w[1]) > 0.02 * w[1]:
        return f"it is a {g[1]:.0f} Hz tone, the song a {w[1]:.0f} Hz one"
    if abs(g[0] - w[0]) > 0.15 * w[0]:
        return f"its loudness is {g[0]:.0f}, the song's {w[0]:.0f}"
    return None


def tags_of(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "json", path],
                         capture_output=True, text=True)
    import json
    tags = json.loads(out.stdout).get("format", {}).get("tags", {}) if out.returncode == 0 else {}
    return {k.lower(): v for k, v in tags.items()}


def pcm(path):
    """A song decoded by ffmpeg as a disc holds it: 16-bit stereo at 44.1 kHz."""
    return subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", path, "-f", "s16le", "-ac", "2",
                           "-ar", "44100", "-"], capture_output=True, check=True).stdout


def cue_tracks(cue):
    """The tracks of a BIN/CUE image: [(title, bytes of the track)]."""
    folder = os.path.dirname(cue)
    tracks, binary = [], None
    with open(cue, encoding="utf-8") as f:
        for line in f:
            words = line.split()
            if words[:1] == ["FILE"]:
                binary = os.path.join(folder, line.split('"')[1])
            elif words[:1] == ["TRACK"]:
                tracks.append({"title": ""})
            elif words[:1] == ["TITLE"] and tracks:
                tracks[-1]["title"] = line.split('"')[1]
            elif words[:2] == ["INDEX", "01"]:
                m, sec, fr = map(int, words[2].split(":"))
                tracks[-1]["start"] = ((m * 60 + sec) * 75 + fr) * 2352
    with open(binary, "rb") as f:
        data = f.read()
    ends = [t["start"] for t in tracks[1:]] + [len(data)]
    return [(t["title"], data[t["start"]:end]) for t, end in zip(tracks, ends)]


def make_cd_image(folder, titles, seconds=2):
    """A BIN/CUE audio disc image with CD-TEXT titles: one tone per track."""
    os.makedirs(folder, exist_ok=True)
    binary = os.path.join(folder, "disc.bin")
    with open(binary, "wb") as out:
        for n, _ in enumerate(titles):
            pcm = subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                  f"sine=frequency={300 + 100 * n}:duration={seconds}", "-ac", "2", "-ar", "44100",
                                  "-f", "s16le", "-"], capture_output=True, check=True).stdout
            out.write(pcm + b"\0" * (-len(pcm) % 2352))
    lines = ['PERFORMER "Scenario Disc Band"', 'TITLE "Scenario Disc"', 'FILE "disc.bin" BINARY']
    for n, title in enumerate(titles):
        frames = n * seconds * 75
        lines += [f"  TRACK {n + 1:02d} AUDIO", f'    TITLE "{title}"', '    PERFORMER "Scenario Disc Band"',
                  f"    INDEX 01 {frames // 4500:02d}:{frames // 75 % 60:02d}:{frames % 75:02d}"]
    cue = os.path.join(folder, "disc.cue")
    with open(cue, "w") as f:
        f.write("\r\n".join(lines) + "\r\n")
    return cue


def paranoia(cue, track, folder):
    """A track of a disc image as cd-paranoia reads it."""
    out = os.path.join(folder, f"paranoia-{track}.wav")
    subprocess.run(["cd-paranoia", "-d", cue, "-w", str(track), out], capture_output=True, check=True, cwd=folder,
                   timeout=120)
    return out
