#pragma once
// The two files the main program hands the streaming server on the iPod root: music.txt,
// the songs to play, and config.xml, the station's settings. Their layouts and the rules
// for the values in them live here, apart from any window.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "platform/net/net.h"

namespace streaming {

// The station's settings as config.xml carries them.
struct StationSettings {
    QString name;  // <server> and <icy-name>
    QString port;
    QString genre;
    QString url;
    QString bitrate;  // kbit/s
};

// config.xml: twelve lines, each ended with CR LF. Values are escaped as markup, and line
// breaks in them become blanks, so no value can end its element or the file's line early.
QByteArray configXml(const StationSettings& s);
// The maker's web address, as the fixed notice line and the fall-backs use it.
QString makerWebAddress();

// The settings the list save writes when config.xml is missing: the ini's values (nothing
// for a missing or empty key) with the save's fall-backs.
StationSettings settingsForListSave(const std::optional<QString>& name,
                                    const std::optional<QString>& url,
                                    const std::optional<QString>& genre,
                                    const std::optional<QString>& bitrate,
                                    const std::optional<QString>& port);

// The first line of music.txt: the program folder's rec.mp3, doubled backslashes made single.
QString recMp3Line(const QString& programFolder);

// music.txt: the rec.mp3 line, then each path trimmed, one a line, CR LF after each. A path
// that holds a line break cannot be one line of the file; it is left out and named in
// `skipped`.
QByteArray musicTxt(const QString& recLine, const QStringList& paths,
                    QStringList* skipped = nullptr);
// The lines of music.txt as the list load reads them (CR LF or LF), decoded as UTF-8 where
// valid, else as Windows-1252.
QStringList musicTxtLines(const QByteArray& bytes);

// Whether the list load takes a line of music.txt: an existing file whose path holds
// ".mp3", a title from its tags, and no "rec.mp3" anywhere in the path.
bool takesStreamLine(const QString& line, bool fileExists, const QString& title);

// Whether a file lies inside a folder once every link on both sides is resolved; false when
// either is missing. music.txt may come from anyone, and the list shows only the iPod's songs.
bool liesInside(const QString& nativeFile, const QString& nativeFolder);
// The same for many files in one folder: the folder is resolved once, and so is each folder
// the files lie in; a file is then looked at once, and resolved whole only when it is itself
// a link. A file held exists.
class FolderBounds {
public:
    explicit FolderBounds(const QString& nativeFolder);
    bool holds(const QString& nativeFile) const;

private:
    QString folder_;  // resolved, with a trailing slash; empty when missing
    mutable QHash<QString, QString> parents_;  // a file's folder as named -> resolved
};

// The form of a title the add's duplicate test compares: two titles share it exactly when
// they are equal letter case aside, as Qt compares them (each character folded on its own),
// blanks around left out. The add keeps these in a hashed set, so that a selection of every
// song is checked in one pass.
QString titleKey(const QString& title);

// The song grid's file name refused for streaming (".mp4", ".ogg", ".m4", ".mov", ".wav",
// ".mpeg" anywhere, letter case aside).
bool refusedForStreaming(const QString& ipodPath);

// The listen addresses the panel shows: "http://<address>:<port>" and CR LF per adapter, from
// the first address of each, passing over 0.0.0.0, empty addresses, VMware adapters and
// addresses already listed (whole addresses compared). Empty when none is left.
QString listenAddressText(const std::vector<platform::net::Adapter>& adapters, const QString& port);

// The port the Start button accepts: a whole number from 1 to 65535 (blanks around allowed).
std::optional<int> validTcpPort(const QString& text);

// What the settings dialog says of a port text: empty when it is a valid TCP port,
// else the message to show.
QString portProblem(const QString& text);

// The number the settings dialog takes from its bit-rate text ("192" for a blank text; the
// last of 320, 192, 160, 128, 96, 64 tested in that order that occurs in it; else empty).
QString bitrateNumber(const QString& text);

// The 126 names of the genre table, in number order.
const QStringList& genreNames();

// The six bit-rate entries of the settings dialog, best first.
const QStringList& bitrateEntries();

}  // namespace streaming
