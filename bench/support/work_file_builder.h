#pragma once
// The generated iPod the database benchmarks share: a work file of N songs with every
// attribute the converter writes and playlists spread over the songs, and each song's
// file (empty) on a folder mapped as the iPod, as the reader checks them.
#include <QByteArray>
#include <QString>
#include <cstdio>
#include <filesystem>
#include <string>

namespace bench {

// Song i lies at ":iPod_Control:Music:F<i mod 100>:S<i>.mp3"; playlist p holds the songs
// 1 + p, 1 + p + step, ... Ratings are in the file's scale (0 to 100), titles hold an
// entity and a numeric reference as real files do.
inline QByteArray makeWorkFile(int songs, int playlists, int step) {
    QByteArray out;
    out.reserve(static_cast<qsizetype>(songs) * 720);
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
        for (int i = 1 + p; i <= songs; i += step)
            out += QStringLiteral("  <add id=\"%1\" />\n").arg(i).toUtf8();
        out += "</playlist>\n\n";
    }
    out += "</gnuPod>\n";
    return out;
}

// Every song's file, empty, below `ipod` (the folder mapped as the iPod's drive).
inline void makeSongFiles(const std::string& ipod, int songs) {
    for (int f = 0; f < 100; ++f) {
        char rel[64];
        std::snprintf(rel, sizeof rel, "/iPod_Control/Music/F%02d", f);
        std::filesystem::create_directories(ipod + rel);
    }
    for (int i = 1; i <= songs; ++i) {
        char rel[96];
        std::snprintf(rel, sizeof rel, "/iPod_Control/Music/F%02d/S%d.mp3", i % 100, i);
        if (std::FILE* touch = std::fopen((ipod + rel).c_str(), "a")) std::fclose(touch);
    }
}

}  // namespace bench
