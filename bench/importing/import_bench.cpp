// Times the import list: reading the tags of F files into rows, then the transfer (one
// add-song batch a row, the writer tool, the re-read), on iPods of 1,000 and N songs;
// beside it gnupod_addsong with the same files and mktunes on the same iPods.
#include <unistd.h>
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/extraction.h"
#include "common/globals.h"
#include "main/database/db_globals.h"
#include "main/database/mod_db.h"
#include "main/importing/import_list.h"
#include "main/importing/import_transfer.h"
#include "outside/ipoddb/work_file.h"
#include "platform/fs/fs.h"
#include "platform/testing/test_support.h"

namespace fs = std::filesystem;
using testing_support::run;

namespace {

double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void must(const testing_support::RunResult& r, const char* what) {
    if (r.exitCode != 0) {
        std::fprintf(stderr, "%s failed: %s\n", what, r.err.c_str());
        std::exit(1);
    }
}

ipoddb::WorkFile generate(std::size_t n) {
    ipoddb::WorkFile wf;
    for (std::size_t i = 1; i <= n; ++i) {
        const std::string k = std::to_string(i);
        wf.songs.push_back(ipoddb::Song{
            {{"album", "Album " + std::to_string(i / 12)},
             {"artist", "Artist " + std::to_string(i / 120)},
             {"filesize", "3000000"},
             {"genre", "Rock"},
             {"id", k},
             {"path", ":iPod_Control:Music:F" + std::to_string(10 + i % 40) + ":s" + k + ".mp3"},
             {"time", "120000"},
             {"title", "Song number " + k}}});
    }
    return wf;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A run takes a long while: each figure shows as soon as it is known.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::size_t files = 500, songs = 20000;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--files") files = std::stoul(argv[++i]);
        if (a == "--songs") songs = std::stoul(argv[++i]);
    }
    bool peer = true;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--no-peer") peer = false;
    const char* binEnv = std::getenv("MLW_BIN_DIR");
    const fs::path bin = binEnv ? binEnv : MLW_BINARY_DIR "/bin";
    testing_support::TempDir dir;
    const fs::path music = dir / "music";
    fs::create_directories(music);
    std::printf("making %zu files with ffmpeg...\n", files);
    for (std::size_t i = 0; i < files; ++i)
        must(run({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                  "sine=duration=1:frequency=" + std::to_string(200 + i), "-c:a", "libmp3lame",
                  "-metadata", "title=Tone " + std::to_string(i) + " & \"x\"",
                  (music / ("t" + std::to_string(i) + ".mp3")).string()}),
             "ffmpeg");
    ::setenv("MLW_PROGRAM_FOLDER", bin.c_str(), 1);
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    fs::create_directories(dir / "tmp");
    ModMainCode::gStartingUp = true;
    ModMainCode::gDbEditEnabled = true;
    ModMainCode::gIPodName = "Bench";
    ModMainCode::gIPodModel = "video";
    modDB::services().showProgressWindow = false;
    modDB::services().shellAndWait = [](const QString& b, int t) {
        ModMainCode::ShellandWaitA(b, t);
    };

    double perSong[2] = {0, 0};
    int which = 0;
    for (const std::size_t n : {std::size_t(1000), songs}) {
        for (const char* side : {"ours", "gnupod"}) {
            if (!peer && std::string(side) == "gnupod") continue;
            const fs::path ipod = dir / (std::string(side) + std::to_string(n));
            for (const char* sub :
                 {"iPod_Control/iTunes", "iPod_Control/Music/F00", "iPod_Control/.gnupod"})
                fs::create_directories(ipod / sub);
            ::setenv("MELLOWIN_DRIVES", ("E:=" + ipod.string()).c_str(), 1);
            platform::fs::DriveMap::reload();
            const fs::path work = platform::fs::tempFolderNative() / "E.TMPtunesDB.xml";
            testing_support::writeFile(work, ipoddb::formatWorkFile(generate(n)));
            must(run({(bin / "toipod").string(), "-m=E:", "-n=Bench"}), "toipod");
            if (std::string(side) == "ours") {
                ModMainCode::gIPodRoot = "E:";
                ModMainCode::ExtractDatabase("E:");
                modDB::ParseDB(modDB::WorkFilePath());
                const auto t0 = std::chrono::steady_clock::now();
                std::vector<importing::ImportListRow> rows;
                QString err;
                for (const QString& f : importing::CollectAudioFiles(
                         QString::fromStdString(platform::fs::toWindows(music)), true)) {
                    importing::ImportListRow r;
                    if (importing::ReadImportRow(f, r, err)) rows.push_back(r);
                }
                const double add = since(t0);
                // Where the time goes: the add-song batches, then the write-back and re-read.
                importing::TransferHooks hooks;
                double batches = 0;
                auto tEnd = std::chrono::steady_clock::now();
                hooks.runBatch = [&](const QString& b) {
                    const auto tb = std::chrono::steady_clock::now();
                    importing::RunBatchAndWait(b);
                    if (b.endsWith("mlwimport.bat")) batches += since(tb);
                };
                hooks.log = [&](const QString& line) {
                    if (line.endsWith("Updating iPod...")) tEnd = std::chrono::steady_clock::now();
                };
                const auto t1 = std::chrono::steady_clock::now();
                importing::TransferToIPod(rows, {}, hooks);
                const double transfer = since(t1);
                const double end = since(tEnd);
                perSong[which] = transfer / double(files);
                std::printf(
                    "iPod of %6zu songs: list %zu files %.2f s, transfer %.2f s (%.4f s a song), "
                    "%d songs after\n"
                    "    add-song batches %.2f s (%.4f s each), write-back and re-read %.2f s\n",
                    n, rows.size(), add, transfer, perSong[which], int(modDB::gSongCount), batches,
                    batches / double(files), end);
            } else {
                fs::copy_file(work, ipod / "iPod_Control/.gnupod/GNUtunesDB.xml");
                const auto t0 = std::chrono::steady_clock::now();
                for (std::size_t i = 0; i < files; ++i)
                    must(run({"gnupod_addsong", "-m", ipod.string(),
                              (music / ("t" + std::to_string(i) + ".mp3")).string()}),
                         "gnupod_addsong");
                must(run({"mktunes", "-m", ipod.string()}), "mktunes");
                const double peer = since(t0);
                std::printf(
                    "iPod of %6zu songs: gnupod_addsong (one call a file) + mktunes %.2f s (%.4f s "
                    "a song), "
                    "gnupod / ours = %.1f\n",
                    n, peer, peer / double(files), peer / (perSong[which] * double(files)));
            }
        }
        ++which;
    }
    std::printf("cost a song on %zu / on 1000 songs = %.2f (goal <= 1.2)\n", songs,
                perSong[1] / perSong[0]);
    return 0;
}
