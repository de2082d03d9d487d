/*
 * Saves test pictures as PNG files and joins several into one sheet.
 */
#include "main/drawn/snapshot.h"

#include <QDir>
#include <QPainter>

void saveSnapshot(const QImage& picture, const QString& name) {
    const QString folder = QStringLiteral(MLW_BINARY_DIR "/snapshots/drawn");
    // Saving does not create missing folders, so the path is made first.
    QDir().mkpath(folder);
    picture.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

QImage stackPictures(const QList<QImage>& pictures) {
    int w = 0, h = 4;
    // Mirrors the drawing steps below: heights 10 and 20 give 4 + 14 + 24 = 42. An empty list
    // still yields an 8 by 4 sheet.
    for (const QImage& p : pictures) w = std::max(w, p.width()), h += p.height() + 4;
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
