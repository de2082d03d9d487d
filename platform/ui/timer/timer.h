#pragma once
// A timer with the rules the suite's windows are written against: an interval of 0
// never fires; enabling a timer that already runs keeps its phase; changing the
// interval of a running timer starts the count again. A tick that comes while the
// previous tick's handler is still running (it pumped events) is dropped rather than
// nested. While a TickHold lives, ticks wait: each timer that came due ticks once when the
// last hold ends, if it is still enabled.
#include <QObject>
#include <QTimer>
#include <functional>

namespace platform::ui {

class IntervalTimer : public QObject {
    Q_OBJECT
    Q_PROPERTY(int Interval READ Interval WRITE setInterval)
    Q_PROPERTY(bool Enabled READ Enabled WRITE setEnabled)
    // How many times it has ticked: a witness that the window's time has moved on.
    Q_PROPERTY(int Ticks READ Ticks)

public:
    explicit IntervalTimer(QObject* parent = nullptr, int interval = 0, bool enabled = false);

    int Interval() const { return interval_; }
    void setInterval(int ms);
    bool Enabled() const { return enabled_; }
    void setEnabled(bool on);
    int Ticks() const { return ticks_; }

signals:
    // The tick ("Timer" event).
    void Timer();

private:
    friend class TickHold;
    void apply();
    void tick();

    QTimer timer_;
    int interval_ = 0;
    bool enabled_ = false;
    bool inTick_ = false;
    int ticks_ = 0;
    bool waiting_ = false;  // came due during a hold
};

// Holds every IntervalTimer's ticks for its lifetime (holds may nest). The ticks that came
// due meanwhile are run from the event loop after the last hold ends, never inside its end.
class TickHold {
public:
    TickHold();
    ~TickHold();
    TickHold(const TickHold&) = delete;
    TickHold& operator=(const TickHold&) = delete;

    static bool held();
};

// A window deleted when closed must outlive each of its handlers that pumps events: the close
// box, Alt+F4 or Escape reaches it in the handler's middle, and closed then it would be freed
// under the handler still running on it. The window holds one CloseDelay; each such handler
// takes a Busy for its run; the window's close paths (closeEvent, reject) ask closeNow() first.
// A close asked meanwhile is remembered, tells the handler through closeWanted() so that it
// can stop where stopping loses nothing, and is made from the event loop once the last Busy
// has ended.
class CloseDelay {
public:
    // `closeAgain` closes the window; it runs with `window` as its context, so never after
    // the window is gone.
    CloseDelay(QObject& window, std::function<void()> closeAgain);
    CloseDelay(const CloseDelay&) = delete;
    CloseDelay& operator=(const CloseDelay&) = delete;

    class Busy {
    public:
        explicit Busy(CloseDelay& delay);
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        CloseDelay& delay_;
    };

    // False while a handler runs: the caller ignores the close, which is made later.
    [[nodiscard]] bool closeNow();
    bool closeWanted() const { return wanted_; }

private:
    QObject& window_;
    std::function<void()> closeAgain_;
    int busy_ = 0;
    bool wanted_ = false;
};

}  // namespace platform::ui
