/*
 * Takes each song through a chain of steps: a native path, its tags, a cache file name made from
 * artist and album, a picture, and a JPEG written under that name. A step that fails ends that
 * song with a reason, and the loop goes on to the next one. The command line entry parses the
 * arguments, hands the songs over in one call and sorts the outcomes into output and error text.
 * Nothing is kept between songs but the files in the cache folder.
 */
#include "outside/getcover/getcover_tool.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <filesystem>

#include "common/cover_names.h"
#include "platform/fs/fs.h"
#include "platform/jpeg/jpeg.h"
#include "platform/media/cd.h"
#include "platform/media/codec.h"

namespace getcover {

namespace {

// A colon as second character marks a Windows path, as in "C:\a.mp3", which is mapped to a native
// one. An empty result means it could not be mapped, and fileCovers reports that song as
// unreadable.
std::string nativeSong(const QString& song) {
    const std::string s = song.toStdString();
    if (song.size() >= 2 && song[1] == QLatin1Char(':')) {
        if (auto n = platform::fs::toNative(s)) return n->string();
        return {};
    }
    return s;
}

// Art inside the song wins. Art that is there but does not decode falls through to the search
// beside the song, and a null image tells the caller that neither gave a picture.
QImage loadPicture(const std::string& song, const std::string& artist, const std::string& album) {
    QImage picture;
    std::string ext;
    const std::string art = platform::media::embeddedPicture(song, &ext);
    if (!art.empty() && picture.loadFromData(reinterpret_cast<const uchar*>(art.data()),
                                             static_cast<int>(art.size())))
        return picture;
    const std::string beside = std::filesystem::path(song).parent_path().string();
    const std::string found = platform::media::findCover(beside, artist, album);
    if (!found.empty()) picture.load(QString::fromStdString(found));
    return picture;
}

bool writeJpeg(const QImage& picture, const QString& path) {
    // Rows bottom-up in blue, green, red order, as the JPEG writer takes a bitmap.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    // Each row is padded to a multiple of four bytes: a width of 5 gives 15 bytes, rounded up to
    // 16, while a width of 4 stays at 12.
    const int stride = (rgb.width() * 3 + 3) & ~3;
    std::vector<std::uint8_t> bits(static_cast<size_t>(stride) * static_cast<size_t>(rgb.height()));
    for (int y = 0; y < rgb.height(); ++y) {
        // Row 0 of the buffer takes the picture's last row. Scan lines are asked for one by one
        // because QImage pads its rows too.
        const uchar* src = rgb.constScanLine(rgb.height() - 1 - y);
        std::uint8_t* dst = bits.data() + static_cast<size_t>(y) * static_cast<size_t>(stride);
        for (int x = 0; x < rgb.width(); ++x) {
            dst[x * 3] = src[x * 3 + 2];
            dst[x * 3 + 1] = src[x * 3 + 1];
            dst[x * 3 + 2] = src[x * 3];
        }
    }
    platform::jpeg::BottomUpBgrView view{rgb.width(), rgb.height(), bits.data(), stride};
    return platform::jpeg::save(view, path.toStdString(), 90) ==
           platform::jpeg::SaveResult::Written;
}

}  // namespace

// Gives one outcome per song, in the order given and with repeats kept; either its cover or its
// reason is filled.
std::vector<Outcome> fileCovers(const QStringList& songs, const QString& cacheFolder) {
    std::vector<Outcome> outcomes;
    for (const QString& song : songs) {
        Outcome o{song, {}, {}};
        const std::string native = nativeSong(song);
        platform::media::Decoder dec;
        // The empty path is tested first, so the decoder is never asked to open one.
        if (native.empty() || dec.open(native) != 0) {
            o.reason = QStringLiteral("not a readable song");
            outcomes.push_back(o);
            continue;
        }
        const auto tags = dec.tags();
        auto tag = [&](const char* key) {
            auto it = tags.find(key);
            return it == tags.end() ? std::string() : it->second;
        };
        const QString artist = QString::fromStdString(tag("artist"));
        const QString album = QString::fromStdString(tag("album"));
        // Trimming serves this test only: tags of mere blanks count as missing, but the file name
        // and the search get the tags untrimmed.
        if (artist.trimmed().isEmpty() || album.trimmed().isEmpty()) {
            o.reason = QStringLiteral("no artist or album");
            outcomes.push_back(o);
            continue;
        }
        const auto name = player::coverCacheFileName(artist, album);
        if (!name) {
            o.reason = QStringLiteral("artist or album cannot name a file");
            outcomes.push_back(o);
            continue;
        }
        const QImage picture = loadPicture(native, artist.toStdString(), album.toStdString());
        if (picture.isNull()) {
            o.reason = QStringLiteral("no cover found");
            outcomes.push_back(o);
            continue;
        }
        // Made only once there is a picture to file, so a run that finds none leaves no new folder
        // behind.
        QDir().mkpath(cacheFolder);
        const QString path = QDir(cacheFolder).filePath(*name);
        if (writeJpeg(picture, path))
            o.cover = path;
        else
            o.reason = QStringLiteral("cannot write ") + path;
        outcomes.push_back(o);
    }
    return outcomes;
}

int run(const QStringList& args, QString& out, QString& err) {
    QStringList songs;
    QString cache;
    for (qsizetype i = 0; i < args.size(); ++i) {
        // Both forms the suite's command lines take: "--cache FOLDER" and "--cache=FOLDER".
        if (args[i].startsWith(QLatin1String("--cache="))) {
            // Skips the 8 characters of "--cache=", so "--cache=/tmp/c" leaves "/tmp/c". A later
            // --cache replaces an earlier one.
            cache = args[i].mid(8);
            if (cache.isEmpty()) {
                err = QStringLiteral("getcover: --cache needs a folder\n");
                return 2;
            }
        } else if (args[i] == QLatin1String("--cache")) {
            if (i + 1 >= args.size()) {
                err = QStringLiteral("getcover: --cache needs a folder\n");
                return 2;
            }
            // Steps over the folder as well, or the loop would take it for a song.
            cache = args[++i];
        } else {
            songs << args[i];
        }
    }
    if (songs.isEmpty()) {
        err = QStringLiteral("usage: getcover [--cache FOLDER] SONG...\n");
        return 2;
    }
    if (cache.isEmpty())
        cache = player::coverCacheFolder(
            QString::fromStdString(platform::fs::tempFolderNative().string()));
    // One song without a cover is enough for 1, and the songs after it are still reported.
    int code = 0;
    for (const Outcome& o : fileCovers(songs, cache)) {
        if (o.cover.isEmpty()) {
            err += o.song + QStringLiteral(": ") + o.reason + QLatin1Char('\n');
            code = 1;
        } else {
            out += o.song + QStringLiteral(" -> ") + o.cover + QLatin1Char('\n');
        }
    }
    return code;
}

}  // namespace getcover
