#pragma once
// Pictures of the controls that the tests write under the build folder for a reader.
#include <QImage>
#include <QList>
#include <QString>

void saveControlPicture(const QImage& picture, const QString& name);
// Pictures side by side on a grey ground, 4 pixels apart, each scaled up by `zoom`.
QImage pictureRow(const QList<QImage>& pictures, int zoom = 1);
