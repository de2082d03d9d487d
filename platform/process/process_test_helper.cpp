// Run under a copied name by the process tests.
//   process_test_helper sleep        waits until it is ended
//   process_test_helper end-my-name  ends every copy of itself, itself last
#include <unistd.h>
#include <QCoreApplication>
#include <cstdio>
#include <cstring>

#include "platform/process/process.h"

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
    return 2;
}
