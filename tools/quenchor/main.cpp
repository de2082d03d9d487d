// Quenchor E: -- ends the suite's programs that could hold the iPod and unmounts it.
#include <QApplication>

#include "tools/quenchor/frm_quenchor.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    frmmain window(args.join(QLatin1Char(' ')));
    window.show();
    return QApplication::exec();
}
