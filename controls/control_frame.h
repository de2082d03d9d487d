#pragma once
// What the library's controls share: the Vietnamese switches, their window handle, the
// hand-off of the host's tooltip text to the tooltip window, hover tracking with the mouse
// capture, the form's ambient colour and font as persistence defaults, and the event
// arguments in the numbers hosts expect.
#include <QFont>
#include <QImage>
#include <QString>
#include <QVariant>
#include <QWidget>

#include "controls/property_bag.h"
#include "platform/ui/gdi/gdi.h"

class QKeyEvent;
class QMouseEvent;

// Where the pointer is over a clickable control, and whether the left button is held.
enum E_MouseEvent : int {
    eMouseLeaving = 0,
    eMouseLeavingClicking = 1,
    eMouseMoving = 2,
    eMouseMovingClicking = 3,
};

namespace corvalen {

using platform::gdi::ColorLong;

// A window handle for any widget: a number that stays the same for the widget's life and
// is never reused within the process; 0 for none.
qint32 handleOf(const QObject* widget);

// A font as forms store it (face name as typed, size in points); drawingFont makes the
// installed font that stands in for it.
QFont storedFont(const QString& faceName, double points, bool bold = false, bool italic = false,
                 bool underline = false, bool strikeOut = false);
QFont drawingFont(const QFont& stored);

// Event arguments: Button 1 left, 2 right, 4 middle; Shift 1 shift, 2 control, 4 alt;
// key codes as the platform's virtual keys (letters and digits as their upper-case
// characters, Space 32, arrows 37 to 40).
short mouseButtonOf(const QMouseEvent& e);   // the button that went down or up
short mouseButtonsOf(const QMouseEvent& e);  // the buttons held during a move
short shiftOf(Qt::KeyboardModifiers m);
short keyCodeOf(const QKeyEvent& e);
short keyAsciiOf(const QKeyEvent& e);  // 0 when the key types no character

// The pointer's screen position and the widget under it; the tooltip and hover tracking
// both ask these.
QPoint pointerPosition();
QWidget* widgetUnderPointer();

class ZolControl : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool TiengViet READ TiengViet WRITE setTiengViet)
    Q_PROPERTY(bool TooltipTiengViet READ TooltipTiengViet WRITE setTooltipTiengViet)
    Q_PROPERTY(qint32 Hwnd READ Hwnd)

public:
    explicit ZolControl(QWidget* parent = nullptr);

    virtual bool TiengViet() const { return tiengViet_; }
    virtual void setTiengViet(bool value);
    bool TooltipTiengViet() const { return tooltipTiengViet_; }
    void setTooltipTiengViet(bool value);
    qint32 Hwnd() const { return handleOf(this); }

    // Repaints at once.
    virtual void Refresh() = 0;
    // The library's about box, modal; whatever goes wrong on the way is ignored.
    void About();

    // What the control shows.
    const QImage& surface() const { return surface_; }

    // The host's ToolTipText for this control, empty when the host gives none.
    QString hostToolTipText() const;

    // The form that holds the control: its BackColor and Font are the defaults of the
    // controls' own, read at the moment of loading or saving.
    ColorLong formBackColor() const;
    QFont formFont() const;

signals:
    // The host's designer learns that the named property has to be saved again.
    void PropertyChanged(const QString& name);

protected:
    void markChanged(const QString& name) { emit PropertyChanged(name); }
    // The text as drawn: converted from VNI while TiengViet is on.
    QString shownText(const QString& stored) const;

    // Hands the host's tooltip text to the thread's tooltip window; an empty text
    // changes nothing.
    void handToolTip();
    // Inside means within the client area, ends included, with this window under the
    // pointer (a window over the control hides it from the pointer).
    bool pointerInside(float X, float Y) const;
    void captureMouse();
    void releaseCapture();

    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

    QImage surface_;
    bool tiengViet_ = true;
    bool tooltipTiengViet_ = false;
};

}  // namespace corvalen
