// Backs up a folder of song-sized files with the zip control and with `zip -r` at the same
// level, then restores the archive with the control and with `unzip`, and prints the times
// side by side with their ratio. Songs are stood in for by random bytes, which compress as
// little as encoded audio does.
//
//   bench_backup [MEGABYTES]   (default 1024)
#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/testing/test_support.h"
#include "platform/zip/zip.h"

namespace stdfs = std::filesystem;

namespace {

// Fills the Music subfolders F0 to F19 in turn until exactly totalBytes have been written. The
// generator's fixed seed makes the same files on each run, so runs with the same size can be
// compared.
void makeSongs(const stdfs::path& root, std::uint64_t totalBytes) {
    std::mt19937_64 rng(42);
    std::vector<std::uint64_t> buffer(1 << 17);
    std::uint64_t made = 0;
    for (int i = 0; made < totalBytes; ++i) {
        // A song takes 3,000,000 to 7,999,999 bytes, and the last one is cut to what is left: a
        // total of 1,048,576 bytes gives one file of just that size.
        const std::uint64_t size =
            std::min<std::uint64_t>(3'000'000 + (rng() % 5'000'000), totalBytes - made);
        const stdfs::path file = root / "iPod_Control/Music" / ("F" + std::to_string(i % 20)) /
                                 ("song" + std::to_string(i) + ".mp3");
        stdfs::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        for (std::uint64_t left = size; left > 0;) {
            // The buffer's 131,072 words make blocks of 1,048,576 bytes, drawn afresh for each
            // write. A 3,000,000 byte song takes two full blocks and a last one of 902,848 bytes.
            for (auto& w : buffer) w = rng();
            const std::uint64_t n = std::min<std::uint64_t>(left, buffer.size() * 8);
            out.write(reinterpret_cast<const char*>(buffer.data()),
                      static_cast<std::streamsize>(n));
            left -= n;
        }
        made += size;
    }
}

// Runs f once and returns the wall-clock seconds it took, so time spent waiting for a child
// process or the disk counts too.
double timed(const std::function<void()>& f) {
    QElapsedTimer t;
    t.start();
    f();
    return t.nsecsElapsed() / 1e9;
}

void dropCaches(const stdfs::path& root) {
    // Both sides read from the page cache: read every file once before timing.
    std::vector<char> buf(1 << 20);
    for (auto& e : stdfs::recursive_directory_iterator(root))
        if (e.is_regular_file()) {
            std::ifstream in(e.path(), std::ios::binary);
            // The last, short read ends the loop, but its bytes have been read by then, so the
            // file's tail is cached as well.
            while (in.read(buf.data(), static_cast<std::streamsize>(buf.size()))) {
            }
        }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::uint64_t megabytes = argc > 1 ? std::stoull(argv[1]) : 1024;
    testing_support::TempDir dir;
    const stdfs::path songs = dir.path() / "ipod", out = dir.path() / "out";
    stdfs::create_directories(out);
    makeSongs(songs, megabytes << 20);
    // The control is given drive-letter paths, so the folders must be mapped before its first
    // request; zip and unzip get the native paths.
    platform::fs::DriveMap::current().map('S', songs);
    platform::fs::DriveMap::current().map('O', out);
    std::printf("%llu MB of songs\n", static_cast<unsigned long long>(megabytes));

    // Level 0 stores the files as they are, level 6 deflates them.
    for (int level : {0, 6}) {
        dropCaches(songs);
        platform::zip::ZipControl zip;
        platform::zip::Request backup;
        backup.archivePath = "O:\\ours.zip";
        backup.filesToProcess = "S:\\*";
        backup.compressionLevel = level;
        // Shared by the backup and the restore, so the backup's result has to be printed before
        // the restore overwrites it.
        int code = -1;
        const double ours = timed([&] { code = zip.zip(backup).code; });
        const auto cwd = stdfs::current_path();
        // zip names its entries relative to the working directory, here the songs folder. That
        // directory belongs to the whole process, so it is put back afterwards.
        stdfs::current_path(songs);
        const double peer = timed([&] {
            testing_support::run(
                {"zip", "-q", "-r", "-" + std::to_string(level), (out / "peer.zip").string(), "."});
        });
        stdfs::current_path(cwd);
        std::printf("backup level %d: zip control %.2f s (result %d), zip -r %.2f s, ratio %.2f\n",
                    level, ours, code, peer, ours / peer);

        const stdfs::path target = dir.path() / "restore";
        stdfs::remove_all(target);
        stdfs::create_directories(target);
        platform::fs::DriveMap::current().map('T', target);
        platform::zip::ZipControl unzip;
        platform::zip::Request restore;
        restore.archivePath = "O:\\ours.zip";
        restore.targetFolder = "T:";
        const double ours2 = timed([&] { code = unzip.unzip(restore).code; });
        // Emptied outside the timed call, so that unzip too starts with an empty folder. Both
        // restores unpack the control's archive.
        stdfs::remove_all(target);
        stdfs::create_directories(target);
        const double peer2 = timed([&] {
            testing_support::run(
                {"unzip", "-q", "-o", (out / "ours.zip").string(), "-d", target.string()});
        });
        std::printf("restore level %d: zip control %.2f s (result %d), unzip %.2f s, ratio %.2f\n",
                    level, ours2, code, peer2, ours2 / peer2);
        stdfs::remove(out / "ours.zip");
        // zip -r updates an archive that already exists, so one left from level 0 would change
        // what the next level measures.
        stdfs::remove(out / "peer.zip");
        stdfs::remove_all(target);
    }
    return 0;
}
