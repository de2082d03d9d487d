#include "main/shell/designed_layout.h"

#include <QWidget>
#include <cmath>

#include "platform/ui/gdi/gdi.h"

namespace designed {

int pixels(int twips) {
    return static_cast<int>(std::lround(platform::gdi::twipsToPixels(twips)));
}

QRect toPixels(const Place& p) {
    return QRect(pixels(p.left), pixels(p.top), pixels(p.width), pixels(p.height));
}

void place(QWidget* w, const Place& p) {
    const QRect r = toPixels(p);
    w->move(r.topLeft());
    w->resize(p.width > 0 ? r.width() : w->sizeHint().width(),
              p.height > 0 ? r.height() : w->sizeHint().height());
}

void sizeClient(QWidget* window, int widthTwips, int heightTwips) {
    window->setFixedSize(pixels(widthTwips), pixels(heightTwips));
}

}  // namespace designed
