#pragma once
// A numbered set of pictures that lists and trees point into by 1-based index, as the
// row icons, header pictures and node images do.
#include <QColor>
#include <QPixmap>
#include <QString>
#include <vector>

namespace platform::ui {

class ImageList {
public:
    int ImageWidth = 16;
    int ImageHeight = 16;

    // Adds a picture at `index` (0 appends) and returns its 1-based position.
    int Add(const QPixmap& picture, const QString& key = {}, int index = 0);
    int Count() const { return int(images_.size()); }
    void Clear() { images_.clear(); }
    // A null pixmap for 0 or a number outside the list, so that a row whose icon number
    // has no picture simply shows none.
    QPixmap Picture(int index) const;
    QPixmap Picture(const QString& key) const;

private:
    struct Image {
        QString key;
        QPixmap picture;
    };
    std::vector<Image> images_;
};

// A 16x16 row picture drawn in place of the original's bitmaps: a coloured disc with one
// white letter, so that kinds of rows stay told apart at a glance.
QPixmap letterBadge(const QColor& color, const QString& letter);

}  // namespace platform::ui
