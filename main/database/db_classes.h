#pragma once
// The in-memory iPod database: one record per song, the user's playlists and the six
// built-in smart playlists. Songs are named by their position, their 1-based place in
// the work file's order, everywhere in the program.
#include <QByteArray>
#include <QString>
#include <QStringView>
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

// A song's line of the work file, kept as the file's UTF-8: as UTF-16 text every line would
// take twice the room, and a large iPod holds tens of thousands of them. It is read and
// assigned as the QString text it stands for.
class SongLine {
public:
    SongLine() = default;
    SongLine(const QString& text) : utf8_(exact(text)) {}  // NOLINT: reads as the text
    SongLine& operator=(const QString& text) {
        utf8_ = exact(text);
        return *this;
    }
    operator QString() const { return text(); }  // NOLINT: reads as the text
    QString text() const { return QString::fromUtf8(utf8_); }
    std::string toStdString() const { return utf8_.toStdString(); }
    bool isEmpty() const { return utf8_.isEmpty(); }
    bool contains(const QString& part) const { return text().contains(part); }

    const QByteArray& utf8() const { return utf8_; }
    QByteArray& utf8() { return utf8_; }
    void setUtf8(QByteArray bytes) { utf8_ = std::move(bytes); }

    friend bool operator==(const SongLine& a, const SongLine& b) { return a.utf8_ == b.utf8_; }
    friend bool operator==(const SongLine& a, const QString& b) { return a.text() == b; }

private:
    // UTF-8 is made from text in room for three bytes a character; every song would keep it.
    static QByteArray exact(const QString& text) {
        QByteArray bytes = text.toUtf8();
        bytes.squeeze();
        return bytes;
    }
    QByteArray utf8_;
};

// A value of a song's kept line, entities decoded, as the reader reads it: the first
// " name=" of the decoded line and the text between the next two quotes; empty when absent.
QString songLineValue(const SongLine& line, const char* name);
// The same with the first " name=" of the line's bytes known (findAttributeBytes): `raw`.
QString songLineValueAt(const SongLine& line, const char* name, qsizetype raw);
// The same value as the line writes it, entities kept.
QString songLineText(const SongLine& line, const char* name);

// A whole number a song's line holds: empty where the line holds none, or holds a text
// that is no number. Such a text stays in the song's kept line and is written back as it
// stands; only a value the user sets replaces it.
using SongNumber = std::optional<qint64>;
// A whole number as a line holds it; empty for a text that is none (blanks around it
// allowed).
SongNumber songNumberOf(QStringView text);
// The number as the views show it: its decimal digits, nothing for none.
QString songNumberText(const SongNumber& number);
// A rating in stars as the views show it: whole stars as plain digits, part stars with
// the user's decimal separator.
QString starsText(double stars);
// A length in milliseconds as the views show it, "h:mm:ss".
QString lengthText(qint64 ms);
// The number `name` of a song's kept line, entities decoded.
SongNumber songLineNumber(const SongLine& line, const char* name);

class clsDbSong {
public:
    double Index = 0;
    qint32 SongCount = 0;
    bool isPodCast = false;
    bool FlagDelete = false;
    QString album;
    QString artist;
    QString comment;
    QString fdesc;
    QString genre;
    QString title;
    QString FileName;  // path below the iPod root with backslashes
    // The song's id as its line and the playlists name it. It stays the line's text: the
    // playlists refer to a song by that text, and "007" is not the "7" a number would write.
    QString ID;

    // Stars, 0 to 5, part stars possible. A line's rating of 20 or more is the file's
    // scale of 0 to 100 and becomes stars as read; a smaller one is taken as stars already.
    double rating = 0;
    qint32 year = 0;      // 0 where the line holds none or no number
    qint64 lengthMs = 0;  // the line's time
    SongNumber bitrate;   // kbit/s
    SongNumber sizeBytes;
    SongNumber trackNumber;
    SongNumber trackCount;
    SongNumber discNumber;
    SongNumber discCount;
    SongNumber mediaType;
    SongNumber artworkCount;

    // The song's whole work-file line, still escaped. A start makes the lines after its
    // window: the database hands its songs to a reader of lines only once they stand
    // (SongDatabase::settleLines).
    const SongLine& fileLine() const { return fileLine_; }
    SongLine& fileLine() { return fileLine_; }

    // The values no view shows are read from the kept line when asked: held in the song,
    // they made every song of a large iPod two dozen values larger.
    // The song's path on the iPod with ":" as separator, as the line writes it.
    QString path() const { return songLineText(fileLine(), "path"); }
    SongNumber bookmark() const { return songLineNumber(fileLine(), "bookmark"); }
    SongNumber artworksize() const { return songLineNumber(fileLine(), "artworksize"); }
    SongNumber addtime() const { return songLineNumber(fileLine(), "addtime"); }
    SongNumber playcount() const { return songLineNumber(fileLine(), "playcount"); }
    SongNumber soundcheck() const { return songLineNumber(fileLine(), "soundcheck"); }
    SongNumber srate() const { return songLineNumber(fileLine(), "srate"); }
    SongNumber volume() const { return songLineNumber(fileLine(), "volume"); }
    SongNumber bpm() const { return songLineNumber(fileLine(), "bpm"); }
    SongNumber changetime() const { return songLineNumber(fileLine(), "changetime"); }
    SongNumber compilation() const { return songLineNumber(fileLine(), "compilation"); }
    SongNumber lyrics_flag() const { return songLineNumber(fileLine(), "lyrics_flag"); }
    SongNumber lastskip() const { return songLineNumber(fileLine(), "lastskip"); }
    SongNumber lastplay() const { return songLineNumber(fileLine(), "lastplay"); }
    SongNumber played_flag() const { return songLineNumber(fileLine(), "played_flag"); }
    SongNumber releasedate() const { return songLineNumber(fileLine(), "releasedate"); }
    SongNumber seasonnum() const { return songLineNumber(fileLine(), "seasonnum"); }
    SongNumber skipcount() const { return songLineNumber(fileLine(), "skipcount"); }
    SongNumber starttime() const { return songLineNumber(fileLine(), "starttime"); }
    SongNumber stoptime() const { return songLineNumber(fileLine(), "stoptime"); }
    SongNumber movie_flag() const { return songLineNumber(fileLine(), "movie_flag"); }

private:
    SongLine fileLine_;
};

// A set of song positions: a bit for each position a database can hold, a hash set for
// any other number a membership text may carry. Filling "All songs" and large playlists
// at every read then costs no allocation per song.
class PositionSet {
public:
    bool contains(qint32 id) const {
        return inRange(id)
                   ? (static_cast<size_t>(id) < bits_.size() && bits_[static_cast<size_t>(id)])
                   : others_.count(id) != 0;
    }
    // True when it was not held before.
    bool insert(qint32 id) {
        if (!inRange(id)) return others_.insert(id).second;
        const auto i = static_cast<size_t>(id);
        if (i >= bits_.size()) bits_.resize(std::max(i + 1, bits_.size() * 2));
        if (bits_[i]) return false;
        bits_[i] = true;
        return true;
    }
    // True when it was held.
    bool erase(qint32 id) {
        if (!inRange(id)) return others_.erase(id) != 0;
        const auto i = static_cast<size_t>(id);
        if (i >= bits_.size() || !bits_[i]) return false;
        bits_[i] = false;
        return true;
    }
    void clear() {
        bits_.clear();
        others_.clear();
    }

private:
    static bool inRange(qint32 id) { return id >= 0 && id < (1 << 22); }
    std::vector<bool> bits_;
    std::unordered_set<qint32> others_;
};

// One ordinary playlist. Membership is also kept as a text in which every held position
// stands framed as "#p#", which callers read for their own tests; the class answers its
// own membership tests from a set, so adding songs stays linear.
class clsDbPlayList {
public:
    QString PlayListHash() const { return hash_; }
    // Replaces the membership text as given; the held positions follow the text.
    void setPlayListHash(const QString& hash);
    qint32 PlayListCount() const { return reportedCount_; }
    void setPlayListCount(qint32 count) { reportedCount_ = count; }
    bool isPlayListPodCast() const { return podcast_; }
    void setIsPlayListPodCast(bool podcast) { podcast_ = podcast; }
    QString PlayListName() const { return name_; }
    void setPlayListName(const QString& name) { name_ = name; }
    bool FlagDelete() const { return deleted_; }
    void setFlagDelete(bool deleted) { deleted_ = deleted; }
    QString PlayListPLID() const { return plid_; }
    void setPlayListPLID(const QString& plid) { plid_ = plid; }

    // The entry at 1-based position i, or "-1".
    QString ID(qint32 i) const;
    void AddID(qint32 id);
    // AddID for each in turn, the text grown once: a read adds every song of a large list.
    void AddIDs(const std::vector<qint32>& ids);
    void RemoveID(qint32 id);
    // RemoveID for many songs at once, in one pass over the list and its text.
    void RemoveIDs(const std::unordered_set<qint32>& ids);
    double ReadSongID(double position) const;
    bool HasSongs() const { return !ids_.empty(); }
    double NumSongs() const { return static_cast<double>(ids_.size()); }

    bool holds(qint32 id) const { return members_.contains(id); }
    const std::vector<qint32>& entries() const { return ids_; }

private:
    QString name_;
    QString plid_;
    bool podcast_ = false;
    bool deleted_ = false;
    std::vector<qint32> ids_;
    qint32 reportedCount_ = 0;
    QString hash_;
    PositionSet members_;
};

// One built-in smart playlist, computed from the songs at every read.
class clsDbSmartPlaylist {
public:
    qint32 PlayListCount() const { return static_cast<qint32>(ids_.size()); }
    // Changes nothing the class reports: the length follows the entries.
    void setPlayListCount(qint32) {}
    bool isPlayListPodCast() const { return podcast_; }
    void setIsPlayListPodCast(bool podcast) { podcast_ = podcast; }
    bool PlayListFlagDelete() const { return deleted_; }
    void setPlayListFlagDelete(bool deleted) { deleted_ = deleted; }
    QString PlayListName() const { return name_; }
    void setPlayListName(const QString& name) { name_ = name; }
    QString ID(qint32 i) const;
    bool HasSongs() const { return !ids_.empty(); }
    double NumSongs() const { return static_cast<double>(ids_.size()); }
    QString PlayListPLID() const { return plid_; }
    void setPlayLisPLID(const QString& plid) { plid_ = plid; }
    // Appends without a membership test: a position may be held twice.
    void AddID(qint32 id) { ids_.push_back(id); }
    void RemoveID(qint32 id);
    // RemoveID for many songs at once, in one pass over the list.
    void RemoveIDs(const std::unordered_set<qint32>& ids);
    double ReadSongID(double position) const;

    const std::vector<qint32>& entries() const { return ids_; }

private:
    QString name_;
    QString plid_;
    bool podcast_ = false;
    bool deleted_ = false;
    std::vector<qint32> ids_;
};

namespace modDB {

// A length in milliseconds as the song grid shows it.
QString FormatMsAsTime(double ms);
// Appends a line to the debug dump file.
void AppendDebugDump(const QString& dumpText);
// A path with ":" as separator, as the work file writes it, with backslashes instead.
QString ColonPathToBackslash(const QString& path);

}  // namespace modDB
