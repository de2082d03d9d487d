/*
 * Keeps the finished look in surface_, which paintEvent only copies to the window. Each property
 * setter goes through changed, which announces the new value and then has PaintImage redraw
 * surface_ from the picture, the key colour and the Stretch and Transparent flags. In transparent
 * mode the key colour also shapes the widget's mask, so the container shows through. Without
 * Stretch, a resize to another size is answered by one back to the holder's size.
 */
#include "controls/transparent_image.h"

#include <QPainter>

#include "controls/about_box.h"
#include "controls/see_through.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/gdi.h"

namespace gdi = platform::gdi;
using corvalen::PropertyBag;

ImageTrans_Zol::ImageTrans_Zol(QWidget* parent)
    : QWidget(parent), backColor_(gdi::systemColor(gdi::COLOR_BTNFACE)) {
    resize(gdi::twipsToWholePixels(285), gdi::twipsToWholePixels(390));
    PaintImage();
}

QSize ImageTrans_Zol::holderSize() const {
    return picture_.isNull() ? QSize(gdi::twipsToWholePixels(105), gdi::twipsToWholePixels(120))
                             : picture_.size();
}

void ImageTrans_Zol::changed(const char* key) {
    // Sent before the repaint, so a directly connected listener reads the new value but the old
    // surface().
    emit PropertyChanged(QString::fromLatin1(key));
    PaintImage();
}

void ImageTrans_Zol::setPicture(const QImage& v) {
    picture_ = v;
    changed("Picture");
}
void ImageTrans_Zol::setColorTransparent(ColorLong v) {
    colorTransparent_ = v;
    changed("ColorTransparent");
}
void ImageTrans_Zol::setTransparent(bool v) {
    transparent_ = v;
    changed("Transparent");
}
void ImageTrans_Zol::setStretch(bool v) {
    stretch_ = v;
    changed("Stretch");
}

void ImageTrans_Zol::About() {
    try {
        fAbout::showModal();
    } catch (...) {
        // The caller of About is never troubled by the box.
    }
}

void ImageTrans_Zol::PaintImage() {
    // A QImage without width or height is null and cannot be painted on, hence at least 1 x 1.
    surface_ = QImage(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
    gdi::Dc dc(surface_);
    dc.fillRect(gdi::Rect{0, 0, surface_.width(), surface_.height()}, backColor_);
    if (picture_.isNull()) {
        update();
        return;
    }
    const int srcW = picture_.width(), srcH = picture_.height();
    const int W = stretch_ ? width() : srcW;
    const int H = stretch_ ? height() : srcH;
    // backColor_ keeps the key colour afterwards, so it is still the ground once Transparent is
    // off.
    if (transparent_) {
        // The key colour becomes the ground, so keyed pixels and the area beyond the
        // picture both fall to the mask.
        backColor_ = colorTransparent_;
        dc.fillRect(gdi::Rect{0, 0, surface_.width(), surface_.height()}, backColor_);
        dc.transparentBlt(0, 0, W, H, picture_, 0, 0, srcW, srcH, colorTransparent_);
        corvalen::applyColorKey(*this, surface_, colorTransparent_);
    } else {
        corvalen::clearColorKey(*this);
        // A plain copy: Stretch widens the block copied, never the picture.
        dc.bitBlt(0, 0, W, H, picture_, 0, 0, gdi::SRCCOPY);
    }
    update();
}

void ImageTrans_Zol::ReadProperties(const PropertyBag& bag) {
    // Sets the fields directly rather than through the setters, so loading sends no
    // PropertyChanged and paints once.
    colorTransparent_ =
        ColorLong(bag.ReadProperty(QStringLiteral("ColorTransparent"), 0).toLongLong());
    transparent_ = bag.ReadProperty(QStringLiteral("Transparent"), false).toBool();
    stretch_ = bag.ReadProperty(QStringLiteral("Stretch"), false).toBool();
    const QVariant picture = bag.ReadProperty(QStringLiteral("Picture"));
    // A missing or unsuitable value leaves the control without a picture.
    picture_ = picture.canConvert<QImage>() ? picture.value<QImage>() : QImage();
    PaintImage();
}

void ImageTrans_Zol::WriteProperties(PropertyBag& bag) const {
    bag.WriteProperty(QStringLiteral("ColorTransparent"), qint32(colorTransparent_), 0);
    bag.WriteProperty(QStringLiteral("Transparent"), transparent_, false);
    bag.WriteProperty(QStringLiteral("Stretch"), stretch_, false);
    if (!picture_.isNull()) bag.WriteProperty(QStringLiteral("Picture"), picture_);
}

void ImageTrans_Zol::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, surface_);
}

void ImageTrans_Zol::resizeEvent(QResizeEvent*) {
    if (stretch_) {
        PaintImage();
        return;
    }
    // The control snaps back to its picture's size, counted at 15 twips to the pixel.
    const QSize holder = holderSize();
    const int w = gdi::twipsToWholePixels(gdi::pixelsToTwips(holder.width()));
    const int h = gdi::twipsToWholePixels(gdi::pixelsToTwips(holder.height()));
    // resize() leads back here with a new event; the comparison ends the round once the size fits.
    if (size() != QSize(w, h)) resize(w, h);
}

void ImageTrans_Zol::showEvent(QShowEvent*) {
    // The snap in resizeEvent does not paint, so the surface is made again at the size the control
    // has when shown.
    PaintImage();
}
