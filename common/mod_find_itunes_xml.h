#pragma once
// Where iTunes and its library are, and what the library holds. The library is an XML
// property list; it is read with a real XML reader over a private copy, so a value split
// over lines, an escaped character or a reordered track reads the same, and a file that
// is damaged, far too large or tries to pull in entities is refused with a clear message.
// Nothing here knows a window: progress goes out through callbacks.
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "common/itunes_text.h"

namespace modFindiTunesXML {

// One track of the library, its values exactly as the library holds them (the location
// already turned into a Windows path).
struct clsiTunesDbSong {
    QString sName, sArtist, sGenre, sAlbum, sKind, sSize, sTotal_Time, sTrack_Number,
        sDate_Modified, sDate_Added, sBit_Rate, sSample_Rate, sPersistent_ID, sTrack_Type,
        sLocation, sFile_Folder_Count, sLibrary_Folder_Count;
    QString sYear;
};

// The module's state, shared by the locator, the reader, the sync scan and the import.
// The full path (Windows form) of the private copy every reader opens; empty when no
// library is known.
extern QString gITunesLibraryCopy;
// The library file itself, which the copy is refreshed from.
extern QString gITunesLibraryFile;
// The folder that holds the library, without a closing backslash.
extern QString gITunesFolder;
// The library's music folder as a Windows path ending in a backslash; empty when that
// folder does not exist.
extern QString gITunesMusicFolder;
// Stop request of the running drive search.
extern bool gStopSearch;
// The tracks kept by the last read, in file order.
extern std::vector<clsiTunesDbSong> gITunesTracks;
extern long gITunesTrackCount;
// Puts every value above back as the program starts with it (for tests).
void Reset();

// ---- text helpers
// The value of one line of an iTunes library written one key a line (the form iTunes
// itself writes), with tags, tabs, commas, semicolons and plus signs taken out.
QString sClean(const QString& line, const QString& key);
// DecodeNumericEntities and FormatByteSize live with the song grid, which shows its
// cells through them (common/itunes_text.h).
// The program path of the registry's open command ("\"C:\x\iTunes.exe\" /open \"%L\"").
QString CleanOpenCommand(const QString& command);
// A track location or folder as the library writes it ("file://localhost/C:/My%20Music/",
// "file:///home/me/Music/") as a Windows path; percent escapes are decoded as UTF-8.
QString DecodeLocation(const QString& location);

// ---- reading the library
struct LibraryFile {
    QString applicationVersion;
    QString musicFolder;                  // as written in the file
    std::vector<clsiTunesDbSong> tracks;  // every track, kept or not, in file order
};
// Calls between tracks; returning false stops the read (the result is then an error).
using TrackProgress = std::function<bool(long tracksSeen)>;
// Larger libraries are refused rather than read into memory.
inline constexpr qint64 kMaxLibraryBytes = qint64(1) << 30;
// Reads a library file (Windows or native path). `headerOnly` stops before the tracks.
// Nothing, with `error` set to a message for the user, when the file is missing, damaged,
// truncated, too large or declares or references entities.
std::optional<LibraryFile> ParseLibrary(const QString& path, QString* error,
                                        bool headerOnly = false, const TrackProgress& progress = {},
                                        qint64 maxBytes = kMaxLibraryBytes);
// The same for the private copy of the user's library (gITunesLibraryCopy); its messages
// name the user's file (gITunesLibraryFile), not the copy in the temp folder.
std::optional<LibraryFile> ParseLibraryCopy(QString* error, bool headerOnly = false,
                                            const TrackProgress& progress = {});
// The name the copy's messages give it: the user's library file it was made from.
QString LibraryCopyShownAs();
// The same for a copy at `copy` whose messages name `shown`: for a read on another thread,
// with the two paths taken on the window's thread.
std::optional<LibraryFile> ParseLibraryCopyAt(const QString& copy, const QString& shown,
                                              QString* error, const TrackProgress& progress = {});

// ---- locating
// The folders tried for a folder "iTunes" holding the library: the configured folder,
// the XDG music folder, a Wine prefix's music folders, "My Music" in the documents.
QStringList CandidateMusicFolders();
// The library check of one music folder: makes the private copy when the folder's
// "iTunes" subfolder holds a library. Clears gITunesLibraryCopy first.
bool IsItunes(const QString& folder);
// Finds the program and the library, makes the copy and stores the results; the copy's
// path or empty.
QString Find_iTunesXML();
bool IsItunesInstalled();
QString GetiTunesVer();
QString GetITunesMusicFolder();

// ---- the key index the sync scan compares against
struct LibraryIndex {
    QSet<QString> fullKeys;     // title, artist and album
    QSet<QString> titleArtist;  // for songs without an album
    QSet<QString> titles;       // for songs without an artist and album
    QSet<QString> locations;    // lower case
    bool any = false;           // at least one track kept
};
// One part of a match key: references decoded, trimmed, lower case, the characters the
// line cleaner drops removed and slashes made "-", so both sides compare alike.
QString KeyPart(const QString& text);

// Reads the library copy into gITunesTracks (kept tracks: a name and a location) and
// returns their index. Nothing with `error` set when the library is unreadable; with no
// library copy at all, an empty index and no error.
std::optional<LibraryIndex> ReadiTunesXML(QString* error, const TrackProgress& progress = {});

// ReadiTunesXML in its halves, for a read on another thread. On the window's thread: the
// library copy to read (finding the library first when none is known), nothing when there
// is none; and, once read, the tracks kept into gITunesTracks, giving the index.
std::optional<QString> LocateLibraryCopy();
struct IndexedLibrary {
    LibraryIndex index;
    std::vector<clsiTunesDbSong> tracks;  // kept: a name and a location
};
LibraryIndex KeepLibraryTracks(IndexedLibrary&& read);
// On any thread: the copy at `copy` read and indexed, its messages naming `shown`.
std::optional<IndexedLibrary> IndexLibraryCopyAt(const QString& copy, const QString& shown,
                                                 QString* error,
                                                 const TrackProgress& progress = {});

}  // namespace modFindiTunesXML
