#include "main/database/db_classes.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "main/database/db_line_text.h"

namespace {

QString frame(qint32 id) {
    return QLatin1Char('#') + QString::number(id) + QLatin1Char('#');
}

// The entry at a position given as a number: rounded half to even, 0 outside the list.
double entryAt(const std::vector<qint32>& ids, double position) {
    double p = std::nearbyint(position);  // the default rounding mode rounds halves to even
    if (p < 1 || p > static_cast<double>(ids.size())) return 0;
    return ids[static_cast<size_t>(p) - 1];
}

QString idAt(const std::vector<qint32>& ids, qint32 i) {
    if (i < 1 || static_cast<size_t>(i) > ids.size()) return QStringLiteral("-1");
    return QString::number(ids[static_cast<size_t>(i) - 1]);
}

}  // namespace

SongNumber songNumberOf(QStringView text) {
    text = text.trimmed();
    if (auto whole = modDB::detail::plainDigits(text)) return *whole;
    bool ok = false;
    if (const qint64 v = text.toLongLong(&ok); ok) return v;
    // A number written with a fraction counts as the whole number nearest to it.
    const double d = text.toDouble(&ok);
    if (!ok || !std::isfinite(d) || std::fabs(d) > 9.0e18) return std::nullopt;
    return std::llround(d);
}

QString songNumberText(const SongNumber& number) {
    return number ? QString::number(*number) : QString();
}

QString starsText(double stars) {
    // The system locale is the one the program started with; asking it again for every row
    // of a sort would take its lock each time.
    static const modDB::detail::Numbers numbers;
    return numbers.stars(stars);
}

QString lengthText(qint64 ms) {
    return modDB::FormatMsAsTime(static_cast<double>(ms));
}

SongNumber songLineNumber(const SongLine& line, const char* name) {
    return songNumberOf(songLineValue(line, name));
}

void clsDbPlayList::setPlayListHash(const QString& hash) {
    hash_ = hash;
    members_.clear();
    // Every "#p#" frame in the text counts as held.
    const QChar* s = hash.constData();
    qsizetype n = hash.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (s[i] != QLatin1Char('#')) continue;
        qsizetype j = i + 1;
        bool neg = j < n && s[j] == QLatin1Char('-');
        if (neg) ++j;
        qsizetype digits = j;
        while (j < n && s[j].isDigit()) ++j;
        if (j > digits && j < n && s[j] == QLatin1Char('#')) {
            qint32 v = QStringView(hash).mid(digits, j - digits).toInt();
            members_.insert(neg ? -v : v);
        }
    }
}

QString clsDbPlayList::ID(qint32 i) const {
    return idAt(ids_, i);
}

namespace {

// A member's frame in the membership text, "####5####", into `text`; gives its length.
// Room for every qint32, the smallest's sign too.
qsizetype frameOf(qint32 id, char (&text)[24]) {
    std::memcpy(text, "####", 4);
    char* end = std::to_chars(text + 4, text + 20, id).ptr;
    std::memcpy(end, "####", 4);
    return end + 4 - text;
}

}  // namespace

void clsDbPlayList::AddID(qint32 id) {
    if (!members_.insert(id)) return;
    ids_.push_back(id);
    char text[24];
    hash_.append(QLatin1StringView(text, frameOf(id, text)));
    reportedCount_ = static_cast<qint32>(ids_.size());
}

void clsDbPlayList::AddIDs(const std::vector<qint32>& ids) {
    const size_t first = ids_.size();
    ids_.reserve(first + ids.size());
    char text[24];
    qsizetype length = 0;
    for (const qint32 id : ids) {
        if (!members_.insert(id)) continue;
        ids_.push_back(id);
        length += frameOf(id, text);
    }
    qsizetype at = hash_.size();
    hash_.resize(at + length);
    QChar* out = hash_.data();
    for (size_t i = first; i < ids_.size(); ++i) {
        const qsizetype n = frameOf(ids_[i], text);
        for (qsizetype c = 0; c < n; ++c) out[at++] = QLatin1Char(text[c]);
    }
    reportedCount_ = static_cast<qint32>(ids_.size());
}

void clsDbPlayList::RemoveID(qint32 id) {
    if (ids_.empty()) return;
    // The dump is a diagnostic; failing to write it never keeps a song in a playlist.
    if (name_ == QLatin1String("WAV")) modDB::AppendDebugDump(QStringLiteral("Old Hash: ") + hash_);
    QString f = frame(id);
    if (!members_.contains(id) && !hash_.contains(f)) {
        modDB::AppendDebugDump(QStringLiteral("Not in hash table for ") + name_);
        return;
    }
    hash_.remove(f);
    const QString eight(8, QLatin1Char('#')), four(4, QLatin1Char('#'));
    for (int round = 0; round < 5; ++round) hash_.replace(eight, four);
    members_.erase(id);
    for (auto it = ids_.begin(); it != ids_.end(); ++it) {
        if (*it == id) {
            ids_.erase(it);
            break;
        }
    }
    reportedCount_ = static_cast<qint32>(ids_.size());
}

void clsDbPlayList::RemoveIDs(const std::unordered_set<qint32>& ids) {
    if (ids_.empty() || ids.empty()) return;
    std::unordered_set<qint32> gone;
    for (qint32 id : ids)
        if (members_.erase(id)) gone.insert(id);
    if (gone.empty()) return;
    // Only the first entry of each song goes, as with RemoveID.
    std::unordered_set<qint32> taken;
    std::vector<qint32> kept;
    kept.reserve(ids_.size());
    for (qint32 id : ids_)
        if (!gone.count(id) || !taken.insert(id).second) kept.push_back(id);
    ids_.swap(kept);
    // The membership text loses each song's frame; the frames of the others stay as they were.
    QString text;
    text.reserve(hash_.size());
    const qsizetype n = hash_.size();
    for (qsizetype i = 0; i < n;) {
        if (hash_[i] == QLatin1Char('#')) {
            qsizetype j = i + 1;
            while (j < n && hash_[j].isDigit()) ++j;
            if (j > i + 1 && j < n && hash_[j] == QLatin1Char('#') &&
                gone.count(QStringView(hash_).mid(i + 1, j - i - 1).toInt())) {
                i = j + 1;
                continue;
            }
        }
        text.append(hash_[i]);
        ++i;
    }
    const QString eight(8, QLatin1Char('#')), four(4, QLatin1Char('#'));
    for (int round = 0; round < 5 && text.contains(eight); ++round) text.replace(eight, four);
    hash_ = text;
    reportedCount_ = static_cast<qint32>(ids_.size());
}

double clsDbPlayList::ReadSongID(double position) const {
    return entryAt(ids_, position);
}

QString clsDbSmartPlaylist::ID(qint32 i) const {
    return idAt(ids_, i);
}

void clsDbSmartPlaylist::RemoveID(qint32 id) {
    std::erase(ids_, id);
}

void clsDbSmartPlaylist::RemoveIDs(const std::unordered_set<qint32>& ids) {
    if (ids.empty()) return;
    std::erase_if(ids_, [&](qint32 id) { return ids.count(id) != 0; });
}

double clsDbSmartPlaylist::ReadSongID(double position) const {
    return entryAt(ids_, position);
}
