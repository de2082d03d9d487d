#!/usr/bin/env python3
"""Proves the stories can fail: plants one fault a user would notice (a one-line change) in a
private copy of the tree, builds the programs there, runs the story about that feature and
says whether it went red. Never run in CI; the copy is a scratch git worktree.

    plant_faults.py TREE [STORY ...]

TREE is a scratch worktree of this branch configured into TREE/build (for example
`git worktree add --detach /tmp/plant HEAD` and `cmake --preset default` there). Each fault
is put in, the programs rebuilt, the story run, and the file put back with git. The result
is a Markdown table on the standard output (PLANTED.md holds the last one).
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAMS = ["mellowin", "quillane", "stowfold", "brindle", "toipod", "topc", "addsong", "getcover", "unmount",
            "quenchor", "mlw_scenario_probe", "mlw_gpod_read"]

# (story, file, the line as it is, the line with the fault, what a user would notice)
PLANTS = [
    ("start_and_close", "platform/volume/volume.cpp",
     'r = system.run({"umount", "--", mount.mountPoint});', 'r = system.run({"umount", "--", mount.source});',
     "Eject unmounts the device name instead of the iPod's folder: the iPod stays mounted"),
    ("window_placement", "main/shell/frm_main_close.cpp",
     "QString::number(place.y()));", "QString::number(place.y() + 300));",
     "the window opens 20 pixels lower at every start"),
    ("two_copies", "main/app/ipod_lock.cpp",
     "    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {", "    while (false) {",
     "a second start on an open iPod opens a second model of its database"),
    ("copies_across_sessions", "main/app/ipod_lock.cpp", "    if (!shared.isEmpty())", "    if (false)",
     "a copy from another session opens the iPod the first copy imports to"),
    ("temp_folder_taken", "main/app/main.cpp", "    if (!platform::ui::TempFolderUsable()) return 1;",
     "    // no check", "a temp folder owned by another user ends the program with no message"),
    ("edit_songs", "outside/ipoddb/ipod_db.cpp",
     'MLW_SET("year", t->year = gint32(clamp32(parseUnsigned(v)))),',
     'MLW_SET("year", t->year = gint32(clamp32(parseUnsigned(v))) + 1),',
     "a year set in the grid reaches the iPod one higher"),
    ("delete_songs", "main/library/song_deletion.cpp",
     "if (removable && std::filesystem::remove(file, ec) && !ec) {", "if (removable && !ec) {",
     "a deleted song's file stays on the iPod, filling it"),
    ("playlists", "main/database/mod_db.cpp",
     "        if (answer == platform::ui::mb::Yes) {", "        if (answer != platform::ui::mb::Cancel) {",
     "deleting a playlist, answered No to deleting its songs, deletes them too"),
    ("cleanup", "main/database/frm_cleanup.cpp",
     "if (item.Text().trimmed().isEmpty() || !item.Selected() ||", "if (true ||",
     "Add to iPod in the clean-up adds none of the lost songs selected"),
    ("import_songs", "main/importing/import_list.cpp",
     'line += " " + q(r.file);', 'line += " " + r.file;',
     "the add-song line loses the quotes round the file: a name with a blank is not added"),
    ("export_formats", "platform/media/codec.cpp",
     "int got = swr_convert(d->swr, buf, outMax, &in, static_cast<int>(count));",
     "int got = swr_convert(d->swr, buf, outMax, &in, static_cast<int>(count / 2));",
     "a converted song holds half its sound"),
    ("export_case_clash", "worker/export/plain_copy.cpp",
     "    std::string key = platform::fs::lowerAscii(name);",
     "    std::string key = name;",
     "'Intro' and 'INTRO' are exported into one file, the second over the first"),
    ("player", "platform/media/playback.cpp",
     "std::copy(buf_.begin(), buf_.begin() + n, data);", "std::fill(data, data + n, 0);",
     "playback sends silence while the position counts on"),
    ("player", "platform/media/playback.cpp",
     "std::copy(buf_.begin(), buf_.begin() + n, data);",
     "std::transform(buf_.begin(), buf_.begin() + n, data, [](char c) { return char(c / 4); });",
     "playback sends a mangled, quiet sound"),
    ("stream", "stream-server/client_session.cpp",
     "std::uint64_t pos = 0;", "std::uint64_t pos = 8192;",
     "every song on the station starts half a second in"),
    ("stream_web_page", "stream-server/client_session.cpp",
     "std::to_string(i) + \".pls\" +", "std::to_string(i + 1) + \".pls\" +",
     "each song's link on the station's page plays the next song"),
    ("stream_refuses_outside_files", "main/streaming/frm_stream_panel.cpp",
     "if (!liesInside(platform::fs::nativePath(line), music)) continue;", "",
     "the stream panel takes a music.txt line naming a file outside the iPod"),
    ("stream_refuses_outside_files", "stream-server/stream_playlist.cpp",
     'if (!inside) return "outside the music folders";', 'if (!inside && false) return "outside the music folders";',
     "the station serves a file outside the music folders"),
    ("backup_and_restore", "backup/wizard/frm_backup.cpp",
     "    in.password = txtPassword_->text();",
     "    in.password = QString();",
     "a backup made with a password is not encrypted"),
    ("sync_itunes", "worker/sync/sync_job.cpp",
     'if (playlistOpen_) playlist_.write((song.target + QStringLiteral("\\r\\n")).toUtf8());',
     'if (playlistOpen_) playlist_.write((song.target.mid(1) + QStringLiteral("\\r\\n")).toUtf8());',
     "the playlist handed to iTunes names no song it can find"),
    ("burn", "platform/disc/disc.cpp",
     'cue += QStringLiteral("    INDEX 01 %1\\n").arg(msf(sectorAt));',
     'cue += QStringLiteral("    INDEX 01 %1\\n").arg(msf(sectorAt + 75));',
     "every track of the audio disc starts a second late"),
    ("burn_cancel", "platform/disc/disc.cpp",
     "burn::burn_source* paced = PacedSource::wrap(b.forBurn(), s.speed, abort_);",
     "burn::burn_source* paced = PacedSource::wrap(b.forBurn(), 0, abort_);",
     "an image drive writes as fast as it can whatever record speed was chosen"),
    ("rip", "platform/media/cd.cpp",
     "if (cdio_read_audio_sectors(d->cdio, buf.data(), t->firstLsn + done, n) !=",
     "if (cdio_read_audio_sectors(d->cdio, buf.data(), done, n) !=",
     "every ripped track holds the disc's first track"),
    ("rip", "platform/media/cd.cpp",
     "if (cdio_read_audio_sectors(d->cdio, buf.data(), t->firstLsn + done, n) !=",
     "if (cdio_read_audio_sectors(d->cdio, buf.data(), t->firstLsn + done + 1, n) !=",
     "a ripped track misses its first sector and takes one of the next track"),
    ("record", "platform/media/recorder.cpp",
     "                    pcm.erase(begin, end);", "                    pcm.erase(begin, begin);",
     "Delete selection in the sound editor deletes nothing"),
    ("edit_songs", "main/library/frm_song_details.cpp",
     '{"cdnum", txtCDnum->text(), &clsDbSong::cdnum, 0},', '{"cdnum", txtCDnums->text(), &clsDbSong::cdnum, 0},',
     "the disc number typed in the song details reaches the iPod as the disc count"),
    ("record", "platform/media/recorder.cpp",
     "                    pcm.erase(begin, end);", "                    pcm.erase(begin, end - 4410);",
     "Delete selection leaves the last tenth of a second of the selection"),
    ("record", "main/editor/frm_export_rec.cpp",
     'const int bitrate = BitrateFromSetting(read(settings::kMp3Bitrate, "320"), 320);', "const int bitrate = 320;",
     "the editor's MP3 export ignores the bit rate set"),
    ("export_formats", "worker/export/export_encoding.cpp",
     '            return QStringLiteral(".m4a");',
     '            return QStringLiteral(".mp4");',
     "songs converted to AAC are written with the extension .mp4"),
    ("grid_sort", "main/library/song_rows.cpp",
     "            return SortKind::Duration;", "            return SortKind::Text;",
     "the song grid sorts lengths as text: an audiobook of 10:00:05 before one of 9:59:59"),
    ("grid_sort", "main/library/song_rows.cpp",
     "            return SortKind::Bytes;", "            return SortKind::Text;",
     "the song grid sorts sizes as text: 1.00 MB before 999.00 KB"),
    ("grid_sort", "main/library/song_rows.cpp", "        case colYear:", "",
     "the song grid sorts years as text: 999 after 2010"),
    ("export_values", "worker/export/export_encoding.cpp",
     "            return quality == 0 ? 320 : quality;", "            return 320;",
     "an MP3 export ignores the bit rate chosen"),
    ("export_values", "worker/export/export_encoding.cpp",
     '            return QStringLiteral(".m4a");', '            return QStringLiteral(".mp4");',
     "songs converted to AAC are named .mp4"),
    ("export_values", "platform/media/recorder.cpp",
     "    parsed.settings.sampleRate = s.sampleRate;", "    parsed.settings.sampleRate = s.sampleRate / 2;",
     "converted songs are written at half the sample rate"),
    ("export_values", "platform/tags/song_fields.cpp",
     "        f.bitrate = probe.statedBitrate > 0 ? probe.statedBitrate : props->bitrate();",
     "        f.bitrate = props->bitrate();",
     "the MP3 reader gives the rate averaged over the file: the 64 kbit/s podcast reads as 66 and is converted"),
    ("export_defaults", "main/jobs/export_panel.cpp",
     "    box->setEditText(items.first());", "    box->setEditText(items.last());",
     "the quality lists start on their last entry (the Ogg and WMA lists on 10 in place of MAX)"),
    ("stream", "main/streaming/frm_stream_info.cpp",
     "    s.genre = txtGenre->currentText().trimmed();", "    s.genre = txtName->text().trimmed();",
     "the station announces its name as its genre"),
    ("stream", "main/streaming/frm_stream_info.cpp",
     "    s.url = TxtUrl->text().trimmed();", "    s.url = makerWebAddress();",
     "the web address typed for the station is not the one it announces"),
    ("stream", "main/streaming/frm_stream_info.cpp",
     "                cboMP3Bitrate->setCurrentIndex(i);", "                cboMP3Bitrate->setCurrentIndex(i + 1);",
     "the Stream info window opened again shows the bit rate a step below the one set (and OK stores it)"),
    ("rip", "main/ripping/frm_rip_panel.cpp",
     "    in.bitrate = BitrateFromQuality(cboRipCDoptions->currentText());",
     "    in.bitrate = BitrateFromQuality(cboRipCDoptions->itemText(0));",
     "a rip ignores the quality chosen and takes the list's first"),
    ("rip", "platform/media/recorder.cpp",
     'fill("track", std::to_string(track));', 'fill("track", std::to_string(track + 1));',
     "a ripped song's file is tagged with the next track's number"),
    ("backup_and_restore", "backup/wizard/backup_job.cpp",
     "const int kCompressionLevels[] = {0, 1, 6, 9};", "const int kCompressionLevels[] = {0, 1, 6, 6};",
     "a backup set to the best compression is written at the normal one"),
    ("backup_and_restore", "backup/wizard/frm_restore.cpp",
     "    if (!optOriginalLocation_->isChecked()) in.elsewhere = txtAltTree_->text();", "",
     "a restore to another folder goes over the iPod instead"),
    ("playlists", "outside/ipoddb/ipod_db.cpp",
     "        pl->members = g_list_reverse(members);", "        pl->members = members;",
     "a playlist reaches the iPod in the reverse of the order its songs were put in"),
    ("edit_songs", "main/database/mod_db.cpp",
     "            return QString::number(ModMainCode::FileRatingOfStars(i + 1));",
     "            return QString::number(ModMainCode::FileRatingOfStars(i));",
     "a rating set in whole stars reaches the iPod one star lower"),
    ("grid_sort", "main/library/song_rows.cpp", "        case colTrackNbr:\n        case colRating:",
     "        case colRating:", "the song grid sorts track numbers as text: 10 before 9"),
    ("export_values", "worker/export/export_encoding.cpp",
     'QStringLiteral(" --ty ") + quoted(song.year) + QStringLiteral(" --tg ") +',
     'QStringLiteral(" --ty ") + quoted(song.trackNbr) + QStringLiteral(" --tg ") +',
     "an MP3 export writes the song's track number as its year"),
    ("record", "main/editor/frm_export_rec.cpp",
     "            t.album = txtAlbum->text();", "            t.album = txtArtist->text();",
     "the sound editor's MP3 export writes the artist typed as the album"),
    ("record", "main/editor/frm_export_rec.cpp",
     "    if (OptionMono->Checked()) channels = 1;", "    if (OptionMono->Checked()) channels = 2;",
     "the sound editor's export writes two channels when Mono is chosen"),
    ("start_and_close", "main/app/frm_configure.cpp",
     '            chkEject->isChecked() ? QStringLiteral("True") : QStringLiteral("False"));',
     '            QStringLiteral("True"));',
     "Eject unticked in the Options window is still asked at every close"),
    ("rip", "main/ripping/frm_change_album_details.cpp",
     "    keep(album_.LabelGenre, genre);", "    keep(album_.LabelGenre, comment);",
     "the genre typed in the album details window is ripped as the comment typed there"),
    ("record", "main/editor/frm_main_rec_commands.cpp",
     "    ActiveSoundRecorder1->SoundEditor.InsertSilence(begin, length);",
     "    ActiveSoundRecorder1->SoundEditor.InsertSilence(begin, length / 2);",
     "Insert silence in the sound editor inserts half the length typed"),
    ("import_songs", "main/importing/import_transfer.cpp",
     "                r.genre = c[cGenre];", "                r.genre = c[cAlbum];",
     "an imported song reaches the iPod with its album as its genre"),
    ("import_songs", "main/importing/frm_edit_song.cpp",
     "            row_.setSubItems(2, f.album.trimmed());", "            row_.setSubItems(2, f.artist.trimmed());",
     "the album typed in the import list's song window is imported as the artist typed"),
    ("backup_and_restore", "backup/wizard/frm_backup.cpp",
     "                           settings::kBackupCompression.key(), QString::number(in.compression));",
     "                           settings::kBackupCompression.key(), QString::number(2));",
     "the backup wizard forgets the compression chosen: opened again it offers the normal one"),
    ("player", "main/player/song_player.cpp",
     "    proc.step(2, [&] { amp().SetPlayerVolume(0, w_.sldVolume->Value()); });",
     "    proc.step(2, [&] {});",
     "the volume slider moves and the sound stays as loud"),
    ("player", "main/player/song_player.cpp",
     "    in.shuffle = w_.butShuffle->isChecked();", "    in.shuffle = true;",
     "songs play in a shuffled order with Shuffle off"),
    ("export_values", "worker/export/export_names.cpp",
     "                                   : p == QLatin1Char('n') ? &t.trackNbr",
     "                                   : p == QLatin1Char('n') ? &t.album",
     "an export's name pattern puts the album where %N asks for the track number"),
    ("grid_sort", "main/library/song_rows.cpp",
     "    c[colComments] = DecodeNumericEntities(song.comment);",
     "    c[colComments] = DecodeNumericEntities(song.genre);",
     "the song grid shows each song's genre in its Comments column"),
    ("burn", "worker/burn/burn_job.cpp",
     "        DVDEngineX1.dataSettings().volumeName = volume;",
     "        DVDEngineX1.dataSettings().volumeName = settingsValue(settings::kWriteDrive);",
     "a data disc is named after the drive, not the name typed for it"),
    ("burn", "worker/burn/burn_job.cpp",
     '    return settingsValue(settings::kWriteCDtest) == QLatin1String("True");', "    return false;",
     "Test only ticked in the burn panel still writes the disc"),

]


def sh(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, **kw)


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    tree = os.path.abspath(argv[1])
    only = set(argv[2:])
    build = os.path.join(tree, "build")
    env = dict(os.environ, CCACHE_BASEDIR=os.environ.get("CCACHE_BASEDIR", "/work"), CCACHE_NOHASHDIR="1")
    rows = []
    for story, path, old, new, noticed in PLANTS:
        if only and story not in only:
            continue
        file = os.path.join(tree, path)
        with open(file, encoding="utf-8") as f:
            text = f.read()
        if text.count(old) != 1:
            rows.append((story, path, noticed, f"not planted: the line is there {text.count(old)} times"))
            continue
        with open(file, "w", encoding="utf-8") as f:
            f.write(text.replace(old, new))
        try:
            made = sh(["nice", "-n", "5", "cmake", "--build", build, "-j", "3", "--target", *PROGRAMS], env=env)
            if made.returncode != 0:
                rows.append((story, path, noticed, "not planted: the build failed"))
                print(made.stdout[-2000:], file=sys.stderr)
                continue
            started = time.monotonic()
            run = sh([sys.executable, os.path.join(HERE, "scenarios.py"), story], timeout=900,
                     env=dict(os.environ, MLW_SOURCE_DIR=tree, MLW_BINARY_DIR=build, MELLOWIN_MOUNTS="/dev/null",
                              MELLOWIN_PROCESS_SCOPE=f"planted-{story}@{build}"))
            took = time.monotonic() - started
            why = next((line for line in reversed(run.stdout.splitlines() + run.stderr.splitlines())
                        if "ScenarioFailure:" in line or line.startswith("FAILED")), "")
            why = why.split("ScenarioFailure:", 1)[-1].strip()[:220].replace("|", "/")
            rows.append((story, path, noticed, f"red in {took:.0f}s: {why}" if run.returncode else
                         f"GREEN in {took:.0f}s: the story missed it"))
        finally:
            with open(file, "w", encoding="utf-8") as f:
                f.write(text)
        print(f"{story}: {rows[-1][3]}", file=sys.stderr, flush=True)
    # The programs as they are again.
    sh(["nice", "-n", "5", "cmake", "--build", build, "-j", "3", "--target", *PROGRAMS], env=env)
    print("| story | fault planted (one line) | file | result |\n|---|---|---|---|")
    for story, path, noticed, result in rows:
        print(f"| {story} | {noticed} | `{path}` | {result} |")
    return 0 if all(r[3].startswith("red") for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
