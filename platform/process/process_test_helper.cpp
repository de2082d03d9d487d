// Run under a copied name by the process tests.
//   process_test_helper sleep        waits until it is ended
//   process_test_helper end-my-name  ends every copy of itself, itself last
//   process_test_helper watch-owner FILE    writes "watching" to FILE, then "ended" once its
//                                           starter has ended; "no owner" when none is named
//   process_test_helper start-watcher FILE  starts a detached watch-owner, then waits
#include <unistd.h>
#include <QCoreApplication>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "platform/process/owner.h"
#include "platform/process/process.h"

namespace {

void note(const char* file, const char* text) {
    QFile f(QString::fromLocal8Bit(file));
    if (f.open(QIODevice::Append)) f.write(QByteArray(text) + '\n');
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "sleep") == 0) {
        for (;;) ::pause();
    }
    if (argc > 1 && std::strcmp(argv[1], "end-my-name") == 0) {
        QCoreApplication app(argc, argv);
        const QString me = platform::process::executableFileName(::getpid());
        QList<qint64> pids;
        for (const auto& e : platform::process::snapshot())
            if (e.exeName == platform::process::originalName(me)) pids << e.pid;
        platform::process::endProcesses(pids, 500);
        std::puts("survived");
        return 3;
    }
    if (argc > 2 && std::strcmp(argv[1], "watch-owner") == 0) {
        QCoreApplication app(argc, argv);
        const char* file = argv[2];
        if (!platform::process::whenOwnerEnds(&app, [&] {
                note(file, "ended");
                app.exit(0);
            })) {
            note(file, "no owner");
            return 4;
        }
        note(file, "watching");
        // Never left behind by a test that failed.
        QTimer::singleShot(120000, &app, [&] { app.exit(5); });
        return app.exec();
    }
    if (argc > 2 && std::strcmp(argv[1], "start-watcher") == 0) {
        QCoreApplication app(argc, argv);
        if (!platform::process::startDetached(
                QCoreApplication::applicationFilePath(),
                {QStringLiteral("watch-owner"), QString::fromLocal8Bit(argv[2])}))
            return 3;
        for (;;) ::pause();
    }
    return 2;
}
