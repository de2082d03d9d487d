// Quillane, the worker: runs one export, sync or disc-write job per start.
#include <QApplication>
#include <QStringList>

#include "platform/cli/command_line.h"
#include "platform/process/owner.h"
#include "platform/ui/dialogs/dialogs.h"
#include "platform/ui/dialogs/questions.h"
#include "worker/burn/frm_burn.h"
#include "worker/program/frm_main_mutex.h"

int main(int argc, char** argv) {
    const platform::cli::Program commandLine{.name = "quillane",
                                             .usage = "quillane /export | /sync | /burn",
                                             .about =
                                                 "Quillane: runs the export, sync or disc-write "
                                                 "job that Mellowin left in the temp folder.",
                                             .takesArguments = true,
                                             .qt = true};
    if (const auto answered = platform::cli::answer(argc, argv, commandLine)) return *answered;
    QApplication app(argc, argv);
    platform::ui::setApplicationTitle(QStringLiteral("Mutex"));
    platform::ui::LoggingDialogs::installFromEnvironment();
    if (!platform::ui::TempFolderUsable()) return 1;
    PlugBurnWindow();
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
    // A job whose starter has ended has no one left at its questions: the first one open or
    // asked from then on ends the worker, through the job's own end.
    platform::process::whenOwnerEnds(&app, [] { platform::ui::endAtQuestions(0); });
    frmMainMutex start(arguments.join(QLatin1Char(' ')));
    start.Form_Load();
    start.show();
    return app.exec();
}
