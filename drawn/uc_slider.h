#pragma once
// A slider for a whole number between Min and Max, its rail and thumb either two pictures
// or a drawn groove and button-face thumb. The user drags the thumb with the left button,
// or presses on the rail to bring the thumb's centre under the pointer and drags from there.
// The keyboard moves it as a drag would (the arrows a step, Page Up and Page Down a tenth,
// Home and End to the ends), and a screen reader reads and sets it as a slider.
#include <QImage>
#include <QWidget>

#include <cstdint>

#include "platform/errors/errors.h"
#include "platform/ui/control_support/control_support.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/property_bag/property_bag.h"

class ucSlider : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool Enabled READ Enabled WRITE setEnabledProperty)
    Q_PROPERTY(int BackColor READ BackColor WRITE setBackColor)
    Q_PROPERTY(int MousePointer READ MousePointer WRITE setMousePointer)
    Q_PROPERTY(QImage MouseIcon READ MouseIcon WRITE setMouseIcon)
    Q_PROPERTY(int Max READ Max WRITE setMax)
    Q_PROPERTY(int Min READ Min WRITE setMin)
    Q_PROPERTY(int Value READ Value WRITE setValue USER true)
    Q_PROPERTY(int Orientation READ Orientation WRITE setOrientation)
    Q_PROPERTY(int RailStyle READ RailStyle WRITE setRailStyle)
    Q_PROPERTY(QImage SliderImage READ SliderImage WRITE setSliderImage)
    Q_PROPERTY(QImage RailImage READ RailImage WRITE setRailImage)
    Q_PROPERTY(bool ShowValueTip READ ShowValueTip WRITE setShowValueTip)

public:
    explicit ucSlider(QWidget* parent = nullptr);

    bool Enabled() const { return enabled_; }
    void setEnabledProperty(bool value) { enabled_ = value; }
    int BackColor() const { return backColor_; }
    void setBackColor(int color);
    int MousePointer() const { return mousePointer_; }
    void setMousePointer(int pointer);
    QImage MouseIcon() const { return mouseIcon_; }
    void setMouseIcon(const QImage& icon);
    int Max() const { return max_; }
    // Refuses a top not above Min with the numbered error 380, Invalid property value; the thumb
    // stays where it is.
    void setMax(int New_Max);
    int Min() const { return min_; }
    // Refuses a bottom not below Max with the numbered error 380, Invalid property value; otherwise
    // Value jumps to it.
    void setMin(int New_Min);
    int Value() const { return value_; }
    // A value outside Min..Max is ignored.
    void setValue(int New_Value);
    int Orientation() const { return orientation_; }
    void setOrientation(int value);
    int RailStyle() const { return railStyle_; }
    void setRailStyle(int value);
    QImage SliderImage() const { return thumbPicture_; }
    void setSliderImage(const QImage& picture);
    QImage RailImage() const { return railPicture_; }
    void setRailImage(const QImage& picture);
    bool ShowValueTip() const { return showValueTip_; }
    void setShowValueTip(bool value) { showValueTip_ = value; }

    void InitProperties();
    void ReadProperties(const platform::ui::PropertyBag& bag);
    void WriteProperties(platform::ui::PropertyBag& bag) const;

    // The control's persistent picture.
    const QImage& surface() const { return surface_; }
    float thumbLeft() const { return thumbLeft_; }
    float thumbTop() const { return thumbTop_; }
    QSize thumbSize() const;
    QSize railSize() const;
    const platform::gdi::Rect& railRect() const { return railRect_; }
    bool dragging() const { return dragging_; }

    // Moves the thumb to `value` (kept inside Min..Max) as a user's drag there does: MouseDown,
    // the value, MouseUp, so a seek or a volume follows the keyboard as it follows the mouse.
    void moveAsUser(int value);

signals:
    void Click();
    void ArrivedFirst();
    void ArrivedLast();
    void Change();
    void MouseDown(short Shift);
    void MouseUp(short Shift);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void resetThumb();
    void layoutControl();
    void paint();
    void dragTo(float X, float Y);
    void valueFromThumb();

    bool enabled_ = true;
    platform::gdi::ColorLong backColor_ = platform::gdi::ColorLong(0x8000000F);
    int mousePointer_ = 0;
    QImage mouseIcon_;
    std::int32_t max_ = 10, min_ = 0, value_ = 0;
    int orientation_ = 1;
    int railStyle_ = 0;
    QImage thumbPicture_, railPicture_;
    bool showValueTip_ = true;

    bool dragging_ = false;
    float grabX_ = 0, grabY_ = 0;
    platform::gdi::Rect railRect_, thumbRect_;
    std::int32_t range_ = 10;
    std::int32_t lastValue_ = 0;
    float thumbLeft_ = 0, thumbTop_ = 0;
    bool inLayout_ = false;
    QImage surface_;
};
