// The lost-file scan's walk and look-ups over a generated iPod: N files spread over the
// hundred music folders and N song paths, one in a hundred naming a file that is gone. The data
// lives in a folder of the build tree (or the one given) and is made once per size.
//   lost_files_bench [folder]
#include <QSet>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "main/database/lost_files.h"
#include "platform/fs/fs.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const fs::path base =
        argc > 1 ? fs::path(argv[1]) : fs::current_path() / "lost-files-bench-data";
    for (int n : {20000, 40000, 80000}) {
        const fs::path ipod = base / std::to_string(n);
        QSet<QString> songs;
        songs.reserve(n);
        const bool make = !fs::exists(ipod / "done");
        for (int i = 0; i < n; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "F%02d/SONG%06d.mp3", i % 100, i);
            if (make) {
                fs::create_directories(ipod / "iPod_Control/Music" / fs::path(name).parent_path());
                std::ofstream(ipod / "iPod_Control/Music" / name);
            }
            // One song in a hundred names a file that is gone, so its file is lost.
            QString path =
                QStringLiteral("e:\\ipod_control\\music\\") +
                QString::fromLatin1(name).replace(QLatin1Char('/'), QLatin1Char('\\')).toLower();
            if (i % 100 == 7) path += QStringLiteral(".gone");
            songs.insert(path);
        }
        std::ofstream(ipod / "done");
        platform::fs::DriveMap::current().map('E', ipod);
        double best = 1e9;
        long lost = 0;
        for (int round = 0; round < 3; ++round) {  // the first round warms the cache
            lost = 0;
            modCleanup::ScanHooks hooks;
            hooks.known = [&](const QString& lower) { return songs.contains(lower); };
            hooks.found = [&](const QString&) { ++lost; };
            const auto t0 = std::chrono::steady_clock::now();
            modCleanup::ScanMusicFolders("E:", hooks);
            const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (round > 0 && s < best) best = s;
        }
        std::printf("%6d files, %6d songs: %ld lost, scan %.3f s (%.2f us a file)\n", n,
                    static_cast<int>(songs.size()), lost, best, best * 1e6 / n);
    }
    return 0;
}
