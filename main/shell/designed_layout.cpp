/*
 * Converts designed twips to whole pixels and applies them to widgets, each coordinate and size on
 * its own.
 */
#include "main/shell/designed_layout.h"

#include <QWidget>

#include "platform/ui/gdi/gdi.h"

namespace designed {

using platform::gdi::twipsToWholePixels;

QRect toPixels(const Place& p) {
    return QRect(twipsToWholePixels(p.left), twipsToWholePixels(p.top), twipsToWholePixels(p.width),
                 twipsToWholePixels(p.height));
}

void place(QWidget* w, const Place& p) {
    const QRect r = toPixels(p);
    w->move(r.topLeft());
    // The twips are tested, not the pixels, so a small size that converts to 0 does not take the
    // size hint.
    w->resize(p.width > 0 ? r.width() : w->sizeHint().width(),
              p.height > 0 ? r.height() : w->sizeHint().height());
}

void sizeClient(QWidget* window, int widthTwips, int heightTwips) {
    window->setFixedSize(twipsToWholePixels(widthTwips), twipsToWholePixels(heightTwips));
}

}  // namespace designed
