/*
 * Stores pictures in a vector, found by 1-based index or by key, and draws lettered discs to use
 * as row pictures.
 */
#include "platform/ui/common_controls/image_list.h"

#include <QFont>
#include <QPainter>

namespace platform::ui {

int ImageList::Add(const QPixmap& picture, const QString& key, int index) {
    // Zero, a negative number or one past the end appends. With 3 pictures, index 2 inserts before
    // the second, and the former second and third become 3 and 4.
    if (index <= 0 || index > Count()) {
        images_.push_back({key, picture});
        return Count();
    }
    images_.insert(images_.begin() + (index - 1), Image{key, picture});
    return index;
}

QPixmap ImageList::Picture(int index) const {
    if (index < 1 || index > Count()) return {};
    return images_[size_t(index - 1)].picture;
}

QPixmap ImageList::Picture(const QString& key) const {
    // The first match wins when keys repeat; an empty key finds nothing.
    for (const auto& image : images_)
        if (!key.isEmpty() && image.key.compare(key, Qt::CaseInsensitive) == 0)
            return image.picture;
    return {};
}

QPixmap letterBadge(const QColor& color, const QString& letter) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(color);
    p.setPen(color.darker());
    p.drawEllipse(1, 1, 14, 14);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPixelSize(10);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, letter);
    return pm;
}

}  // namespace platform::ui
