/*
 * Saves test pictures as PNG files and joins several into one sheet. Both sheet builders go over
 * the list twice, first to size the sheet and then to draw, so the spacing in the two loops must
 * agree.
 */
#include "platform/testing/pictures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>
#include <algorithm>

namespace testing_support {

void saveSnapshot(const QString& folder, const QImage& picture, const QString& name) {
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0) {
        ADD_FAILURE() << "the picture " << name.toStdString() << " is empty";
        return;
    }
    const QString dir = QStringLiteral(MLW_BINARY_DIR "/snapshots/") + folder;
    const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    // mkpath comes first because saving doesn't create folders; it also succeeds when the folder
    // exists.
    if (!QDir().mkpath(dir) || !picture.save(file))
        ADD_FAILURE() << "cannot write " << file.toStdString();
}

QImage pictureRow(const QList<QImage>& pictures, int zoom) {
    int w = 4, h = 0;
    for (const QImage& p : pictures) w += p.width() * zoom + 4, h = std::max(h, p.height() * zoom);
    // Two 10x6 pictures at zoom 2 give a 52x20 sheet, drawn at x = 4 and 28.
    QImage sheet(w, h + 8, QImage::Format_ARGB32);
    sheet.fill(QColor(128, 128, 128));
    QPainter painter(&sheet);
    int x = 4;
    for (const QImage& p : pictures) {
        painter.drawImage(QRect(x, 4, p.width() * zoom, p.height() * zoom), p);
        x += p.width() * zoom + 4;
    }
    return sheet;
}

QImage pictureColumn(const QList<QImage>& pictures) {
    int w = 0, h = 4;
    for (const QImage& p : pictures) w = std::max(w, p.width()), h += p.height() + 4;
    // Two 10x6 pictures give an 18x24 sheet, drawn at y = 4 and 14.
    QImage sheet(w + 8, h, QImage::Format_ARGB32);
    sheet.fill(QColor(128, 128, 128));
    QPainter painter(&sheet);
    int y = 4;
    for (const QImage& p : pictures) {
        painter.drawImage(4, y, p);
        y += p.height() + 4;
    }
    return sheet;
}

}  // namespace testing_support
