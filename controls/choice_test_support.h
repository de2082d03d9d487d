#pragma once
// Driving the option and check boxes as the window system would: mouse events with the
// pointer really placed, so that the control's own "window under the pointer" test sees it.
#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <string>
#include <vector>

#include "controls/choice_box.h"

namespace choice_test {

inline void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button,
                  Qt::MouseButtons held, ulong timestamp = 0) {
    QCursor::setPos(w->mapToGlobal(at));
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, Qt::NoModifier);
    e.setTimestamp(timestamp);
    QApplication::sendEvent(w, &e);
}

inline void press(QWidget* w, QPoint at, Qt::MouseButton b = Qt::LeftButton, ulong ts = 0) {
    mouse(w, QEvent::MouseButtonPress, at, b, b, ts);
}
inline void release(QWidget* w, QPoint at, Qt::MouseButton b = Qt::LeftButton, ulong ts = 0) {
    mouse(w, QEvent::MouseButtonRelease, at, b, Qt::NoButton, ts);
}
inline void move(QWidget* w, QPoint at, Qt::MouseButtons held = Qt::NoButton) {
    mouse(w, QEvent::MouseMove, at, Qt::NoButton, held);
}
inline void click(QWidget* w, QPoint at = {30, 8}, Qt::MouseButton b = Qt::LeftButton) {
    static ulong clock = 100000;
    clock += 5000;  // far apart, so that no two clicks make a double click
    press(w, at, b, clock);
    release(w, at, b, clock + 10);
}

// Records the events of a box in the order they come.
struct EventLog {
    std::vector<std::string> events;
    bool checkedAtClick = false;

    void attach(corvalen::ChoiceBox* box) {
        QObject::connect(box, &corvalen::ChoiceBox::Click, [this, box] {
            events.push_back("Click");
            checkedAtClick = box->Checked();
        });
        auto mouseEvent = [this](const char* name) {
            return [this, name](short& b, short&, float& x, float& y) {
                events.push_back(std::string(name) + "(" + std::to_string(b) + "," +
                                 std::to_string(int(x)) + "," + std::to_string(int(y)) + ")");
            };
        };
        QObject::connect(box, &corvalen::ChoiceBox::MouseDown, mouseEvent("Down"));
        QObject::connect(box, &corvalen::ChoiceBox::MouseUp, mouseEvent("Up"));
        QObject::connect(box, &corvalen::ChoiceBox::MouseLeave, mouseEvent("Leave"));
        QObject::connect(box, &corvalen::ChoiceBox::MouseMove, mouseEvent("Move"));
        QObject::connect(box, &corvalen::ChoiceBox::KeyDown, [this](short& code, short&) {
            events.push_back("KeyDown(" + std::to_string(code) + ")");
        });
    }
    // The events whose names start with one of the prefixes.
    std::vector<std::string> only(std::initializer_list<const char*> prefixes) const {
        std::vector<std::string> out;
        for (const auto& e : events)
            for (const char* p : prefixes)
                if (e.rfind(p, 0) == 0) out.push_back(e);
        return out;
    }
};

}  // namespace choice_test
