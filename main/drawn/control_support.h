#pragma once
// What the user-drawn controls share: the host's property bag, the error a setter reports
// to its caller, and the mouse arguments of their events.
#include <QImage>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <stdexcept>

class QMouseEvent;
class QWidget;

namespace drawn {

// The values a window stores for one placed control, by property name. As in the
// original's bags, a value equal to its default is not written, and names match whatever
// their case.
class PropertyBag {
public:
    QVariant ReadProperty(const QString& name, const QVariant& defaultValue = {}) const;
    void WriteProperty(const QString& name, const QVariant& value,
                       const QVariant& defaultValue = {});
    bool contains(const QString& name) const;
    // The stored names in the order they were written.
    QStringList names() const;

private:
    QList<QPair<QString, QVariant>> entries_;
};

// An invalid value given to a setter that refuses it to its caller.
class PropertyError : public std::runtime_error {
public:
    explicit PropertyError(int number, const char* description)
        : std::runtime_error(description), number_(number) {}
    int number() const { return number_; }

private:
    int number_;
};
inline PropertyError invalidPropertyValue() {
    return PropertyError(380, "Invalid property value");
}

// Mouse arguments as the controls' events carry them: Button 1 left, 2 right, 4 middle;
// Shift 1 shift, 2 control, 4 alt.
short mouseButton(const QMouseEvent& e);   // the button that went down or up
short mouseButtons(const QMouseEvent& e);  // the buttons held during a move
short shiftState(const QMouseEvent& e);

// The pointer the MousePointer values name; 99 uses the custom picture.
void applyMousePointer(QWidget* w, int pointer, const QImage& icon);

}  // namespace drawn
