// Reads and writes generated work files of 20,000, 40,000 and 80,000 songs with 50
// playlists, and prints the time of each step, to show that both grow linearly.
//   build/bin/workfile_bench [--window] [songs...]
// With --window the reads and writes show their progress window on the display, so a
// person can watch it repaint while the songs are read and written.
#include <sys/resource.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/globals.h"
#include "main/database/frm_loading.h"
#include "main/database/mod_db.h"
#include "platform/fs/fs.h"
#include "platform/memory/huge_pages.h"

namespace {

// CPU time of this process in ms: on a busy machine the clock says more about the
// neighbours than about the code.
double cpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

QByteArray makeWorkFile(int songs, int playlists) {
    QByteArray out;
    out.reserve(songs * 720);
    out += "<?xml version='1.0' standalone='yes'?>\n<gnuPod>\n <files>\n";
    for (int i = 1; i <= songs; ++i) {
        out +=
            QStringLiteral(
                "  <file addtime=\"3880014998\" album=\"Album %1\" artist=\"Artist %2\" "
                "artworkcnt=\"1\" "
                "artworksize=\"0\" bitrate=\"192\" bookmark=\"0\" bpm=\"0\" cdnum=\"1\" cds=\"1\" "
                "changetime=\"0\" comment=\"\" compilation=\"\" dbid_1=\"%3\" dbid_2=\"0\" "
                "fdesc=\"MPEG audio file\" filesize=\"4000000\" genre=\"Rock\" id=\"%4\" "
                "lastplay=\"0\" "
                "lastskip=\"0\" lyrics_flag=\"0\" mediatype=\"1\" movie_flag=\"0\" "
                "path=\":iPod_Control:Music:F%5:S%4.mp3\" playcount=\"3\" played_flag=\"1\" "
                "rating=\"%6\" releasedate=\"0\" seasonnum=\"0\" skipcount=\"0\" songnum=\"%7\" "
                "songs=\"12\" soundcheck=\"0\" srate=\"44100\" starttime=\"0\" stoptime=\"0\" "
                "time=\"215000\" title=\"Song &amp; title %4 Caf&#xe9;\" volume=\"0\" year=\"%8\" "
                "/>\n")
                .arg(i / 12)
                .arg(i / 100)
                .arg(QStringLiteral("%1000000").arg(i, 10, 16, QLatin1Char('0')))
                .arg(i)
                .arg(i % 100, 2, 10, QLatin1Char('0'))
                .arg((i % 6) * 20)
                .arg(i % 12 + 1)
                .arg(1960 + i % 50)
                .toUtf8();
    }
    out += " </files>\n\n";
    for (int p = 0; p < playlists; ++p) {
        out += QStringLiteral("<playlist name=\"List %1\" plid=\"%2\" >\n")
                   .arg(p)
                   .arg(1000 + p)
                   .toUtf8();
        for (int i = 1 + p; i <= songs; i += 7)
            out += QStringLiteral("  <add id=\"%1\" />\n").arg(i).toUtf8();
        out += "</playlist>\n\n";
    }
    out += "</gnuPod>\n";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    platform::memory::useHugePages(argv);
    const bool window = argc > 1 && std::strcmp(argv[1], "--window") == 0;
    if (!window) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = window ? 2 : 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {20000, 40000, 80000};

    std::string dir =
        std::filesystem::temp_directory_path() / ("mlw-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir + "/ipod/iPod_Control/Music");
    qputenv("MELLOWIN_DRIVES", QByteArray("E:=") + dir.c_str() + "/ipod");
    qputenv("TMPDIR", QByteArray(dir.c_str()));
    platform::fs::DriveMap::reload();
    ModMainCode::gIPodRoot = "E:";
    ModMainCode::gStartingUp = !window;
    ModMainCode::gDbEditEnabled = true;
    auto& s = modDB::services();
    s.showProgressWindow = window;
    if (window) frmLoading::Install();
    s.saveSetting = nullptr;
    s.shellAndWait = nullptr;

    std::printf("%8s %10s %10s %10s %12s %12s %12s\n", "songs", "read ms", "write ms", "total ms",
                "us/song", "read cpu ms", "write cpu ms");
    for (int songs : sizes) {
        // The songs' files exist, as on a real iPod (the reader checks each one).
        for (int i = 1; i <= songs; ++i) {
            char rel[64];
            std::snprintf(rel, sizeof rel, "/ipod/iPod_Control/Music/F%02d", i % 100);
            std::filesystem::create_directories(dir + rel);
            std::FILE* touch =
                std::fopen((dir + rel + "/S" + std::to_string(i) + ".mp3").c_str(), "a");
            if (touch) std::fclose(touch);
        }
        QFile f(QString::fromStdString(platform::fs::tempFolderNative() / "E.TMPtunesDB.xml"));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(makeWorkFile(songs, 50));
        f.close();
        modDB::Reset();
        QElapsedTimer t;
        t.start();
        double c0 = cpuMs();
        modDB::ParseDB(modDB::WorkFilePath());
        qint64 read = t.restart();
        double c1 = cpuMs();
        bool xmlOnly = true;
        modDB::WriteDb(xmlOnly);
        qint64 write = t.elapsed();
        double c2 = cpuMs();
        std::printf("%8d %10lld %10lld %10lld %12.2f %12.0f %12.0f\n", songs,
                    static_cast<long long>(read), static_cast<long long>(write),
                    static_cast<long long>(read + write),
                    1000.0 * static_cast<double>(read + write) / songs, c1 - c0, c2 - c1);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
