/*
 * Fills a set of shared tag strings from one audio file, picking the reader by the extension text
 * found in the path. LoadTag empties the strings first, so a path that matches no branch, or a
 * read that fails, cannot leave the previous song's values behind. Reads run through step, which
 * turns a standard exception into a warning and lets loading go on. Callers take the result from
 * the globals, so they must copy what they need before the next load.
 */
#include "main/importing/LoadTag.h"

#include <QDebug>

#include <exception>

#include "main/importing/clsAudioFile.h"
#include "main/importing/mdlID3.h"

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

void ClearTagGlobals() {
    for (QString* g :
         {&gTagTitle, &gTagAlbum, &gTagArtist, &gTagComment, &gTagComposer, &gTagCopyright,
          &gTagEncoder, &gTagGenre, &gTagUrl, &gTagOrigArtist, &gTagYear, &gTagTrack})
        g->clear();
}

namespace {

// Runs one statement; a failure is reported with its statement number and the next
// statement runs.
template <typename Statement>
void step(int line, const WarningReport& warn, Statement&& statement) {
    // Exceptions not derived from std::exception are not caught here and leave LoadTag.
    try {
        statement();
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what()) +
                             QStringLiteral("\nin Mellowin.ModMainCode.LoadTag at line ") +
                             QString::number(line);
        if (warn)
            warn(text);
        else
            qWarning().noquote() << "Application Error:" << text;
    }
}

}  // namespace

void LoadTag(const QString& path, const WarningReport& warn) {
    ClearTagGlobals();
    // Lower-casing a copy lets "SONG.MP3" match while the readers still get the path as given.
    const QString lower = path.toLower();

    if (lower.contains(u".mp3")) {
        mdlID3::TagRecord tag;
        mdlID3::ClearTagRecord(tag);
        step(10, warn, [&] { mdlID3::ReadID3v2(path, tag); });
        // Reached even if the first read threw, because step swallowed the exception; an empty
        // title is what triggers the second reader, on the same record.
        if (tag.title.isEmpty()) step(14, warn, [&] { mdlID3::ReadID3v1(path, tag); });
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

    if (lower.contains(u".aac") || lower.contains(u".m4a") || lower.contains(u".m4b")) {
        step(30, warn, [&] {
            clsAudioFile file;
            // Returns from the lambda only, leaving the tags cleared and giving no warning.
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
