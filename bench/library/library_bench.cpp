// The song grid at 20,000, 40,000 and 80,000 songs: fill, a header click (grid and play
// queue), find, select all, and deleting 1,000 songs from the model and the grid (no
// writer tool, no files). Each figure stands beside std::stable_sort of the same keys on
// a plain vector, the floor any sort of those rows has to pay.
//   build/bin/library_bench [songs...]
#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>

#include "main/database/mod_db.h"
#include "main/library/library_browser.h"
#include "main/library/song_deletion.h"
#include "main/library/song_rows.h"
#include "main/startup/globals.h"

namespace {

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
    modDB::Reset();
    modDB::gSongs.reserve(static_cast<size_t>(songs) + 1);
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
        s.lengthMinsSecs = QStringLiteral("0:%1:%2")
                               .arg(secs / 60, 2, 10, QLatin1Char('0'))
                               .arg(secs % 60, 2, 10, QLatin1Char('0'));
        s.filesize = QString::number(500000 + std::rand() % 9000000);
        s.songnum = QString::number(std::rand() % 20);
        s.rating = QString::number(std::rand() % 6);
        s.syear = QString::number(1950 + std::rand() % 75);
        s.fdesc = QStringLiteral("MPEG audio file");
        s.FileName = QStringLiteral("\\iPod_Control\\Music\\F%1\\S%2.mp3")
                         .arg(i % 50, 2, 10, QLatin1Char('0'))
                         .arg(i);
        s.Index = i;
        s.ID = QString::number(i);
        modDB::gSongs.push_back(std::move(s));
        all.AddID(i);
    }
    modDB::gSongCount = songs;
    modDB::gPlaylists.push_back(std::move(all));
    modDB::gPlaylistCount = 1;
}

double stableSortTextKeys(const std::vector<library::SongGridRow>& rows, int column) {
    std::vector<QString> keys;
    for (const auto& r : rows) keys.push_back(r.cells[static_cast<size_t>(column)].toCaseFolded());
    return bestOf({}, [&] {
        auto k = keys;
        std::stable_sort(k.begin(), k.end());
    });
}

double stableSortNumberKeys(const std::vector<library::SongGridRow>& rows, int column) {
    std::vector<double> keys;
    for (const auto& r : rows) keys.push_back(r.cells[static_cast<size_t>(column)].toDouble());
    return bestOf({}, [&] {
        auto k = keys;
        std::stable_sort(k.begin(), k.end());
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {20000, 40000, 80000};
    ModMainCode::gDbEditEnabled = false;  // nothing is written
    std::printf("%8s %-28s %10s %14s %7s\n", "songs", "step", "cpu ms", "stable_sort ms", "ratio");
    auto line = [](int n, const char* step, double ms, double ref) {
        std::printf("%8d %-28s %10.1f %14.1f %7.2f\n", n, step, ms, ref, ref > 0 ? ms / ref : 0.0);
    };
    for (int n : sizes) {
        makeModel(n);
        library::LibraryBrowser view;
        view.resize(1200, 700);
        const double fill = bestOf({}, [&] { view.showPlaylistAfresh(1); });
        const auto& rows = view.grdMusicModel->rows();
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
            (void)library::findTitlePrefix(view.grdMusicModel->rows(), QStringLiteral("zzz"), 1);
        });
        line(n, "find (no match, whole grid)", find, titleRef);
        const double selectAll = bestOf({}, [&] {
            view.grdMusic->selectAll();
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
                view.grdMusic->clearSelection();
                QItemSelection sel;
                for (int i = 0; i < 1000; ++i) {
                    const int r = static_cast<int>(static_cast<long long>(i) * n / 1000);
                    sel.select(view.grdMusicModel->index(r, 0),
                               view.grdMusicModel->index(r, library::kSongColumns - 1));
                }
                view.grdMusic->selectionModel()->select(sel, QItemSelectionModel::Select);
            },
            [&] {
                const auto flags = view.selectedRows();
                songs.clear();
                positions.clear();
                for (size_t i = 0; i < flags.size(); ++i)
                    if (flags[i]) {
                        songs.push_back(view.grdMusicModel->rows()[i].songIndex());
                        positions.push_back(static_cast<int>(i));
                    }
                library::removeSongsFromIpod(songs);
                view.grdMusicModel->removeRowsAt(positions);
            });
        line(n, "delete 1,000 (model+grid)", del, titleRef);
    }
    return 0;
}
