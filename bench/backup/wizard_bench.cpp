// The wizard's own windows, offscreen, on an iPod of many small files: a backup without
// compression beside `zip -r -0`, a restore beside `unzip`, and an abort in the middle of a
// backup (how late the window answers, and how soon the run stops); each run's wall time and
// processor time (the wizard's threads, or the peer's process) side by side. With --noise, the
// files are large ones of random bytes named .mp3, which hold no audio, beside the same number and
// size named .bin.
//
//   bench_backup_wizard [ENTRIES] [--repeat N]   (default 70000, 1 KB each; 5 rounds, the
//                                                wizard and the peer taking turns to go first)
//   bench_backup_wizard --noise [FILES] [MEGABYTES EACH]   (default 4 files of 256 MB)
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "backup/wizard/forms.h"
#include "backup/wizard/frm_backup.h"
#include "backup/wizard/frm_restore.h"
#include "backup/wizard/wizard_support.h"
#include "common/settings_keys.h"
#include "platform/fs/fs.h"
#include "platform/registry/settings_store.h"
#include "platform/testing/test_support.h"
#include "platform/ui/designed/test_view.h"
#include "platform/ui/dialogs/dialogs.h"

namespace stdfs = std::filesystem;

namespace {

void writeRandom(const stdfs::path& file, std::uint64_t size, std::mt19937_64& rng) {
    stdfs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    std::vector<std::uint64_t> buffer(std::min<std::uint64_t>(1 << 17, (size + 7) / 8));
    for (std::uint64_t left = size; left > 0;) {
        for (auto& w : buffer) w = rng();
        const std::uint64_t n = std::min<std::uint64_t>(left, buffer.size() * 8);
        out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
}

void makeIPod(const stdfs::path& root) {
    stdfs::create_directories(root / "iPod_Control/iTunes");
    std::ofstream(root / "iPod_Control/iTunes/iTunesDB") << "database";
}

double seconds(const QElapsedTimer& t) {
    return t.nsecsElapsed() / 1e9;
}

// Processor time (user and system, all threads) of this process, or of its waited-for
// children.
double processorSeconds(int who) {
    struct rusage u {};
    ::getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The processor time of the last run timed: the wizard's or the peer's.
double gProcessor = 0;

bool waitFor(const std::function<bool()>& done, int ms = 3600000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

double peer(const std::vector<std::string>& argv, const stdfs::path& cwd) {
    const auto was = stdfs::current_path();
    stdfs::current_path(cwd);
    QElapsedTimer t;
    const double before = processorSeconds(RUSAGE_CHILDREN);
    t.start();
    const auto r = testing_support::run(argv);
    const double s = seconds(t);
    gProcessor = processorSeconds(RUSAGE_CHILDREN) - before;
    stdfs::current_path(was);
    if (r.exitCode != 0) std::printf("  %s failed: %s\n", argv[0].c_str(), r.err.c_str());
    return s;
}

std::size_t filesBelow(const stdfs::path& root) {
    std::size_t n = 0;
    for (auto& e : stdfs::recursive_directory_iterator(root))
        if (e.is_regular_file()) ++n;
    return n;
}

struct Spread {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    std::string text() const {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, "min %.2f, median %.2f, max %.2f", v.front(),
                      v[v.size() / 2], v.back());
        return buffer;
    }
};

// Seconds from the click on "Backup" to the first file being added, when it was seen.
double gFirstAdded = -1;

// Runs the backup page to its end; the seconds from "Backup" to "Close".
double backupThroughTheWizard(const QString& name) {
    frmBackup& b = modForms::backupForm();
    b.Form_Load();
    b.show();
    ui(b).txtBackupFolder->setText("F:\\Stowfolds");
    ui(b).txtName->setText(name);
    ui(b).chkVerify->setChecked(false);
    ui(b).optCompression[0]->setChecked(true);
    QElapsedTimer t;
    gFirstAdded = -1;
    QObject::connect(&b.XceedZip1(), &platform::zip::ZipControl::FileStatus64, &b, [&] {
        if (gFirstAdded < 0) gFirstAdded = seconds(t);
    });
    const double before = processorSeconds(RUSAGE_SELF);
    t.start();
    ui(b).Command3->click();
    waitFor([&] { return ui(b).cmdClose->isVisibleTo(&b); });
    const double s = seconds(t);
    gProcessor = processorSeconds(RUSAGE_SELF) - before;
    modForms::unloadAll();
    return s;
}

// Runs a restore into the alternate folder T: to its end; the seconds from "Restore" to
// "Close", and the lines of the event list.
double restoreThroughTheWizard(int& listLines) {
    modWizard::settings().setValue(settings::kBackupTo.section(), settings::kBackupTo.key(),
                                   "F:\\Stowfolds");
    modWizard::settings().setValue(settings::kBackupName.section(), settings::kBackupName.key(),
                                   "iPod");
    frmRestore& r = modForms::restoreForm();
    r.Form_Load();
    r.show();
    ui(r).optAltTree->setChecked(true);
    ui(r).txtAltTree->setText("T:");
    QElapsedTimer rt;
    const double before = processorSeconds(RUSAGE_SELF);
    rt.start();
    ui(r).cmdRestore->click();
    waitFor([&] { return ui(r).cmdClose->isVisibleTo(&r); });
    const double s = seconds(rt);
    gProcessor = processorSeconds(RUSAGE_SELF) - before;
    listLines = ui(r).lstSkipped->count();
    modForms::unloadAll();
    return s;
}

void emptyFolder(const stdfs::path& folder) {
    for (auto& e : stdfs::directory_iterator(folder)) stdfs::remove_all(e.path());
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "");
    const bool noise = argc > 1 && std::string(argv[1]) == "--noise";
    testing_support::TempDir dir;
    const stdfs::path ipod = dir.path() / "ipod", store = dir.path() / "store",
                      target = dir.path() / "restore", peerTarget = dir.path() / "peer-restore";
    for (const auto& p : {ipod, store / "Stowfolds", target, peerTarget, dir.path() / "tmp"})
        stdfs::create_directories(p);
    setenv("MELLOWIN_DRIVES",
           ("E:=" + ipod.string() + ";F:=" + store.string() + ";T:=" + target.string()).c_str(), 1);
    setenv("MELLOWIN_REGISTRY", (dir.path() / "registry.sqlite").c_str(), 1);
    setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);
    QApplication app(argc, argv);
    platform::fs::DriveMap::reload();
    auto scripted = std::make_unique<platform::ui::ScriptedDialogs>();
    auto* dialogs = scripted.get();
    platform::ui::Dialogs::setInstance(std::move(scripted));
    modWizard::gEndProgram = [] {};
    makeIPod(ipod);
    std::mt19937_64 rng(42);

    if (noise) {
        const int files = argc > 2 ? std::atoi(argv[2]) : 4;
        const std::uint64_t each = (argc > 3 ? std::stoull(argv[3]) : 256) << 20;
        for (const char* ext : {".bin", ".mp3"}) {
            stdfs::remove_all(ipod / "iPod_Control/Music");
            for (int i = 0; i < files; ++i)
                writeRandom(ipod / "iPod_Control/Music/F00" / ("noise" + std::to_string(i) + ext),
                            each, rng);
            const double ours = backupThroughTheWizard(QString("noise") + ext);
            stdfs::remove(store / "peer.zip");
            const double zip =
                peer({"zip", "-q", "-r", "-0", (store / "peer.zip").string(), "."}, ipod);
            std::printf(
                "%d files of %llu MB random bytes named %s: wizard backup %.2f s, zip -r -0 %.2f "
                "s, ratio %.2f\n",
                files, static_cast<unsigned long long>(each >> 20), ext, ours, zip, ours / zip);
            stdfs::remove(store / "Stowfolds" / (std::string("noise") + ext + ".zip"));
        }
        return 0;
    }

    int entries = 70000, rounds = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--repeat" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            entries = std::atoi(argv[i]);
    }
    for (int i = 0; i < entries; ++i) {
        const std::string folder = "F" + std::to_string(i % 50);
        writeRandom(ipod / "iPod_Control/Music" / folder / ("S" + std::to_string(i) + ".dat"), 1024,
                    rng);
    }
    std::printf("%d entries of 1 KB (+ the iPod database) on the iPod, %d rounds\n", entries,
                rounds);

    Spread backupRatio, restoreRatio, firstAdded, firstAddedRatio, backupCpuRatio, restoreCpuRatio;
    for (int round = 0; round < rounds; ++round) {
        // The wizard and the peer take turns to go first, so that neither always meets the
        // caches and the machine's load as the other left them.
        const bool oursFirst = round % 2 == 0;
        double ours = 0, zip = 0, oursCpu = 0, zipCpu = 0;
        const auto runZip = [&] {
            stdfs::remove(store / "peer.zip");
            zip = peer({"zip", "-q", "-r", "-0", (store / "peer.zip").string(), "."}, ipod);
            zipCpu = gProcessor;
        };
        if (!oursFirst) runZip();
        ours = backupThroughTheWizard("iPod");
        oursCpu = gProcessor;
        if (oursFirst) runZip();
        const double first = gFirstAdded;
        const auto listed =
            testing_support::run({"unzip", "-Z1", (store / "Stowfolds/iPod.zip").string()});
        std::printf(
            "backup: wizard %.2f s, processor %.2f s (first file added %.2f s after the click), "
            "zip -r -0 %.2f s, processor %.2f s; ratio %.2f, processor %.2f (archive lists %zu "
            "lines)\n",
            ours, oursCpu, first, zip, zipCpu, ours / zip, oursCpu / zipCpu,
            static_cast<std::size_t>(std::count(listed.out.begin(), listed.out.end(), '\n')));
        backupRatio.add(ours / zip);
        backupCpuRatio.add(oursCpu / zipCpu);
        firstAdded.add(first);
        firstAddedRatio.add(first / zip);

        emptyFolder(target);
        emptyFolder(peerTarget);
        int listLines = 0;
        double restored = 0, unzip = 0, restoredCpu = 0, unzipCpu = 0;
        const auto runUnzip = [&] {
            unzip = peer({"unzip", "-q", "-o", (store / "Stowfolds/iPod.zip").string(), "-d",
                          peerTarget.string()},
                         dir.path());
            unzipCpu = gProcessor;
        };
        if (!oursFirst) runUnzip();
        restored = restoreThroughTheWizard(listLines);
        restoredCpu = gProcessor;
        if (oursFirst) runUnzip();
        std::printf(
            "restore: wizard %.2f s, processor %.2f s (%zu files written, event list %d lines), "
            "unzip %.2f s, processor %.2f s (%zu files); ratio %.2f, processor %.2f\n",
            restored, restoredCpu, filesBelow(target), listLines, unzip, unzipCpu,
            filesBelow(peerTarget), restored / unzip, restoredCpu / unzipCpu);
        restoreRatio.add(restored / unzip);
        restoreCpuRatio.add(restoredCpu / unzipCpu);
    }
    std::printf("backup / zip -r -0: %s\n", backupRatio.text().c_str());
    std::printf("restore / unzip: %s\n", restoreRatio.text().c_str());
    std::printf("processor time, backup / zip -r -0: %s\n", backupCpuRatio.text().c_str());
    std::printf("processor time, restore / unzip: %s\n", restoreCpuRatio.text().c_str());
    std::printf("first file added after the click: %s s; / zip -r -0: %s\n",
                firstAdded.text().c_str(), firstAddedRatio.text().c_str());

    // Abort half a second into a backup: how late the window takes the click, and how soon
    // after the answer the run has stopped.
    dialogs->expectMessage("Are you sure you wish to cancel the backup?", platform::ui::mb::Yes);
    frmBackup& b = modForms::backupForm();
    b.Form_Load();
    b.show();
    ui(b).txtBackupFolder->setText("F:\\Stowfolds");
    ui(b).txtName->setText("aborted");
    QElapsedTimer at;
    double clickLate = -1, stopped = -1;
    QElapsedTimer sinceClick;
    QTimer::singleShot(500, [&] {
        clickLate = at.elapsed() - 500;
        sinceClick.start();
        ui(b).cmdAbort->click();
    });
    at.start();
    ui(b).Command3->click();
    QObject::connect(&b.XceedZip1(), &platform::zip::ZipControl::ProcessCompleted64, &b,
                     [&] { stopped = sinceClick.isValid() ? seconds(sinceClick) : 0; });
    waitFor([&] { return stopped >= 0; });
    std::printf("abort: the click was taken %.0f ms late; the run had stopped %.3f s after it\n",
                clickLate, stopped);
    modForms::unloadAll();
    return 0;
}
