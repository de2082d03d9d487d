// getcover: files cover pictures of songs in the cover cache (see getcover_tool.h).
#include <QCoreApplication>

#include <cstdio>

#include "outside/getcover/getcover_tool.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    QString out, err;
    const int code = getcover::run(args, out, err);
    std::fputs(out.toUtf8().constData(), stdout);
    std::fputs(err.toUtf8().constData(), stderr);
    return code;
}
