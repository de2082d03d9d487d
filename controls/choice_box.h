#pragma once
// What the check box and the option button share: their properties and how they are
// stored, the four looks and the events that move between them, the caption with its
// shadow and focus rectangle, and the see-through background.
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QString>

#include "controls/control_frame.h"
#include "controls/property_bag.h"
#include "platform/ui/gdi/dc.h"

namespace corvalen {

// The looks of the box.
enum class Look { Normal, Hover, Pressed, Disabled };

class ChoiceBox : public ZolControl {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(int Forecolor READ Forecolor WRITE setForecolor)
    Q_PROPERTY(int BackColor READ BackColor WRITE setBackColor)
    Q_PROPERTY(bool Transparent READ Transparent WRITE setTransparent)
    Q_PROPERTY(int Alignment READ Alignment WRITE setAlignment)
    Q_PROPERTY(QFont Font READ Font WRITE setFont)
    Q_PROPERTY(bool Shadow READ Shadow WRITE setShadow)
    Q_PROPERTY(int ShadowColor READ ShadowColor WRITE setShadowColor)
    Q_PROPERTY(bool Enabled READ Enabled WRITE setEnabledProperty)
    Q_PROPERTY(bool Checked READ Checked WRITE setChecked)

public:
    // The caption a saved control without a "Caption" entry gets.
    static constexpr const char* kDefaultCaption = "Nu1t kie63m";

    QString Caption() const { return caption_; }
    void setCaption(const QString& value);
    ColorLong Forecolor() const { return forecolor_; }
    void setForecolor(ColorLong value);
    ColorLong BackColor() const { return backColor_; }
    void setBackColor(ColorLong value);
    bool Transparent() const { return transparent_; }
    void setTransparent(bool value);
    int Alignment() const { return alignment_; }
    void setAlignment(int value);
    QFont Font() const { return font_; }
    void setFont(const QFont& value);
    bool Shadow() const { return shadow_; }
    void setShadow(bool value);
    ColorLong ShadowColor() const { return shadowColor_; }
    void setShadowColor(ColorLong value);
    bool Enabled() const { return enabled_; }
    void setEnabledProperty(bool value);
    bool Checked() const { return checked_; }
    void setChecked(bool value);

    void Refresh() override;

    void InitProperties();
    void ReadProperties(const PropertyBag& bag);
    void WriteProperties(PropertyBag& bag);

    int hoverState() const { return hoverState_; }
    bool hasFocusRect() const { return hasFocus_; }
    // Where the box's top-left pixel lies for the current size and alignment.
    QPoint boxOrigin() const;
    // The focus rectangle drawn at the last repaint (empty without focus).
    platform::gdi::Rect lastFocusRect() const { return focusRect_; }

signals:
    void Click();
    void MouseDown(short& Button, short& Shift, float& X, float& Y);
    void MouseMove(short& Button, short& Shift, float& X, float& Y);
    void MouseUp(short& Button, short& Shift, float& X, float& Y);
    void MouseLeave(short& Button, short& Shift, float& X, float& Y);
    void KeyDown(short& KeyCode, short& Shift);
    void KeyPress(short& KeyAscii);
    void KeyUp(short& KeyCode, short& Shift);

protected:
    ChoiceBox(const QString& startCaption, QWidget* parent);

    virtual void PaintBox(platform::gdi::Dc& dc, Look look, bool checked) = 0;
    // What a click does to the control's own value (toggle or select), before Click.
    virtual void applyClick() = 0;
    void setCheckedQuietly(bool value) { checked_ = value; }

    void PaintCaption(platform::gdi::Dc& dc);

    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    friend class ChoiceBoxAccessible;
    void leftPress(short shift, float X, float Y);
    void pressSteps(short button, short shift, float X, float Y);
    void clickNotification();
    void runClick();

    QString startCaption_;
    QString caption_;
    ColorLong forecolor_ = 0;
    ColorLong backColor_ = platform::gdi::systemColor(platform::gdi::COLOR_BTNFACE);
    bool transparent_ = false;
    int alignment_ = 0;
    QFont font_;
    bool shadow_ = true;
    ColorLong shadowColor_ = 0xFFFFFF;
    bool enabled_ = true;
    bool checked_ = false;

    bool hasFocus_ = false;
    int hoverState_ = eMouseLeaving;
    int pressButton_ = 0;
    QPoint lastCursorPos_;
    platform::gdi::Rect focusRect_;

    bool pressedHere_ = false;
    bool inDoubleClick_ = false;
};

}  // namespace corvalen

class CheckBox_Zol : public corvalen::ChoiceBox {
    Q_OBJECT

public:
    explicit CheckBox_Zol(QWidget* parent = nullptr);

protected:
    void PaintBox(platform::gdi::Dc& dc, corvalen::Look look, bool checked) override;
    void applyClick() override;
};

class OptionBox_Zol : public corvalen::ChoiceBox {
    Q_OBJECT

public:
    explicit OptionBox_Zol(QWidget* parent = nullptr);

    // Unchecks every other option button that shares this one's container.
    void ClearChecks();

    // The six stored pictures: normal, hover, pressed, disabled, green dot, grey dot.
    static const QImage& Pic(int index);

protected:
    void PaintBox(platform::gdi::Dc& dc, corvalen::Look look, bool checked) override;
    void applyClick() override;
};
