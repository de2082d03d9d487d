// Times the import of F files (200 by default) onto a small iPod (37 songs) and onto one of
// N songs (20,000): the transfer through the import window (its log, bars, row marks and
// event pumping, as the user runs it), the same transfer outside the window (plain rows,
// no window), and beside them the peer a user would pick: one gnupod_addsong call for all
// the files, then mktunes, on the same iPods.
//   build/bin/import_bench [--files 200] [--songs 20000] [--no-peer]
#include <unistd.h>
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/extraction.h"
#include "common/globals.h"
#include "main/database/db_globals.h"
#include "main/database/mod_db.h"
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
    ModMainCode::gIPodRoot = "E:";
    ModMainCode::ExtractDatabase("E:");
    modDB::Reset();
    modDB::ParseDB(modDB::WorkFilePath());
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A run takes a long while: each figure shows as soon as it is known.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::size_t files = 200, songs = 20000;
    bool peer = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--files" && i + 1 < argc) files = std::stoul(argv[++i]);
        if (a == "--songs" && i + 1 < argc) songs = std::stoul(argv[++i]);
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
    ModMainCode::gStartingUp = true;
    ModMainCode::gDbEditEnabled = true;
    ModMainCode::gIPodName = "Bench";
    ModMainCode::gIPodModel = "video";
    modDB::services().showProgressWindow = false;
    modDB::services().shellAndWait = [](const QString& b, int t) {
        ModMainCode::ShellandWaitA(b, t);
    };
    // Every answer the import may ask for is scripted: a prompt fails the run's figure.
    auto owned = std::make_unique<platform::ui::ScriptedDialogs>();
    auto* dialogs = owned.get();
    platform::ui::Dialogs::setInstance(std::move(owned));
    QStringList names;
    for (const std::string& p : paths) names << QString::fromStdString(platform::fs::toWindows(p));

    for (const std::size_t n : {std::size_t(37), songs}) {
        double outside = 0, window = 0;
        // The same transfer outside the window: the rows as the list reads them, no hooks.
        {
            makeIpod(bin, dir / ("plain" + std::to_string(n)), n);
            openIpod();
            std::vector<importing::ImportListRow> rows;
            QString err;
            for (const QString& f : names) {
                importing::ImportListRow r;
                if (importing::ReadImportRow(f, r, err)) rows.push_back(r);
            }
            const auto t0 = std::chrono::steady_clock::now();
            importing::TransferToIPod(rows, {}, {});
            outside = since(t0);
            std::printf(
                "iPod of %6zu songs: outside the window %.2f s (%.1f ms a song), %d songs "
                "after\n",
                n, outside, 1000 * outside / double(files), int(modDB::gSongCount));
        }
        // Through the import window: the list filled as "Add files" fills it, then Transfer.
        {
            makeIpod(bin, dir / ("window" + std::to_string(n)), n);
            openIpod();
            frmImportPanel panel;
            panel.driveFigures = [] {
                return std::optional<std::pair<qint64, qint64>>({qint64(1) << 40, 0});
            };
            panel.show();
            panel.AddFilesToList(names);
            QApplication::processEvents();
            const int listed = panel.grdImport->ListItems().Count();
            const auto t0 = std::chrono::steady_clock::now();
            panel.cmdTransferToiPod_Click();
            window = since(t0);
            std::printf(
                "iPod of %6zu songs: through the window %.2f s (%.1f ms a song) for %d "
                "listed, %d songs after, %d rows left; the window adds %.1f ms a song\n",
                n, window, 1000 * window / double(files), listed, int(modDB::gSongCount),
                panel.grdImport->ListItems().Count(), 1000 * (window - outside) / double(files));
        }
        if (peer) {
            const fs::path ipod = dir / ("gnupod" + std::to_string(n));
            makeIpod(bin, ipod, n);
            std::vector<std::string> cmd = {"gnupod_addsong", "-m", ipod.string()};
            cmd.insert(cmd.end(), paths.begin(), paths.end());
            const auto t0 = std::chrono::steady_clock::now();
            must(run(cmd), "gnupod_addsong");
            must(run({"mktunes", "-m", ipod.string()}), "mktunes");
            const double p = since(t0);
            std::printf(
                "iPod of %6zu songs: gnupod_addsong (one call, %zu files) + mktunes %.2f s; "
                "through the window / peer = %.2f\n",
                n, files, p, window / p);
        }
    }
    for (const QString& f : dialogs->failures()) std::printf("   unexpected: %s\n", qPrintable(f));
    platform::ui::Dialogs::setInstance(nullptr);
    return 0;
}
