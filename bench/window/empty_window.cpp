// The yardstick of a start: a Qt Widgets program of the main window's kind with nothing of
// the program in it: a top-level window the main window's size holding an empty tree view
// (the song grid's kind), shown under the same window manager. What it costs from its start
// to taking input is what any program of this kind pays before it reads a single song.
//   empty_window                 shows the window and runs until closed
//   MLW_QUIT_AFTER_START=1       prints "Window started" once the window is shown, and ends
#include <QApplication>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setObjectName(QStringLiteral("frmMain"));
    window.setWindowTitle(QStringLiteral("Empty window"));
    window.resize(766, 681);
    auto* layout = new QVBoxLayout(&window);
    auto* grid = new QTreeView(&window);
    grid->setObjectName(QStringLiteral("grdMusic"));
    QStandardItemModel model(0, 12);
    grid->setModel(&model);
    layout->addWidget(grid);
    window.show();
    if (qEnvironmentVariableIsSet("MLW_QUIT_AFTER_START")) {
        QApplication::processEvents();
        std::printf("Window started\n");
        std::fflush(stdout);
        return 0;
    }
    return QApplication::exec();
}
