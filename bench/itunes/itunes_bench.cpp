// Times the missing-song scan: N iPod songs (files on disk) against a library of N tracks,
// half of them the iPod's. Beside it: reading that library against Python's plistlib, and
// the one-substring-search-per-song way of comparing against a key text, timed on a sample
// and scaled to N.
#include <QCoreApplication>
#include <QFile>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/mod_find_itunes_xml.h"
#include "main/database/db_classes.h"
#include "main/itunes/sync_scan.h"
#include "platform/fs/fs.h"
#include "platform/fs/native_path.h"
#include "platform/testing/test_support.h"

namespace fs = std::filesystem;

namespace {

// The steady clock cannot be set back, so a change of the system time during a run leaves the
// figures right. Wall seconds, as a fraction.
double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The title is what makes a song unique: artists repeat after 900 songs and albums after 7000. The
// iPod list and the library file both take their texts from these three functions, so a shared
// song agrees in all three fields.
QString title(long i) {
    return QStringLiteral("Song number %1").arg(i);
}
QString artist(long i) {
    return QStringLiteral("Artist %1").arg(i % 900);
}
QString album(long i) {
    return QStringLiteral("Album %1").arg(i % 7000);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const long n = argc > 1 ? std::stol(argv[1]) : 80000;
    testing_support::TempDir dir;
    const fs::path ipod = dir.path() / "ipod", c = dir.path() / "c";
    fs::create_directories(c / "Music");
    // Both drive letters must lead into the temporary folder before the map is reloaded.
    // Everything below names files by E: and C: paths.
    setenv("MELLOWIN_DRIVES", ("E:=" + ipod.string() + ";C:=" + c.string()).c_str(), 1);
    platform::fs::DriveMap::reload();

    // Slot 0 stays an empty song, so a song's index is its number i, and the sample loop below can
    // use songs[i] directly.
    std::vector<clsDbSong> songs(1);
    songs.reserve(size_t(n) + 1);
    for (long i = 1; i <= n; ++i) {
        clsDbSong s;
        s.title = title(i);
        s.artist = artist(i);
        s.album = album(i);
        s.sizeBytes = 4000000 + i;
        // This name and the file made below must come from the same i, or the song would have no
        // file on E:. Song 107 gives F07\S107.mp3, the folder padded to two digits.
        s.FileName = QStringLiteral("\\iPod_Control\\Music\\F%1\\S%2.mp3")
                         .arg(i % 50, 2, 10, QLatin1Char('0'))
                         .arg(i);
        const fs::path f = ipod / "iPod_Control/Music" /
                           QStringLiteral("F%1").arg(i % 50, 2, 10, QLatin1Char('0')).toStdString();
        fs::create_directories(f);
        // The unnamed stream creates an empty file and closes it at the end of the statement;
        // sizeBytes is not the size on disk.
        std::ofstream(f / ("S" + std::to_string(i) + ".mp3"));
        songs.push_back(std::move(s));
    }
    // The library: every even song of the iPod, and as many tracks of its own.
    const fs::path library = dir.path() / "library.xml";
    {
        // The block closes the stream, so the whole file is written out before the library is
        // read.
        std::ofstream out(library);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "\t<key>Application Version</key><string>9.2</string>\n"
               "\t<key>Music Folder</key><string>file://localhost/C:/Music/</string>\n"
               "\t<key>Tracks</key>\n\t<dict>\n";
        for (long i = 1; i <= n; ++i) {
            // Only the title sets an odd track apart; its artist and album are still those of song
            // i. With n = 80000, 40,000 tracks match an iPod song.
            const bool ipodSong = i % 2 == 0;
            const QString t = ipodSong ? title(i) : QStringLiteral("Library only %1").arg(i);
            out << "\t\t<key>" << i << "</key>\n\t\t<dict>\n"
                << "\t\t\t<key>Track ID</key><integer>" << i << "</integer>\n"
                << "\t\t\t<key>Name</key><string>" << t.toStdString() << "</string>\n"
                << "\t\t\t<key>Artist</key><string>" << artist(i).toStdString() << "</string>\n"
                << "\t\t\t<key>Album</key><string>" << album(i).toStdString() << "</string>\n"
                << "\t\t\t<key>Total Time</key><integer>215000</integer>\n"
                << "\t\t\t<key>Location</key><string>file://localhost/C:/Music/"
                << artist(i).replace(' ', "%20").toStdString() << "/" << i
                << ".mp3</string>\n\t\t</dict>\n";
        }
        out << "\t</dict>\n</dict>\n</plist>\n";
    }
    // Set before the read, as ReadiTunesXML is handed no path, only the place for its error text.
    modFindiTunesXML::gITunesLibraryCopy = QString::fromStdString(platform::fs::toWindows(library));

    auto t0 = std::chrono::steady_clock::now();
    QString error;
    const auto index = modFindiTunesXML::ReadiTunesXML(&error);
    const double read = since(t0);
    if (!index) {
        std::fprintf(stderr, "library not read: %s\n", qPrintable(error));
        return 1;
    }
    // A second argument "scan" leaves out the slow comparison and the peer.
    const bool scanOnly = argc > 2 && std::string(argv[2]) == "scan";
    t0 = std::chrono::steady_clock::now();
    // The time covers starting the interpreter as well as parsing. With "scan" nothing runs, and
    // the near-zero figure is not printed.
    const auto py =
        scanOnly
            ? testing_support::RunResult{}
            : testing_support::run({"python3", "-c",
                                    "import plistlib,sys; plistlib.load(open(sys.argv[1],'rb'))",
                                    library.string()});
    const double pyRead = since(t0);

    modSyncScan::ScanHooks hooks;
    // The best of three runs, each with its own file tests: the machine may be busy.
    double scan = 1e9;
    std::vector<modSyncScan::SyncListRow> rows;
    for (int run = 0; run < 3; ++run) {
        // The hook holds this object by reference, so it is good for this round only; each round
        // sets the hook anew before it scans.
        modSyncScan::FileTests files;
        hooks.exists = [&](const QString& p) { return files.exists(p); };
        t0 = std::chrono::steady_clock::now();
        rows = modSyncScan::ScanMissingSongs(songs, n, "E:", *index, "C:\\Music\\", hooks);
        scan = std::min(scan, since(t0));
    }

    // The same scan with the file tests answered from memory: what the comparing costs.
    modSyncScan::ScanHooks memory;
    // This gives the answers the disk would: every iPod song has its file on E:, and the music
    // folder on C: is empty.
    memory.exists = [](const QString& p) { return p.startsWith(QLatin1String("E:")); };
    t0 = std::chrono::steady_clock::now();
    const auto rowsInMemory =
        modSyncScan::ScanMissingSongs(songs, n, "E:", *index, "C:\\Music\\", memory);
    const double scanInMemory = since(t0);

    // The key-text way: one substring search through every track's key per song.
    QString keys;
    // Track 2 becomes "#song number 2artist 2album 2#". The text is built before the clock starts,
    // so its cost is not in the figure.
    for (const auto& t : modFindiTunesXML::gITunesTracks)
        keys += QLatin1Char('#') + t.sName.toLower() + t.sArtist.toLower() + t.sAlbum.toLower() +
                QLatin1Char('#');
    // With "scan" one song still goes through the loop, which keeps the divisor below above zero;
    // its figure is not printed.
    const long sample = scanOnly ? 1 : std::min<long>(n, 500);
    long found = 0;
    t0 = std::chrono::steady_clock::now();
    // The sample is the end of the list, 79501 to 80000 for n = 80000. An even song's key stands
    // near the end of the text and an odd one's is not there, so each search reads nearly all of
    // it.
    for (long i = n - sample + 1; i <= n; ++i) {
        const QString k = songs[size_t(i)].title.toLower() + songs[size_t(i)].artist.toLower() +
                          songs[size_t(i)].album.toLower();
        if (keys.contains(k)) ++found;
        // The path comparison has no early exit either: every sampled song is held against every
        // track's location.
        const QString p = modSyncScan::ExpectedPath("C:\\Music\\", songs[size_t(i)]);
        for (const auto& t : modFindiTunesXML::gITunesTracks)
            if (t.sLocation.trimmed().compare(p, Qt::CaseInsensitive) == 0) ++found;
    }
    // With 500 of 80000 songs sampled, the measured time is multiplied by 160.
    const double substring = since(t0) * double(n) / double(sample);

    std::printf("iPod songs %ld, library tracks %ld, listed as missing %zu\n", n,
                modFindiTunesXML::gITunesTrackCount, rows.size());
    std::printf("scan (hash sets, files checked on disk): %.3f s  (goal < 1 s)\n", scan);
    std::printf("scan with the file tests answered from memory: %.3f s (%zu listed)\n",
                scanInMemory, rowsInMemory.size());
    if (!scanOnly) {
        std::printf("scan by substring search, scaled from %ld songs: %.1f s  (%.0fx slower)\n",
                    sample, substring, substring / scan);
        // A non-zero exit of python3 is marked as failed; the ratio beside it then compares
        // nothing useful.
        std::printf("library read: %.3f s; python3 plistlib.load: %.3f s%s  (ratio %.2f)\n", read,
                    pyRead, py.exitCode ? " (failed)" : "", read / pyRead);
    }
    return 0;
}
