#pragma once
// Tag loading for the sound editor: the tags of one file on the PC into the twelve
// program-wide tag globals, from which the editor's export dialog fills its boxes.
#include <QString>

#include <functional>

namespace ModMainCode {

// The tag globals; LoadTag writes all twelve.
extern QString gTagTitle;
extern QString gTagAlbum;
extern QString gTagArtist;
extern QString gTagComment;
extern QString gTagComposer;
extern QString gTagCopyright;
extern QString gTagEncoder;
extern QString gTagGenre;
extern QString gTagUrl;
extern QString gTagOrigArtist;
extern QString gTagYear;
extern QString gTagTrack;

// The song editor's length text ("00:00:00") for the next row of the import list; the
// import list uses it once and empties it.
extern QString gRecordingLength;

// Empties all twelve (a new recording, the editor's new-file command, tests).
void ClearTagGlobals();

// Shown to the user when a damaged tag ends a reading: the error text, a line break and
// where it happened. The caller passes its warning box titled "Application Error".
using WarningReport = std::function<void(const QString& text)>;

// MP3 paths through the ID3 reader, AAC/M4A/M4B paths through clsAudioFile; the tests are
// on the lower-cased path, anywhere in it. A damaged tag is reported and the reading goes
// on with what was read so far. Without `warn` the report is the suite's warning box.
void LoadTag(const QString& path, const WarningReport& warn = {});

}  // namespace ModMainCode
