#include "main/database/db_classes.h"

#include <cmath>

#include "main/database/mod_db.h"

namespace {

QString frame(qint32 id) { return QLatin1Char('#') + QString::number(id) + QLatin1Char('#'); }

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

QString clsDbPlayList::ID(qint32 i) const { return idAt(ids_, i); }

void clsDbPlayList::AddID(qint32 id) {
    if (members_.count(id)) return;
    ids_.push_back(id);
    members_.insert(id);
    hash_ += QStringLiteral("####") + QString::number(id) + QStringLiteral("####");
    reportedCount_ = static_cast<qint32>(ids_.size());
}

void clsDbPlayList::RemoveID(qint32 id) {
    if (ids_.empty()) return;
    // The dump is a diagnostic; failing to write it never keeps a song in a playlist.
    if (name_ == QLatin1String("WAV")) modDB::AppendDebugDump(QStringLiteral("Old Hash: ") + hash_);
    QString f = frame(id);
    if (!members_.count(id) && !hash_.contains(f)) {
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

double clsDbPlayList::ReadSongID(double position) const { return entryAt(ids_, position); }

QString clsDbSmartPlaylist::ID(qint32 i) const { return idAt(ids_, i); }

void clsDbSmartPlaylist::RemoveID(qint32 id) {
    std::erase(ids_, id);
}

double clsDbSmartPlaylist::ReadSongID(double position) const { return entryAt(ids_, position); }
