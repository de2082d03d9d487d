// Stand-in for the disc engine maker's access-driver installers (NMSAccess.exe and
// NMSAccessU.exe). Linux has no such driver: optical drives are opened through their device
// nodes, which udev gives to the "cdrom" group. The stand-in says whether this user can open
// every optical drive node, changes nothing on the system and ends: 0 when the drives can be
// used, 1 when some cannot. It writes a line to NMSACCESS_LOG when that is set, so that
// tests can see it ran.
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/cli/command_line.h"
#include "platform/disc/disc.h"

int main(int argc, char** argv) {
    const std::string self = std::filesystem::path(argc > 0 ? argv[0] : "nmsaccess").filename();
    const platform::cli::Program commandLine{
        .name = self,
        .usage = self + " [-install | -remove]",
        .about = "Says whether this user can open the optical drives; changes nothing.",
        .takesArguments = true,
        .options = {"install", "remove"}};
    if (const auto answered = platform::cli::answer(argc, argv, commandLine)) return *answered;
    QCoreApplication app(argc, argv);
    const QString name = QCoreApplication::applicationName();
    const QStringList args = app.arguments().mid(1);
    QStringList refused;
    const bool usable = platform::disc::canOpenOpticalDrives(&refused);
    QString line = name + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(": ");
    line += usable ? QStringLiteral("this user can open the optical drives; nothing to change")
                   : QStringLiteral("this user cannot open ") + refused.join(QStringLiteral(", ")) +
                         QStringLiteral("; ask for membership of the group that owns them");
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    const QByteArray log = qgetenv("NMSACCESS_LOG");
    if (!log.isEmpty()) {
        QFile f(QString::fromLocal8Bit(log));
        if (f.open(QIODevice::Append | QIODevice::Text)) QTextStream(&f) << line << '\n';
    }
    return usable ? 0 : 1;
}
