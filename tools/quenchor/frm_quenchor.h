#pragma once
// Quenchor's one window: a small black banner "Shutting down Mellowin" that, half a
// second after it first becomes active, ends the suite's programs that could hold the
// iPod and hands the drive to the outside unmount tool.
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "platform/ui/timer/timer.h"

// What the close-down needs of the system; tests replace these.
struct QuenchorServices {
    std::function<void(int ms)> wait;
    // Asks our own programs of that name to end and waits up to `graceMs` before forcing.
    std::function<void(const QString& name, int graceMs)> endPrograms;
    // Waits up to `ms` for our own programs of that name to end by themselves.
    std::function<void(const QString& name, int ms)> awaitEnd;
    // Starts a program of ours (original name) hidden, without waiting.
    std::function<void(const QString& original, const QStringList& args)> startHidden;
    std::function<void()> endProgram;
};

// The drive the command line names: its first two characters, blanks removed.
QString quenchorDrive(const QString& commandLine);

class frmmain : public QWidget {
    Q_OBJECT
public:
    explicit frmmain(const QString& commandLine, QWidget* parent = nullptr);

    QuenchorServices& services() { return services_; }
    platform::ui::IntervalTimer Timer1;
    QLabel* Label1 = nullptr;

    void Form_Activate();
    void Timer1_Timer();

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    QString drive_;
    QuenchorServices services_;
};
