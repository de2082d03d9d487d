/*
 * Lays pictures out in one zoomed row on a single sheet, and writes a picture as a PNG, making the
 * folder first if needed.
 */
#include "controls/test_pictures.h"

#include <QDir>
#include <QPainter>

void saveControlPicture(const QImage& picture, const QString& name) {
    const QString folder = QStringLiteral(MLW_BINARY_DIR "/snapshots/controls");
    QDir().mkpath(folder);
    picture.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

QImage pictureRow(const QList<QImage>& pictures, int zoom) {
    // Starts with the left margin; two 10-pixel pictures at zoom 1 give 4 + 14 + 14 = 32.
    int w = 4, h = 0;
    for (const QImage& p : pictures) w += p.width() * zoom + 4, h = std::max(h, p.height() * zoom);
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
