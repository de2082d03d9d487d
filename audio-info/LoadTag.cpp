/*
 * Turns one audio file's path into the program-wide tag strings. The strings are emptied first, so
 * nothing of the previous file survives, and text in the path then picks the ID3 reader,
 * clsAudioFile, both in that order, or neither. The readers run as numbered steps of one procedure
 * object, and a report names the step it came from.
 */
#include "audio-info/LoadTag.h"

#include <optional>

#include "audio-info/clsAudioFile.h"
#include "audio-info/mdlID3.h"
#include "platform/errors/errors.h"

namespace ModMainCode {

QString gTagTitle;
QString gTagAlbum;
QString gTagArtist;
QString gTagComment;
QString gTagComposer;
QString gTagCopyright;
QString gTagEncoder;
QString gTagGenre;
QString gTagUrl;
QString gTagOrigArtist;
QString gTagYear;
QString gTagTrack;
QString gRecordingLength;

// gRecordingLength is not in this list, so a clear leaves its text in place.
void ClearTagGlobals() {
    for (QString* g :
         {&gTagTitle, &gTagAlbum, &gTagArtist, &gTagComment, &gTagComposer, &gTagCopyright,
          &gTagEncoder, &gTagGenre, &gTagUrl, &gTagOrigArtist, &gTagYear, &gTagTrack})
        g->clear();
}

void LoadTag(const QString& path, const WarningReport& warn) {
    std::optional<platform::errors::ScopedSink> toCaller;
    if (warn)
        toCaller.emplace(
            [&warn](const QString& message, const QString&, const QString&) { warn(message); });
    platform::errors::Procedure proc(QStringLiteral("Mellowin.ModMainCode.LoadTag"));
    ClearTagGlobals();
    const QString lower = path.toLower();

    if (lower.contains(u".mp3")) {
        mdlID3::TagRecord tag;
        mdlID3::ClearTagRecord(tag);
        proc.step(10, [&] { mdlID3::ReadID3v2(path, tag); });
        // An empty title alone triggers this. The ID3v1 reading replaces the record, so a composer
        // found without a title is lost.
        if (tag.title.isEmpty()) proc.step(14, [&] { mdlID3::ReadID3v1(path, tag); });
        gTagTitle = tag.title;
        gTagAlbum = tag.album;
        gTagArtist = tag.artist;
        gTagComment = tag.comment;
        gTagComposer = tag.composer;
        gTagCopyright = tag.copyright;
        gTagEncoder = tag.encoder;
        gTagGenre = tag.genre;
        gTagUrl = tag.url;
        gTagOrigArtist = tag.origArtist;
        gTagYear = tag.year;
        gTagTrack = tag.track;
    }

    // No else here: "a.mp3.m4a" passes both tests. The five strings this branch does not set keep
    // what the MP3 branch gave them.
    if (lower.contains(u".aac") || lower.contains(u".m4a") || lower.contains(u".m4b")) {
        proc.step(30, [&] {
            clsAudioFile file;
            if (!file.LoadInfo(path)) return;
            gTagTitle = file.title;
            gTagAlbum = file.album;
            gTagArtist = file.artist;
            gTagComment = file.comment;
            gTagGenre = file.genre;
            gTagYear = file.tYear;
            gTagTrack = QString::number(file.Track);
        });
    }
}

}  // namespace ModMainCode
