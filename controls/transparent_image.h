#pragma once
// A picture with one colour keyed out: the container shows through wherever the picture
// has that colour and wherever the control reaches beyond its picture. Without Stretch the
// control snaps to its picture's size.
#include <QImage>
#include <QWidget>

#include "controls/property_bag.h"
#include "platform/ui/gdi/gdi.h"

class ImageTrans_Zol : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QImage Picture READ Picture WRITE setPicture)
    Q_PROPERTY(int ColorTransparent READ ColorTransparent WRITE setColorTransparent)
    Q_PROPERTY(bool Transparent READ Transparent WRITE setTransparent)
    Q_PROPERTY(bool Stretch READ Stretch WRITE setStretch)

public:
    using ColorLong = platform::gdi::ColorLong;

    explicit ImageTrans_Zol(QWidget* parent = nullptr);

    QImage Picture() const { return picture_; }
    void setPicture(const QImage& v);
    ColorLong ColorTransparent() const { return colorTransparent_; }
    void setColorTransparent(ColorLong v);
    bool Transparent() const { return transparent_; }
    void setTransparent(bool v);
    bool Stretch() const { return stretch_; }
    void setStretch(bool v);

    // The library's about box, modal; whatever goes wrong on the way is ignored.
    void About();

    void ReadProperties(const corvalen::PropertyBag& bag);
    void WriteProperties(corvalen::PropertyBag& bag) const;

    // What the control shows, and the colour its surface is cleared to.
    const QImage& surface() const { return surface_; }
    ColorLong surfaceBackColor() const { return backColor_; }
    // The picture holder's size: the picture's, or 7 x 8 pixels without one.
    QSize holderSize() const;

signals:
    void PropertyChanged(const QString& name);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void changed(const char* key);
    void PaintImage();

    QImage picture_;
    ColorLong colorTransparent_ = 0;
    bool transparent_ = false;
    bool stretch_ = false;
    ColorLong backColor_;
    QImage surface_;
};
