#pragma once
// Pictures of the button written by the tests under the build folder, for a reader to look at.
#include <QImage>
#include <QList>
#include <QString>

void saveButtonSnapshot(const QImage& picture, const QString& name);
// Pictures side by side on a grey ground, 4 pixels apart.
QImage pictureRow(const QList<QImage>& pictures);
