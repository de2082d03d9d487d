#pragma once
// A button drawn entirely from four pictures (up, down, hot, disabled). With a transparent
// background the mask colour of its picture lets the window behind show through, so the
// button takes the picture's shape. While the pointer is over it the button holds the
// mouse capture, so it sees the pointer leave and can put the normal picture back.
#include <QImage>
#include <QWidget>

#include "platform/ui/control_support/control_support.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/property_bag/property_bag.h"

class ActiveButton : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool Enabled READ Enabled WRITE setEnabledProperty)
    Q_PROPERTY(QImage ImageDown READ ImageDown WRITE setImageDown)
    Q_PROPERTY(QImage ImageHot READ ImageHot WRITE setImageHot)
    Q_PROPERTY(QImage ImageDisabled READ ImageDisabled WRITE setImageDisabled)
    Q_PROPERTY(int Style READ Style WRITE setStyle)
    Q_PROPERTY(int Value READ Value WRITE setValue)
    Q_PROPERTY(QImage ImageUp READ ImageUp WRITE setImageUp)
    Q_PROPERTY(int MaskColor READ MaskColor WRITE setMaskColor)
    Q_PROPERTY(int BackStyle READ BackStyle WRITE setBackStyle)

public:
    // The units the hosting container measures its children in; the release test compares
    // the event's twips with the size in these units.
    enum class HostScale { Twips, Pixels };

    explicit ActiveButton(QWidget* parent = nullptr);

    bool Enabled() const { return enabled_; }
    void setEnabledProperty(bool value);
    QImage ImageDown() const { return imageDown_; }
    void setImageDown(const QImage& picture);
    QImage ImageHot() const { return imageHot_; }
    void setImageHot(const QImage& picture);
    QImage ImageDisabled() const { return imageDisabled_; }
    void setImageDisabled(const QImage& picture);
    int Style() const { return style_; }
    void setStyle(int value);
    int Value() const { return value_; }
    void setValue(int value);
    QImage ImageUp() const { return imageUp_; }
    void setImageUp(const QImage& picture);
    int MaskColor() const { return maskColor_; }
    void setMaskColor(int color);
    int BackStyle() const { return backStyle_; }
    void setBackStyle(int value);

    void setHostScale(HostScale scale) { hostScale_ = scale; }
    HostScale hostScale() const { return hostScale_; }

    void InitProperties();
    void ReadProperties(const platform::ui::PropertyBag& bag);
    void WriteProperties(platform::ui::PropertyBag& bag) const;

    // What the button shows: its picture on its background, see-through pixels with alpha 0.
    const QImage& surface() const { return surface_; }
    // The picture currently shown (one of the four).
    const QImage& currentPicture() const { return picture_; }
    bool hasCapture() const { return capture_; }

signals:
    void MouseDown(short Button, short Shift, float X, float Y);
    void MouseMove(short Button, short Shift, float X, float Y);
    void MouseUp(short Button, short Shift, float X, float Y);
    void Click();
    void DblClick();
    // Declared for hosts that connect to them; the button never raises them.
    void KeyDown(short KeyCode, short Shift);
    void KeyPress(short KeyAscii);
    void KeyUp(short KeyCode, short Shift);
    void PropertyChanged(const QString& name);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    void showPicture(const QImage& picture);
    const QImage& normalPicture() const { return value_ != 0 ? imageDown_ : imageUp_; }
    const QImage& pressedPicture() const { return value_ != 0 ? imageHot_ : imageDown_; }
    QSize upHolderSize() const;
    void takeCapture();
    void releaseCapture();
    void refresh();
    bool moveInside(const QPointF& px) const;
    bool releaseInside(float X, float Y) const;

    bool enabled_ = true;
    QImage imageDown_, imageHot_, imageDisabled_, imageUp_;
    int style_ = 0;
    int value_ = 0;
    platform::gdi::ColorLong maskColor_ = 0xC0C0C0;
    int backStyle_ = 1;

    // The control's own picture, mask picture, mask colour and background style.
    QImage picture_, maskPicture_;
    platform::gdi::ColorLong controlMaskColor_ = 0xC0C0C0;
    int controlBackStyle_ = 1;

    QImage surface_;
    bool capture_ = false;
    bool pressedHere_ = false;
    bool afterDoubleClick_ = false;
    HostScale hostScale_ = HostScale::Twips;
};
