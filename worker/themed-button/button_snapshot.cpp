/*
 * Saves test pictures of the button as PNG files, making the folder first, and lays several on one
 * sheet.
 */
#include "worker/themed-button/button_snapshot.h"

#include <QDir>
#include <QPainter>

void saveButtonSnapshot(const QImage& picture, const QString& name) {
    const QString folder = QStringLiteral(MLW_BINARY_DIR "/snapshots/worker-button");
    QDir().mkpath(folder);
    picture.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

QImage pictureRow(const QList<QImage>& pictures) {
    // Each picture brings its own right margin: widths 10 and 20 give 4 + 14 + 24 = 42.
    int w = 4, h = 0;
    for (const QImage& p : pictures) w += p.width() + 4, h = std::max(h, p.height());
    QImage sheet(w, h + 8, QImage::Format_ARGB32);
    sheet.fill(QColor(128, 128, 128));
    QPainter painter(&sheet);
    int x = 4;
    for (const QImage& p : pictures) {
        painter.drawImage(x, 4, p);
        x += p.width() + 4;
    }
    return sheet;
}
