// Mellowin: the program starts in the start-up sequence, not in a window, and then lives
// in the main window's event loop.
#include <unistd.h>
#include <QAbstractItemView>
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "main/app/mod_main_code.h"
#include "platform/cli/command_line.h"
#include "platform/fs/fs.h"
#include "platform/memory/heap.h"
#include "platform/memory/huge_pages.h"
#include "platform/ui/dialogs/dialogs.h"

namespace {

// The largest iPod database on any mounted drive, in bytes: what the start-up is about to
// read (the iPod it picks is one of these).
std::uintmax_t largestMountedDatabase() {
    std::uintmax_t largest = 0;
    try {
        const std::string drives = platform::fs::logicalDriveStrings();
        for (std::size_t at = 0; at + 3 <= drives.size(); at += 4) {
            const auto db =
                platform::fs::toNative(drives.substr(at, 3) + "iPod_Control\\iTunes\\iTunesDB");
            std::error_code ec;
            const std::uintmax_t size = db ? std::filesystem::file_size(*db, ec) : 0;
            if (!ec) largest = std::max(largest, size);
        }
    } catch (const std::exception&) {
        // No drive list: the program starts as it is and finds out for itself.
    }
    return largest;
}

// Where a script or test asks the program to end during its start (MLW_QUIT_AT): after a step
// of the start ("session"), or a number of turns of the event loop after the window shows
// ("shown+3"), when the window is closed as a user closes it.
struct QuitAt {
    std::string step;
    std::optional<int> turnsAfterShown;
};

std::optional<QuitAt> quitAtFromEnvironment() {
    if (!qEnvironmentVariableIsSet("MLW_QUIT_AT")) return std::nullopt;
    const std::string text = qEnvironmentVariable("MLW_QUIT_AT").toStdString();
    const std::string shown = "shown+";
    if (text.rfind(shown, 0) != 0) return QuitAt{text, std::nullopt};
    bool number = false;
    const int turns = QString::fromStdString(text.substr(shown.size())).toInt(&number);
    if (!number || turns < 0) return QuitAt{text, std::nullopt};
    return QuitAt{std::string(), turns};
}

// How many threads of the program's own are still there: those it starts bear the program's
// name, those of the libraries and the idle helpers their own. An end asked through MLW_QUIT_AT
// leaves none: every piece of work was stopped and waited for.
int ownThreadsLeft() {
    const auto nameOf = [](const std::filesystem::path& task) {
        std::ifstream in(task / "comm");
        std::string name;
        std::getline(in, name);
        return name;
    };
    // A thread just waited for may still be on its way out of the kernel for a moment: it
    // has let go of the program's memory by then (its size reads 0).
    const auto atWork = [](const std::filesystem::path& task) {
        std::ifstream in(task / "stat");
        std::string stat;
        std::getline(in, stat);
        std::istringstream fields(stat.substr(std::min(stat.size(), stat.rfind(')') + 1)));
        std::string field;
        // State, then twenty fields on to the size of its memory.
        for (int n = 0; n < 21 && fields >> field;) ++n;
        return fields && field != "0";
    };
    const std::filesystem::path self = "/proc/self/task";
    const std::string program = nameOf(self / std::to_string(::getpid()));
    int left = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(self, ec))
        if (task.path().filename() != std::to_string(::getpid()) &&
            nameOf(task.path()) == program && atWork(task.path()))
            ++left;
    return left;
}

// The end of a start ended through MLW_QUIT_AT, said for the script or test that asked it.
int endedAsAsked(int code) {
    if (const int left = ownThreadsLeft(); left > 0) {
        std::fprintf(stderr, "Mellowin ended with threads of its own still at work: %d\n", left);
        return 3;
    }
    return code;
}

// Closes the main window, as a user does, once the event loop has turned that often; with
// no window, the loop ends.
void closeAfterTurns(QWidget* window, int turns) {
    auto* turn = new QTimer(QCoreApplication::instance());
    turn->setInterval(0);
    QObject::connect(turn, &QTimer::timeout, turn,
                     [turn, turns, window = QPointer<QWidget>(window), left = turns]() mutable {
                         if (left-- > 0) return;
                         turn->stop();
                         std::printf("Mellowin closed %d turns after its window showed\n", turns);
                         std::fflush(stdout);
                         if (window)
                             window->close();
                         else
                             QCoreApplication::quit();
                     });
    turn->start();
}

}  // namespace

int main(int argc, char** argv) {
    const platform::cli::Program commandLine{
        .name = "mellowin",
        .usage = "mellowin",
        .about =
            "Mellowin: browse, edit, play, import, export, rip, burn, stream and back up the music "
            "of an iPod.",
        .qt = true};
    if (const auto answered = platform::cli::answer(argc, argv, commandLine)) return *answered;
    const std::uintmax_t database = largestMountedDatabase();
    platform::memory::useHugePagesFor(argv, database);
    // The song list is read on every core: their heaps are opened whole.
    platform::memory::growHeapsWholeFor(database);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Mellowin"));
    platform::ui::setApplicationTitle(QStringLiteral("Mellowin"));
    // A start that only checks the program comes up has no one at the screen: a prompt on
    // the way (no iPod, a full temp folder) goes to standard error with its first answer, so
    // that a failed start ends with 1 instead of waiting for a click.
    const bool quitAfterStart = qEnvironmentVariableIsSet("MLW_QUIT_AFTER_START");
    const std::optional<QuitAt> quitAt = quitAtFromEnvironment();
    // Prompts logged to a file for a test are said on standard error all the same: the script
    // that reads it learns why a start ended.
    const QString toStderr = QStringLiteral("/dev/stderr");
    if (platform::ui::LoggingDialogs::installFromEnvironment()) {
        if (quitAfterStart || quitAt)
            static_cast<platform::ui::LoggingDialogs&>(platform::ui::Dialogs::instance())
                .alsoTo(toStderr);
    } else if (quitAfterStart || quitAt) {
        platform::ui::Dialogs::setInstance(
            std::make_unique<platform::ui::LoggingDialogs>(toStderr));
    }
    if (!platform::ui::TempFolderUsable()) return 1;
    // Where the windows and panels are built and handed what they use; what it makes lives
    // as long as it does.
    ModMainCode::Startup startup;
    if (quitAt && !quitAt->turnsAfterShown && !startup.endAfter(quitAt->step)) {
        std::fprintf(stderr, "MLW_QUIT_AT: no step of the start is called \"%s\"\n",
                     quitAt->step.c_str());
        return 2;
    }
    // The converter needs nothing of the windows: it runs while they load.
    startup.startExtractionEarly();
    int code = 0;
    // The start goes on from the event loop whenever it waits; once it is over, the program
    // either lives in the main window or ends as asked.
    startup.main([&] {
        if (const std::exception_ptr stopped = startup.stoppedBy()) std::rethrow_exception(stopped);
        if (startup.endedEarly()) {
            std::printf("Mellowin ended after the start's step \"%s\"\n", quitAt->step.c_str());
            std::fflush(stdout);
            return QCoreApplication::exit(0);
        }
        // For scripts and tests that only ask whether the program comes up. The line tells a
        // benchmark the moment the window stands with its song grid filled, and how many rows
        // that grid held (-1: no grid), so that an empty grid is not taken for a fast one.
        if (quitAfterStart) {
            int rows = -1;
            for (QWidget* w : QApplication::allWidgets()) {
                auto* grid = qobject_cast<QAbstractItemView*>(w);
                if (grid && grid->model() && grid->objectName() == QLatin1String("grdMusic"))
                    rows = grid->model()->rowCount();
            }
            std::printf("Mellowin started: %d rows in the song grid\n", rows);
            std::fflush(stdout);
            return QCoreApplication::exit(0);
        }
        if (quitAt && quitAt->turnsAfterShown)
            closeAfterTurns(startup.mainWindow(), *quitAt->turnsAfterShown);
    });
    code = QApplication::exec();
    startup.endOfProgram();
    return quitAt ? endedAsAsked(code) : code;
}
