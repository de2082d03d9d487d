// Times the import of F files (200 by default) onto a small iPod (37 songs) and onto one of
// N songs (20,000): the transfer through the import window (its log, bars, row marks and
// event pumping, as the user runs it), the same transfer outside the window (plain rows,
// no window), and beside them the peer a user would pick: one gnupod_addsong call for all
// the files, then mktunes, on the same iPods. Each round makes fresh iPods and runs the
// three in turn, so that the machine's load falls on all of them alike. The peer reads the
// tags and its database inside its call, so ours are timed with their reads too: the
// iPod's database read as the main window reads it and the files' tags read as "Add files"
// lists them, then the transfer; the wait from the click on Start import alone is printed
// beside it. Every run prints the songs the iPod's database holds after it.
//   build/bin/import_bench [--files 200] [--songs 20000] [--rounds 3] [--no-peer]
#include <unistd.h>
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/support/db_facts.h"
#include "bench/support/spread.h"
#include "common/extraction.h"
#include "common/extraction_test_support.h"
#include "common/globals.h"
#include "main/database/identity_test_support.h"
#include "main/database/mod_db.h"
#include "main/database/song_database.h"
#include "main/importing/frm_import_panel.h"
#include "main/importing/import_list.h"
#include "main/importing/import_transfer.h"
#include "outside/ipoddb/work_file.h"
#include "platform/fs/fs.h"
#include "platform/testing/test_support.h"
#include "platform/ui/common_controls/list_view.h"
#include "platform/ui/dialogs/dialogs.h"

namespace fs = std::filesystem;
using testing_support::run;

namespace {

// The bench's song database, handed to what it measures as the iPod session hands its own, and
// what it needs of the program, which the bench fills in before it runs.
modDB::Services gProgram;
modDB::SongDatabase gDatabase{modDB::Following(gProgram), testing_support::iPodOnE("Bench")};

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

// A fresh iPod of `n` songs (their files present) at `ipod`, written by our writer tool,
// with the gnuPod copy of its work file beside it for the peer.
void makeIpod(const fs::path& bin, const fs::path& ipod, std::size_t n) {
    for (const char* sub :
         {"iPod_Control/iTunes", "iPod_Control/Music/F00", "iPod_Control/.gnupod"})
        fs::create_directories(ipod / sub);
    for (std::size_t i = 1; i <= n; ++i) {
        const fs::path f = ipod / ("iPod_Control/Music/F" + std::to_string(10 + i % 40)) /
                           ("s" + std::to_string(i) + ".mp3");
        fs::create_directories(f.parent_path());
        testing_support::writeFile(f, "");
    }
    ::setenv("MELLOWIN_DRIVES", ("E:=" + ipod.string()).c_str(), 1);
    platform::fs::DriveMap::reload();
    const fs::path work = platform::fs::tempFolderNative() / "E.TMPtunesDB.xml";
    testing_support::writeFile(work, ipoddb::formatWorkFile(generate(n)));
    fs::copy_file(work, ipod / "iPod_Control/.gnupod/GNUtunesDB.xml",
                  fs::copy_options::overwrite_existing);
    must(run({(bin / "toipod").string(), "-m=E:", "-n=Bench"}), "toipod");
}

// The program's state for the iPod on E:, read as the main window reads it.
void openIpod() {
    ModMainCode::iPodForTests().root = "E:";
    testing_support::extractDatabase("E:");
    modDB::Reset(gDatabase);
    modDB::ParseDB(gDatabase, gDatabase.workFilePath());
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A run takes a long while: each figure shows as soon as it is known.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::size_t files = 200, songs = 20000;
    int rounds = 3;
    bool peer = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--files" && i + 1 < argc) files = std::stoul(argv[++i]);
        if (a == "--songs" && i + 1 < argc) songs = std::stoul(argv[++i]);
        if (a == "--rounds" && i + 1 < argc) rounds = std::stoi(argv[++i]);
        if (a == "--no-peer") peer = false;
    }
    const char* binEnv = std::getenv("MLW_BIN_DIR");
    const fs::path bin = binEnv ? binEnv : MLW_BINARY_DIR "/bin";
    testing_support::TempDir dir;
    const fs::path music = dir / "music";
    fs::create_directories(music);
    std::printf("making %zu files with ffmpeg...\n", files);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < files; ++i) {
        paths.push_back((music / ("t" + std::to_string(i) + ".mp3")).string());
        must(run({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                  "sine=duration=1:frequency=" + std::to_string(200 + i), "-c:a", "libmp3lame",
                  "-metadata", "title=Tone " + std::to_string(i) + " & \"x\"", paths.back()}),
             "ffmpeg");
    }
    ::setenv("MLW_PROGRAM_FOLDER", bin.c_str(), 1);
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    fs::create_directories(dir / "tmp");
    ModMainCode::setStartPhase(ModMainCode::StartPhase::Finishing);
    ModMainCode::iPodForTests().name = "Bench";
    ModMainCode::iPodForTests().model = "video";
    // Every answer the import may ask for is scripted: a prompt fails the run's figure.
    auto owned = std::make_unique<platform::ui::ScriptedDialogs>();
    auto* dialogs = owned.get();
    platform::ui::Dialogs::setInstance(std::move(owned));
    QStringList names;
    for (const std::string& p : paths) names << QString::fromStdString(platform::fs::toWindows(p));

    for (const std::size_t n : {std::size_t(37), songs}) {
        bench::Series outside, window, click, gnupod;
        for (int round = 1; round <= rounds; ++round) {
            const std::string tag = std::to_string(n) + "-" + std::to_string(round);
            // The same transfer outside the window: the rows as the list reads them, no hooks.
            {
                const fs::path ipod = dir / ("plain" + tag);
                makeIpod(bin, ipod, n);
                const bench::Sample s = bench::timed([&] {
                    openIpod();
                    std::vector<importing::ImportListRow> rows;
                    QString err;
                    for (const QString& f : names) {
                        importing::ImportListRow r;
                        if (importing::ReadImportRow(f, r, err)) rows.push_back(r);
                    }
                    importing::TransferRun run(ModMainCode::iPod(), gDatabase, rows, {}, {});
                    bool over = false;
                    QObject::connect(&run, &importing::TransferRun::finished, [&] { over = true; });
                    run.start();
                    while (!over) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                });
                outside.add(s);
                std::printf(
                    "round %d, iPod of %zu songs: outside the window %.2f s wall, %.2f s "
                    "processor; %zu songs on the iPod after\n",
                    round, n, s.wall, s.cpu,
                    bench::dbFacts(ipod / "iPod_Control/iTunes/iTunesDB").songs);
                fs::remove_all(ipod);
            }
            // Through the import window: the list filled as "Add files" fills it, then Start.
            {
                const fs::path ipod = dir / ("window" + tag);
                makeIpod(bin, ipod, n);
                int listed = 0, left = 0;
                bench::Sample fromClick;
                const bench::Sample s = bench::timed([&] {
                    openIpod();
                    frmImportPanel panel(ModMainCode::iPod(), gDatabase);
                    panel.hooks().driveFigures = [] {
                        return std::optional<std::pair<qint64, qint64>>({qint64(1) << 40, 0});
                    };
                    panel.show();
                    panel.AddFilesToList(names);
                    QApplication::processEvents();
                    listed = panel.importList()->ListItems().Count();
                    // From the click to the panel's word that the songs went.
                    fromClick = bench::timed([&] {
                        bool over = false;
                        QObject::connect(&panel, &frmImportPanel::songsTransferred,
                                         [&] { over = true; });
                        panel.cmdTransferToiPod_Click();
                        while (!over)
                            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                    });
                    left = panel.importList()->ListItems().Count();
                });
                window.add(s);
                click.add(fromClick);
                std::printf(
                    "round %d, iPod of %zu songs: through the window %.2f s wall, %.2f s "
                    "processor (from the click %.2f s wall, %.2f s processor) for %d "
                    "listed, %d rows left; %zu songs on the iPod after\n",
                    round, n, s.wall, s.cpu, fromClick.wall, fromClick.cpu, listed, left,
                    bench::dbFacts(ipod / "iPod_Control/iTunes/iTunesDB").songs);
                fs::remove_all(ipod);
            }
            if (peer) {
                const fs::path ipod = dir / ("gnupod" + tag);
                makeIpod(bin, ipod, n);
                std::vector<std::string> cmd = {"gnupod_addsong", "-m", ipod.string()};
                cmd.insert(cmd.end(), paths.begin(), paths.end());
                const bench::Sample s = bench::timed([&] {
                    must(run(cmd), "gnupod_addsong");
                    must(run({"mktunes", "-m", ipod.string()}), "mktunes");
                });
                gnupod.add(s);
                std::printf(
                    "round %d, iPod of %zu songs: gnupod_addsong (one call, %zu files) + "
                    "mktunes %.2f s wall, %.2f s processor; %zu songs on the iPod after\n",
                    round, n, files, s.wall, s.cpu,
                    bench::dbFacts(ipod / "iPod_Control/iTunes/iTunesDB").songs);
                fs::remove_all(ipod);
            }
        }
        std::printf("\n%zu files onto an iPod of %zu songs, %d rounds, min / median / max:\n",
                    files, n, rounds);
        bench::printSeries("outside the window, reads included", outside);
        bench::printSeries("through the window, reads included", window);
        bench::printSeries("through the window, from the click", click);
        if (peer) {
            bench::printSeries("gnupod_addsong + mktunes", gnupod);
            bench::printRatio("window (reads included) / peer", window, gnupod, "(goal <= 1.0)");
            bench::printRatio("window (from the click) / peer", click, gnupod);
            bench::printRatio("outside the window / peer", outside, gnupod);
        }
        std::printf("\n");
    }
    for (const QString& f : dialogs->failures()) std::printf("   unexpected: %s\n", qPrintable(f));
    platform::ui::Dialogs::setInstance(nullptr);
    return 0;
}
