#pragma once
// The outside cover finder: for each song it finds a cover picture on this machine (the
// art inside the song, a picture beside it, the covers folder) and files it in the cover
// cache under the song's artist and album. No network is used.
#include <QString>
#include <QStringList>

namespace getcover {

struct Outcome {
    QString song;
    QString cover;   // the cache file written, empty when none
    QString reason;  // why nothing was filed
};

// The cache folder is `cacheFolder` (native); the songs are native or Windows paths.
std::vector<Outcome> fileCovers(const QStringList& songs, const QString& cacheFolder);

// Command line: getcover [--cache FOLDER] SONG...; the cache defaults to the temp folder's
// "Mlw_img". Exit 0 when every song got a cover, 1 when some did not, 2 on a usage error.
int run(const QStringList& args, QString& out, QString& err);

}  // namespace getcover
