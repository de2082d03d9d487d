/*
 * Finds the drive that holds the iPod's database and works out what kind of iPod it is. The
 * results gather in one shared IPodIdentity: FindIPodDrive stores the root, and the type and model
 * steps start from it. FindiPod runs the drive search itself, whereas FindIPodType uses whatever
 * root is already stored. The debug log, the GUID lookup and the program's end go through a
 * replaceable set of functions.
 */
#include "common/ipod_discovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QLocale>
#include <QTextStream>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/firewire_guid.h"
#include "common/info_log.h"
#include "common/ipod_session.h"
#include "common/paths.h"
#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/fs/native_path.h"
#include "platform/ui/dialogs/dialogs.h"

namespace ModMainCode {

namespace {
// iPod() returns a reference to this object, so whoever keeps that reference sees later changes.
// Copy it to hold on to an earlier state.
IPodIdentity gIPod;
}  // namespace

const IPodIdentity& iPod() {
    return gIPod;
}

void setIPod(IPodIdentity identity) {
    gIPod = std::move(identity);
}

// The change works on the live object: fields it doesn't touch keep their values, and if it
// throws, what it has already assigned stays.
void updateIPod(const std::function<void(IPodIdentity&)>& change) {
    change(gIPod);
}

IPodIdentity& iPodForTests() {
    return gIPod;
}

void resetDiscoveryGlobals() {
    setIPod({});
}

namespace {

const QString kLogModule = QStringLiteral("Bramwyn_frmMain");

void log(const QString& text) {
    // An empty debugLog function switches the log off; calling it would throw.
    if (discoveryServices().debugLog) discoveryServices().debugLog(kLogModule, text, QString());
}

// A rooted path without a drive ("\iPod_Control\...") names that path on the drive of the
// current folder.
QString onCurrentDrive(const QString& rooted) {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (ec) return rooted;
    const std::string win = platform::fs::toWindows(cwd);
    // The first two characters are the drive and its colon, so a current folder "E:\Music" gives
    // "E:" before the rooted path.
    return QString::fromStdString(win.substr(0, 2)) + rooted;
}

void throwSystemError(int code) {
    throw platform::errors::Error(
        code, QString(), QStringLiteral("A system call returned an error code of %1").arg(code));
}

}  // namespace

DiscoveryServices& discoveryServices() {
    // Built at the first call and handed out by reference, so a replaced function stays in force
    // for the rest of the run.
    static DiscoveryServices services{
        [](const QString& module, const QString& text, const QString& detail) {
            debugLog(module, text, detail);
        },
        [] { return modDB::FirewireGuid(); },
        [] { std::exit(0); },
    };
    return services;
}

QString GetDriveStrings() {
    const std::string list = platform::fs::logicalDriveStrings();
    if (list.empty()) return {};
    // The size is passed along because the list has NULs inside it; without it the text would end
    // after the first drive.
    return QString::fromLatin1(list.data(), static_cast<qsizetype>(list.size()));
}

QString GetVolumeLabel(const QString& drive) {
    QString root = drive;
    // An empty drive names the drive of the current folder, as the system takes it.
    if (root.isEmpty()) root = onCurrentDrive("\\");
    // Brings the short forms to a root path: "E" and "E:" both become "E:\". Anything longer is
    // used as given.
    if (root.size() == 1)
        root += ":\\";
    else if (root.size() == 2 && root.endsWith(':'))
        root += '\\';
    if (!platform::fs::exists(root.toStdString())) throwSystemError(3);  // path not found
    return QString::fromStdString(platform::fs::volumeLabel(root.toStdString()));
}

QString FindIPodDrive() {
    const QString list = GetDriveStrings();
    QString found;
    // Steps from entry to entry, "C:\" and its NUL making four characters. A NUL where an entry
    // should begin is the end of the list.
    for (qsizetype at = 0; at < list.size() && list[at] != QChar(0); at += 4) {
        const QString entry = list.mid(at, 3);
        // A: is by convention the floppy drive, so it isn't probed.
        if (entry.compare("A:\\", Qt::CaseInsensitive) == 0) continue;
        QString probe = entry.toUpper() + "iPod_Control\\iTunes\\iTunesDB";
        if (PathExists(probe)) {
            found = entry;
            // The first match in the order of the list wins.
            break;
        }
    }
    QString onCurrent = onCurrentDrive("\\iPod_Control\\iTunes\\iTunesDB");
    // A database on the current drive is enough to enter this branch even when the loop found
    // none. The root then stays empty, which GetVolumeLabel takes as the current drive.
    if (!found.isEmpty() || PathExists(onCurrent)) {
        QString root = found;
        root.replace("\\\\", "\\");
        // Turns "E:\" into "E:", the form in which the root is kept.
        if (root.endsWith('\\')) root.chop(1);
        updateIPod([&](IPodIdentity& found) {
            found.root = root;
            // If the space can't be read, the capacity keeps its former value.
            if (auto space = platform::fs::space((root.left(2) + "\\").toStdString()))
                found.capacity = static_cast<qint64>(space->total / 100000);
            // Can throw when the drive can't be asked; root and capacity are already stored by
            // then.
            found.name = GetVolumeLabel(root);
        });
        return root;
    }
    // Only the root is cleared. Name, model, type and GUID of an earlier find remain until
    // something replaces them.
    updateIPod([](IPodIdentity& found) { found.root.clear(); });
    return {};
}

void FindIPodType() {
    platform::errors::Procedure proc("Mellowin.ModMainCode.FindIPodType");
    QString type;
    proc.step(1, [] { log("Entering FindIPodType..."); });
    QString path = iPod().root + "ipod_control\\device\\sysinfo";
    // Read beneath the session's iPod root: a link planted as the file is no device file of
    // the iPod's, and nothing outside the iPod is read through it.
    const auto session = IPodSessionOf(iPod().root);
    const std::filesystem::path file = platform::fs::nativePath(path).toStdString();
    bool present = PathExists(path);
    if (present && session) {
        // With a session, only a regular file counts. Anything else, or an exception from the
        // check, is treated as no file and leads to an empty type.
        struct ::stat st {};
        try {
            present = session->stat(file, st) && S_ISREG(st.st_mode);
        } catch (const std::exception&) {
            present = false;
        }
    }
    if (present) {
        std::optional<std::string> found;
        proc.step(3, [&] {
            std::string text;
            if (session) {
                const int fd = session->open(file, O_RDONLY | O_CLOEXEC);
                if (fd < 0) throw std::runtime_error("File not found");
                char block[4096];
                ssize_t got;
                while ((got = ::read(fd, block, sizeof block)) > 0)
                    text.append(block, static_cast<std::size_t>(got));
                ::close(fd);
                // Tested after the close, so the descriptor is released before the exception
                // leaves.
                if (got < 0) throw std::runtime_error("File not found");
            } else {
                std::ifstream in(file);
                if (!in) throw std::runtime_error("File not found");
                text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            // Both ways of reading end in one text, so the search for the line is written once.
            std::istringstream in(text);
            std::string line;
            while (std::getline(in, line)) {
                // getline splits at the line feed, so a file with Windows line ends leaves a
                // carriage return here.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                // 21 is the length of the name compared with. A shorter line gives a shorter
                // piece, which simply doesn't match.
                if (platform::fs::iequals(std::string_view(line).substr(0, 21),
                                          "boardHwSwInterfaceRev")) {
                    found = line;
                    break;
                }
            }
        });
        if (!found) {
            updateIPod([](IPodIdentity& found) { found.type.clear(); });
            log("iPod config file is empty - looks like iTunes deleted it :-(");
            log("Exit FindIPodType...");
            return;
        }
        // Skips the 21 characters of the name and two more for the separator:
        // "boardHwSwInterfaceRev: 0x000B0005 (x)" leaves "0x000B0005 (x)", and the next step cuts
        // that at the blank. A line of 23 characters or fewer gives an empty value, which has no
        // blank and makes that step throw.
        QString value =
            QString::fromStdString(found->size() > 23 ? found->substr(23) : std::string());
        proc.step(4, [&] {
            const qsizetype blank = value.indexOf(' ');
            if (blank < 0) throw std::runtime_error("Invalid procedure call or argument");
            value = value.left(blank);
        });
        log("iPod config file found and Model is: " + value);
        // Upper case makes the comparison ignore case, which is why the constants begin with "0X".
        // A revision not listed leaves the type empty.
        const QString v = value.toUpper();
        if (v == "0X00040013")
            type = "OLD";
        else if (v == "0X000C0005" || v == "0X000C0006")
            type = "NANO";
        else if (v == "0X000B0005" || v == "0X000B0010")
            type = "VIDEO";
    }
    // Also reached when there was no file, and then it clears a type left from an earlier run.
    updateIPod([&](IPodIdentity& found) { found.type = type; });
    log("Model set to " + type);
    log("Exit FindIPodType...");
}

QString formatByteSize(double bytes) {
    const QLocale locale = QLocale::system();
    // Tested from the largest unit down, so the first match is the right one: 30000000000 bytes
    // give 27.94 GB.
    if (bytes >= 1073741824.0) return locale.toString(bytes / 1073741824.0, 'f', 2) + " GB";
    if (bytes >= 1048576.0) return locale.toString(bytes / 1048576.0, 'f', 2) + " MB";
    if (bytes >= 1024.0) return locale.toString(bytes / 1024.0, 'f', 2) + " KB";
    return locale.toString(bytes, 'f', 0) + " bytes";
}

// Works from the rounded display text, not from the bytes. For 30000000000 bytes "27.94 GB"
// becomes 28, then 29, then 30: "VIDEO" without the marker, "NANO_3G" with it. Below one GB the
// number stays 0, which gives "NANO" or "NANO_3G".
QString modelClassForSize(std::uint64_t totalBytes, bool neverIndexMarker) {
    const QString text = formatByteSize(static_cast<double>(totalBytes));
    long number = 0;
    if (text.contains("GB", Qt::CaseInsensitive)) {
        QString rest = text;
        rest.remove("GB", Qt::CaseInsensitive);
        bool ok = false;
        // Must use the same locale as formatByteSize, or a decimal comma written there could not
        // be read back here.
        const double v = QLocale::system().toDouble(rest.trimmed(), &ok);
        // Rounded to the nearest whole number, halves to the even neighbour.
        if (ok) number = std::lrint(v);
    }
    if (number > 0) number += 1;
    if (number == 29) number = 30;
    if (number == 79) number = 80;
    if (number == 159) number = 160;
    if (neverIndexMarker) return number > 60 ? "CLASSIC" : "NANO_3G";
    return number > 25 ? "VIDEO" : "NANO";
}

void FindiPod() {
    platform::errors::Procedure proc("FindiPod");
    QString drive;
    // Has to come first, because the next step measures the drive named by the root it stores.
    proc.step(1, [&] { drive = FindIPodDrive(); });
    // Without a drive, the model, the GUID and iPodModel.txt stay as they were.
    if (drive.isEmpty()) return;
    QString cls;
    proc.step(2, [&] {
        const auto space = platform::fs::space((iPod().root.left(2) + "\\").toStdString());
        if (!space) throwSystemError(21);  // the device is not ready
        QString marker = iPod().root + ".metadata_never_index";
        cls = modelClassForSize(space->total, PathExists(marker));
    });
    updateIPod([&](IPodIdentity& found) { found.model = cls.toLower(); });
    try {
        const QString file = platform::fs::nativePath(GetTempFolder() + "iPodModel.txt");
        QFile out(file);
        if (file.isEmpty() || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error("cannot write iPodModel.txt");
        const QByteArray line = "model = " + iPod().model.toUtf8() + "\r\n";
        // QFile buffers its output, so a full disk may show only at the flush; both results are
        // needed.
        if (out.write(line) != line.size() || !out.flush())
            throw std::runtime_error("cannot write iPodModel.txt");
        // Inside the try block, so an exception from the GUID lookup also ends in the message and
        // the program's end below.
        const QString guid =
            discoveryServices().firewireGuid ? discoveryServices().firewireGuid() : QString();
        updateIPod([&](IPodIdentity& found) { found.firewireGuid = guid; });
    } catch (const std::exception&) {
        platform::ui::MsgBox(
            "Unable to write to windows temp folder.  This could be because drive C: is full or "
            "your "
            "anti-virus software is blocking this folder.");
        // The default exits the process. A replacement that returns, as a test might use, lets
        // FindiPod return normally with the model already set.
        discoveryServices().endProgram();
    }
}

}  // namespace ModMainCode
