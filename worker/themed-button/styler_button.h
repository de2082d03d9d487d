#pragma once
// StylerButton: a self-drawn push button with four colour themes, an icon, a caption with an
// optional effect, and looks for the disabled, normal, hover, focus and pressed states.
// Its Enabled property is the control's own: a disabled button still gets the mouse, the
// keys and the focus, and ignores them. Hover is found by a 50 ms timer that compares the
// widget under the pointer with the button, so a window that covers part of the button
// counts as outside.
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QVariant>
#include <QWidget>

#include <optional>

#include "platform/ui/control_support/control_support.h"
#include "platform/ui/property_bag/property_bag.h"
#include "platform/ui/timer/timer.h"
#include "worker/themed-button/styler_drawing.h"
#include "worker/themed-button/styler_paint.h"
#include "worker/themed-button/styler_surface.h"

class StylerButton : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int CaptionAlignment READ CaptionAlignment WRITE setCaptionAlignment)
    Q_PROPERTY(int IconAlignment READ IconAlignment WRITE setIconAlignment)
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(int ForeColor READ ForeColor WRITE setForeColor)
    Q_PROPERTY(int CaptionDisableColor READ CaptionDisableColor WRITE setCaptionDisableColor)
    Q_PROPERTY(int CaptionEffectColor READ CaptionEffectColor WRITE setCaptionEffectColor)
    Q_PROPERTY(int CaptionEffect READ CaptionEffect WRITE setCaptionEffect)
    Q_PROPERTY(short CaptionOffsetX READ CaptionOffsetX WRITE setCaptionOffsetX)
    Q_PROPERTY(short CaptionOffsetY READ CaptionOffsetY WRITE setCaptionOffsetY)
    Q_PROPERTY(short ShadowOffsetX READ ShadowOffsetX WRITE setShadowOffsetX)
    Q_PROPERTY(short ShadowOffsetY READ ShadowOffsetY WRITE setShadowOffsetY)
    Q_PROPERTY(int IconDisableColor READ IconDisableColor WRITE setIconDisableColor)
    Q_PROPERTY(int Theme READ Theme WRITE setTheme)
    Q_PROPERTY(bool FocusDottedRect READ FocusDottedRect WRITE setFocusDottedRect)
    Q_PROPERTY(bool Enabled READ Enabled WRITE setEnabledProperty)
    Q_PROPERTY(QFont Font READ Font WRITE setFontProperty)
    Q_PROPERTY(int IconTransparentColour READ IconTransparentColour WRITE setIconTransparentColour)
    Q_PROPERTY(QImage Icon READ Icon WRITE setIcon)
    Q_PROPERTY(int RoundedValue READ RoundedValue WRITE setRoundedValue)

public:
    // What the window that holds the button tells it: the name it gave the instance, its
    // font, and whether the program runs (the hover timer runs only then).
    struct Ambient {
        QString displayName;
        QFont font;
        bool userMode = true;
    };

    enum class Start { NewInstance, Loaded };
    // A new instance runs InitProperties at once; one to be loaded waits for ReadProperties.
    explicit StylerButton(QWidget* parent = nullptr, const Ambient& ambient = defaultAmbient(),
                          Start start = Start::NewInstance);
    ~StylerButton() override;

    static Ambient defaultAmbient();

    std::int32_t CaptionAlignment() const { return s_.CaptionAlignment; }
    void setCaptionAlignment(std::int32_t value);
    std::int32_t IconAlignment() const { return s_.IconAlignment; }
    void setIconAlignment(std::int32_t value);
    QString Caption() const { return s_.Caption; }
    void setCaption(const QString& value);
    styler::ColorLong ForeColor() const { return s_.ForeColor; }
    void setForeColor(styler::ColorLong value);
    styler::ColorLong CaptionDisableColor() const { return s_.CaptionDisableColor; }
    void setCaptionDisableColor(styler::ColorLong value);
    styler::ColorLong CaptionEffectColor() const { return s_.CaptionEffectColor; }
    void setCaptionEffectColor(styler::ColorLong value);
    std::int32_t CaptionEffect() const { return s_.CaptionEffect; }
    void setCaptionEffect(std::int32_t value);
    short CaptionOffsetX() const { return s_.CaptionOffsetX; }
    void setCaptionOffsetX(short value);
    short CaptionOffsetY() const { return s_.CaptionOffsetY; }
    void setCaptionOffsetY(short value);
    short ShadowOffsetX() const { return s_.ShadowOffsetX; }
    void setShadowOffsetX(short value);
    short ShadowOffsetY() const { return s_.ShadowOffsetY; }
    void setShadowOffsetY(short value);
    styler::ColorLong IconDisableColor() const { return s_.IconDisableColor; }
    void setIconDisableColor(styler::ColorLong value);
    std::int32_t Theme() const { return s_.Theme; }
    void setTheme(std::int32_t value);
    bool FocusDottedRect() const { return s_.FocusDottedRect; }
    void setFocusDottedRect(bool value);
    bool Enabled() const { return s_.Enabled; }
    void setEnabledProperty(bool value);
    // The font object, or an empty value when there is none.
    std::optional<QFont> fontObject() const { return s_.Font; }
    QFont Font() const { return s_.Font.value_or(QFont()); }
    void setFontProperty(const QFont& value);
    void setFontObject(const std::optional<QFont>& value);
    styler::ColorLong IconTransparentColour() const { return s_.IconTransparentColour; }
    void setIconTransparentColour(styler::ColorLong value);
    QImage Icon() const { return s_.Icon; }
    void setIcon(const QImage& value);
    std::int32_t RoundedValue() const { return s_.RoundedValue; }
    void setRoundedValue(std::int32_t value);

    // A block with a colour in each corner, drawn into a context the caller owns. Throws
    // platform::errors::Error when the size is unusable.
    QVariant DrawGradientFourColour(platform::gdi::Dc& objectHdc, std::int32_t Left,
                                    std::int32_t Top, std::int32_t Width, std::int32_t Height,
                                    std::int32_t TopLeftColour, std::int32_t TopRightColour,
                                    std::int32_t BottomLeftColour, std::int32_t BottomRightColour);
    void About() {}

    // The host's notifications.
    void InitProperties();
    // Throws platform::errors::Error at the first value that does not convert.
    void ReadProperties(const platform::ui::PropertyBag& bag);
    void WriteProperties(platform::ui::PropertyBag& bag) const;
    void Terminate();

    // What the button shows and holds, for the window and for tests.
    const styler::Surface& surface() const { return surface_; }
    const styler::ButtonState& state() const { return s_; }
    bool hoverTimerRunning() const { return tmrCheck_.Enabled(); }
    int paintCount() const { return paints_; }

signals:
    void Click();
    void DoubleClick();
    void KeyDown(short& KeyCode, short& Shift);
    void KeyPress(short& KeyAscii);
    void KeyUp(short& KeyCode, short& Shift);
    void MouseDown(short& Button, short& Shift, float& X, float& Y);
    void MouseMove(short& Button, short& Shift, float& X, float& Y);
    void MouseUp(short& Button, short& Shift, float& X, float& Y);
    void MouseEnters(int X, int Y);
    void MouseLeaves(int X, int Y);
    // The host's property-changed notification, with the property's name.
    void PropertyChanged(const QString& name);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void Redraw();
    void fitSurface();
    void applyRegion();
    void changed(const char* name);
    void tmrCheck_Timer();
    void startHoverTimer();

    // The control's own handlers, as the platform's notifications reach them.
    void onClick();
    void onDoubleClick();
    void onKeyDown(short keyCode, short shift);
    void onKeyPress(short keyAscii);
    void onKeyUp(short keyCode, short shift);
    void onMouseDown(short button, short shift, float x, float y);
    void onMouseMove(short button, short shift, float x, float y);
    void onMouseUp(short button, short shift, float x, float y);

    styler::ButtonState s_;
    styler::Surface surface_;
    Ambient ambient_;
    platform::ui::IntervalTimer tmrCheck_;
    bool regionQueued_ = false;
    bool clickArmed_ = false;
    int paints_ = 0;
};
