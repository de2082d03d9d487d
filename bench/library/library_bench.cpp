// The song grid at 20,000, 40,000 and 80,000 songs: fill, a header click (grid and play
// queue), find, select all, and deleting 1,000 songs from the model and the grid (no
// writer tool, no files). Each figure stands beside std::stable_sort of the same keys on
// a plain vector, the floor any sort of those rows has to pay.
// Then one eighth of the songs (10,000 of 80,000) deleted from the iPod as the user does
// it: the Delete key's whole run with its progress window and the songs' files on a
// folder mapped as the iPod that holds every song's file (no writer tool), beside plain
// removal of as many files.
//   build/bin/library_bench [songs...]
// With --rating N: the menu's Set > Rating on every song of a Classic's iPod of N songs
// (its database signed), from the answer until the work file is written and read back, then
// the write-back the close runs, until the iPod holds it: three rounds, each a new rating
// for every song, with min / median / max.
//   build/bin/library_bench --rating 80000 [ROUNDS]
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QItemSelection>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

#include "bench/support/spread.h"
#include "bench/support/work_file_builder.h"
#include "common/globals.h"
#include "common/process_helpers.h"
#include "common/rating.h"
#include "main/database/db_internal.h"
#include "main/database/identity_test_support.h"
#include "main/database/mod_db.h"
#include "main/database/song_database.h"
#include "main/database/write_back_test_support.h"
#include "main/library/library_browser.h"
#include "main/library/song_deletion.h"
#include "main/library/song_edits.h"
#include "main/library/song_rows.h"
#include "platform/fs/fs.h"
#include "platform/memory/huge_pages.h"
#include "platform/ui/designed/test_view.h"
#include "platform/ui/dialogs/dialogs.h"

namespace {

// The bench's song database, handed to what it measures as the iPod session hands its own, and
// what it needs of the program, which the bench fills in before it runs.
modDB::Services gProgram;
modDB::SongDatabase gDatabase{modDB::Following(gProgram), testing_support::iPodOnE()};

// This thread's CPU time in ms: on a machine shared with other builds the clock on the
// wall says more about the neighbours than about the code.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Best of three runs, in ms of CPU time.
double bestOf(const std::function<void()>& prepare, const std::function<void()>& work) {
    double best = 1e18;
    for (int run = 0; run < 3; ++run) {
        if (prepare) prepare();
        const double start = threadCpuMs();
        work();
        best = std::min(best, threadCpuMs() - start);
    }
    return best;
}

const char* const kWords[] = {"love", "Night", "road",  "Café",  "blue", "Żurek", "summer", "Rain",
                              "東京", "heart", "dance", "Ünder", "fire", "Moon",  "river",  "gold"};

void makeModel(int songs) {
    modDB::Reset(gDatabase);
    modDB::detail::model(gDatabase).songs.reserve(static_cast<size_t>(songs) + 1);
    clsDbPlayList all;
    all.setPlayListName(QStringLiteral("All songs"));
    std::srand(7);
    for (int i = 1; i <= songs; ++i) {
        clsDbSong s;
        auto word = [] { return QString::fromUtf8(kWords[std::rand() % 16]); };
        s.title = word() + QLatin1Char(' ') + word() + QLatin1Char(' ') +
                  QString::number(std::rand() % 1000);
        s.artist = QStringLiteral("Artist ") + QString::number(std::rand() % 2000);
        s.album = word() + QStringLiteral(" album ") + QString::number(std::rand() % 500);
        s.genre = word();
        s.comment = i % 5 ? QString() : word();
        const int secs = 60 + std::rand() % 600;
        s.lengthMs = 1000LL * secs;
        s.sizeBytes = 500000 + std::rand() % 9000000;
        s.trackNumber = std::rand() % 20;
        s.rating = std::rand() % 6;
        s.year = 1950 + std::rand() % 75;
        s.fdesc = QStringLiteral("MPEG audio file");
        s.FileName = QStringLiteral("\\iPod_Control\\Music\\F%1\\S%2.mp3")
                         .arg(i % 50, 2, 10, QLatin1Char('0'))
                         .arg(i);
        s.Index = i;
        s.ID = QString::number(i);
        modDB::detail::model(gDatabase).songs.push_back(std::move(s));
        all.AddID(i);
    }
    modDB::detail::model(gDatabase).songCount = songs;
    modDB::detail::model(gDatabase).playlists.push_back(std::move(all));
    modDB::detail::model(gDatabase).playlistCount = 1;
}

double stableSortTextKeys(const library::SongRows& rows, int column) {
    std::vector<QString> keys;
    for (size_t i = 0; i < rows.size(); ++i) keys.push_back(rows.cell(i, column).toCaseFolded());
    return bestOf({}, [&] {
        auto k = keys;
        std::stable_sort(k.begin(), k.end());
    });
}

double stableSortNumberKeys(const library::SongRows& rows, int column) {
    std::vector<double> keys;
    for (size_t i = 0; i < rows.size(); ++i) keys.push_back(rows.cell(i, column).toDouble());
    return bestOf({}, [&] {
        auto k = keys;
        std::stable_sort(k.begin(), k.end());
    });
}

// Songs of the work file whose rating is `rating` (in the file's scale).
int songsRated(const QByteArray& text, int rating) {
    const QByteArray attr = "rating=\"" + QByteArray::number(rating) + "\"";
    int n = 0;
    for (qsizetype at = text.indexOf(attr); at >= 0; at = text.indexOf(attr, at + 1)) ++n;
    return n;
}

// The menu's Set > Rating on every song of an iPod of `songs` songs, whose files it holds:
// from the answer to the work file written and read back, then the writer tool the close
// runs (toipod, with the database signed as a Classic's is), until the iPod holds it. Wall
// time is what the user waits for; processor time stands beside it.
int timeRating(int songs, int rounds) {
    const std::string dir =
        std::filesystem::temp_directory_path() / ("mlw-rating-" + std::to_string(::getpid()));
    bench::makeSongFiles(dir + "/ipod", songs);
    std::filesystem::create_directories(dir + "/ipod/iPod_Control/iTunes");
    std::filesystem::create_directories(dir + "/ipod/iPod_Control/Device");
    {
        std::ofstream(dir + "/ipod/iPod_Control/Device/SysInfo")
            << "ModelNumStr: xB029\nFirewireGuid: 0x000A27001A2B3C4D\n";
    }
    qputenv("MELLOWIN_DRIVES", QByteArray("E:=") + dir.c_str() + "/ipod");
    qputenv("TMPDIR", QByteArray(dir.c_str()));
    platform::fs::DriveMap::reload();
    ModMainCode::iPodForTests().root = "E:";
    ModMainCode::setStartPhase(ModMainCode::StartPhase::Running);
    gProgram.saveSetting = nullptr;
    // The writer tool is timed on its own below: the rating's write starts a stand-in.
    gProgram.startBatch = testing_support::batchStandIn([](const QString&) { return 0; });
    const QString workFile =
        QString::fromStdString(platform::fs::tempFolderNative() / "E.TMPtunesDB.xml");
    QFile f(workFile);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bench::makeWorkFile(songs, 20, 37));
    f.close();
    const QString toipod = QStringLiteral(MLW_BINARY_DIR "/bin/toipod");
    const QString database = QString::fromStdString(dir + "/ipod/iPod_Control/iTunes/iTunesDB");
    // The iPod holds the songs before the rating, as a real one does.
    if (QProcess::execute(toipod, {QStringLiteral("-m=E:"), QStringLiteral("-n=Bench")}) != 0) {
        std::fprintf(stderr, "toipod failed on the generated iPod\n");
        return 1;
    }
    modDB::Reset(gDatabase);
    modDB::ParseDB(gDatabase, gDatabase.workFilePath());
    auto owned = std::make_unique<platform::ui::ScriptedDialogs>();
    auto* dialogs = owned.get();
    platform::ui::Dialogs::setInstance(std::move(owned));
    library::LibraryBrowser view(ModMainCode::iPod(), gDatabase);
    view.resize(1200, 700);
    view.show();
    view.BuildTree();
    view.requestRefill();
    qint32 all = 0, t = 0;
    view.displayPlaylist(all, t);
    QApplication::processEvents();
    bench::Series rating, writing;
    std::vector<double> together;
    std::printf("an iPod of %d songs (a Classic: its database signed), every song rated:\n", songs);
    for (int round = 0; round < rounds; ++round) {
        const int stars = 3 + round % 3;  // from the second round on, every song changes
        const int rows = ui(view).grdMusicModel->rowCount();
        ui(view).grdMusic->selectionModel()->select(
            QItemSelection(ui(view).grdMusicModel->index(0, 0),
                           ui(view).grdMusicModel->index(rows - 1, library::kSongColumns - 1)),
            QItemSelectionModel::ClearAndSelect);
        dialogs->expectInput(QString(), QString::number(stars));
        const bench::Sample rate = bench::timed([&] {
            ui(view).mnuSetRating->trigger();
            testing_support::waitForWriteBack(gDatabase);
        });
        QFile written(workFile);
        written.open(QIODevice::ReadOnly);
        const int rated = songsRated(written.readAll(), ModMainCode::FileRatingOfStars(stars));
        int exit = -1;
        const bench::Sample write = bench::timed([&] {
            exit = QProcess::execute(toipod, {QStringLiteral("-m=E:"), QStringLiteral("-n=Bench")});
        });
        QFile db(database);
        db.open(QIODevice::ReadOnly);
        const QByteArray head = db.read(0x6C);
        const bool isSigned = head.size() == 0x6C && head.mid(0x58, 20) != QByteArray(20, '\0');
        std::printf(
            "  round %d: %d rows selected, %d songs rated %d in the work file: %.2f s wall, %.2f s "
            "processor; toipod (exit %d, database %.1f MB, %s): %.2f s wall, %.2f s processor; "
            "together %.2f s\n",
            round + 1, rows, rated, stars, rate.wall, rate.cpu, exit, double(db.size()) / 1e6,
            isSigned ? "signed" : "NOT signed", write.wall, write.cpu, rate.wall + write.wall);
        if (rated != songs || exit != 0 || !isSigned) {
            std::fprintf(stderr, "the rating or its write-back did not happen\n");
            return 1;
        }
        rating.add(rate);
        writing.add(write);
        together.push_back(rate.wall + write.wall);
    }
    std::printf("min / median / max:\n");
    bench::printSeries("the rating (goal <= 2 s wall)", rating);
    bench::printSeries("the write-back", writing);
    std::printf("  %-38s wall %s s\n", "together", bench::show(bench::spreadOf(together)).c_str());
    for (const QString& failure : dialogs->failures())
        std::printf("   failed: %s\n", qPrintable(failure));
    platform::ui::Dialogs::setInstance(nullptr);
    std::filesystem::remove_all(dir);
    return 0;
}

// The files of songs `first` to `first + count - 1` of the model, empty, on the iPod.
std::vector<std::filesystem::path> makeSongFiles(const std::filesystem::path& ipod,
                                                 const std::vector<qint32>& songs) {
    std::vector<std::filesystem::path> files;
    for (qint32 id : songs) {
        QString rel = modDB::detail::model(gDatabase).songs[static_cast<size_t>(id)].FileName;
        rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
        const auto file = ipod / rel.mid(1).toStdString();
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << "x";
        files.push_back(file);
    }
    return files;
}

// One eighth of the grid deleted from the iPod through the Delete key's procedure, files
// and progress window included; wall and CPU time, and the files' plain removal.
void deleteThroughTheWindow(int n, library::LibraryBrowser& view) {
    QTemporaryDir dir;
    const std::filesystem::path ipod = dir.path().toStdString() + "/ipod";
    std::filesystem::create_directories(ipod / "iPod_Control" / "Music");
    qputenv("MELLOWIN_DRIVES", QByteArray("E:=") + QByteArray::fromStdString(ipod.string()));
    platform::fs::DriveMap::reload();
    ModMainCode::iPodForTests().root = QStringLiteral("E:");

    makeModel(n);
    view.showPlaylistAfresh(1);
    view.BuildTree();
    ui(view).grbiPodPlayLists->setCurrentItem(ui(view).grbiPodPlayLists->topLevelItem(0));
    const int count = n / 8;
    QItemSelection sel;
    std::vector<qint32> songs;
    for (int i = 0; i < count; ++i) {
        const int r = static_cast<int>(static_cast<long long>(i) * n / count);
        sel.select(ui(view).grdMusicModel->index(r, 0),
                   ui(view).grdMusicModel->index(r, library::kSongColumns - 1));
        songs.push_back(ui(view).grdMusicModel->rows().songIndex(static_cast<size_t>(r)));
    }
    ui(view).grdMusic->selectionModel()->select(sel, QItemSelectionModel::Select);
    // Every song has its file, so each music folder holds as many names as a real one.
    std::vector<qint32> everySong;
    for (qint32 id = 1; id <= n; ++id) everySong.push_back(id);
    makeSongFiles(ipod, everySong);

    auto* dialogs = new platform::ui::ScriptedDialogs;
    dialogs->expectMessage(QStringLiteral("delete the selected songs from the iPod"),
                           platform::ui::mb::Yes);
    platform::ui::Dialogs::setInstance(std::unique_ptr<platform::ui::Dialogs>(dialogs));
    // A worker program running (another user of this machine exporting) refuses every
    // deletion; the figure waits for it to end.
    while (ModMainCode::IsProcessRunning(QStringLiteral("Quillane.exe"))) QThread::msleep(200);
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = threadCpuMs();
    view.DeleteSelectedItems();
    const double cpu = threadCpuMs() - cpu0;
    const double ms = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    int left = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(ipod / "iPod_Control"))
        left += e.is_regular_file() ? 1 : 0;
    left -= n - count;  // the songs kept keep their files
    const int rows = ui(view).grdMusicModel->rowCount();
    for (const auto& prompt : dialogs->seen())
        std::printf("   asked: %s\n", qPrintable(prompt.text.left(80)));
    for (const QString& f : dialogs->failures()) std::printf("   failed: %s\n", qPrintable(f));
    platform::ui::Dialogs::setInstance(nullptr);

    // The floor: the same number of files made and removed one by one.
    const auto files = makeSongFiles(ipod, songs);
    QElapsedTimer plain;
    plain.start();
    for (const auto& f : files) std::filesystem::remove(f);
    const double plainMs = static_cast<double>(plain.nsecsElapsed()) / 1e6;

    std::printf(
        "%8d delete %d from the iPod: %.1f ms wall, %.1f ms CPU; %d files left, %d rows "
        "left; removing %zu files alone: %.1f ms (ratio %.2f)\n",
        n, count, ms, cpu, left, rows, files.size(), plainMs, plainMs > 0 ? ms / plainMs : 0.0);
    qunsetenv("MELLOWIN_DRIVES");
    platform::fs::DriveMap::reload();
}

}  // namespace

int main(int argc, char** argv) {
    // As the program does with a database this large.
    const bool rating = argc >= 3 && std::string(argv[1]) == "--rating";
    if (rating) platform::memory::useHugePages(argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (rating) return timeRating(std::atoi(argv[2]), argc >= 4 ? std::atoi(argv[3]) : 3);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {20000, 40000, 80000};
    ModMainCode::setStartPhase(ModMainCode::StartPhase::NotStarted);  // nothing is written
    std::printf("%8s %-28s %10s %14s %7s\n", "songs", "step", "cpu ms", "stable_sort ms", "ratio");
    auto line = [](int n, const char* step, double ms, double ref) {
        std::printf("%8d %-28s %10.1f %14.1f %7.2f\n", n, step, ms, ref, ref > 0 ? ms / ref : 0.0);
    };
    for (int n : sizes) {
        makeModel(n);
        library::LibraryBrowser view(ModMainCode::iPod(), gDatabase);
        view.resize(1200, 700);
        const double fill = bestOf({}, [&] { view.showPlaylistAfresh(1); });
        const auto& rows = ui(view).grdMusicModel->rows();
        const double titleRef = stableSortTextKeys(rows, library::colTitle);
        line(n, "fill", fill, titleRef);

        struct Col {
            int column;
            const char* name;
            bool text;
        } cols[] = {{library::colTitle, "sort Title (grid+queue)", true},
                    {library::colArtist, "sort Artist (grid+queue)", true},
                    {library::colLength, "sort Length (grid+queue)", false},
                    {library::colFilesize, "sort Filesize (grid+queue)", false},
                    {library::colYear, "sort Year (grid+queue)", false}};
        for (const Col& c : cols) {
            const double ref =
                c.text ? stableSortTextKeys(rows, c.column) : stableSortNumberKeys(rows, c.column);
            const double ms = bestOf({}, [&] { view.grdMusic_ColumnClick(c.column); });
            line(n, c.name, ms, 2 * ref);  // two lists sorted per click
        }
        const double find = bestOf({}, [&] {
            (void)library::findTitlePrefix(ui(view).grdMusicModel->rows(), QStringLiteral("zzz"),
                                           1);
        });
        line(n, "find (no match, whole grid)", find, titleRef);
        const double selectAll = bestOf({}, [&] {
            ui(view).grdMusic->selectAll();
            (void)view.selectedRows();
        });
        line(n, "select all + read selection", selectAll, titleRef);

        // 1,000 songs spread over the grid, selected and deleted from model and grid.
        std::vector<qint32> songs;
        std::vector<int> positions;
        const double del = bestOf(
            [&] {
                makeModel(n);
                view.showPlaylistAfresh(1);
                ui(view).grdMusic->clearSelection();
                QItemSelection sel;
                for (int i = 0; i < 1000; ++i) {
                    const int r = static_cast<int>(static_cast<long long>(i) * n / 1000);
                    sel.select(ui(view).grdMusicModel->index(r, 0),
                               ui(view).grdMusicModel->index(r, library::kSongColumns - 1));
                }
                ui(view).grdMusic->selectionModel()->select(sel, QItemSelectionModel::Select);
            },
            [&] {
                const auto flags = view.selectedRows();
                songs.clear();
                positions.clear();
                for (size_t i = 0; i < flags.size(); ++i)
                    if (flags[i]) {
                        songs.push_back(ui(view).grdMusicModel->rows().songIndex(i));
                        positions.push_back(static_cast<int>(i));
                    }
                library::removeSongsFromIpod(modDB::detail::model(gDatabase), songs);
                ui(view).grdMusicModel->removeRowsAt(positions);
            });
        line(n, "delete 1,000 (model+grid)", del, titleRef);

        // A new rating for five songs in six, as the menu sets it in the model and the
        // grid (the write-back and the new read are --rating's figure).
        view.show();  // the grid on the screen, as the user has it
        const double rate = bestOf(
            [&] {
                makeModel(n);
                view.showPlaylistAfresh(1);
            },
            [&] {
                std::vector<char> selected(static_cast<size_t>(n));
                for (size_t i = 0; i < selected.size(); ++i) selected[i] = i % 6 != 0;
                static int stars = 0;
                stars = (stars + 1) % 6;
                ui(view).grdMusicModel->editRows([&](library::SongRows& rows) {
                    return library::applyRating(modDB::detail::model(gDatabase), rows, selected,
                                                stars);
                });
                QApplication::processEvents();
            });
        line(n, "rating 5 in 6 (model+grid)", rate, titleRef);
    }
    for (int n : sizes) {
        library::LibraryBrowser view(ModMainCode::iPod(), gDatabase);
        view.resize(1200, 700);
        view.show();
        deleteThroughTheWindow(n, view);
    }
    return 0;
}
