#pragma once
// Pictures of the controls written by the tests under the build folder, for a reader to look at.
#include <QImage>
#include <QList>
#include <QString>

void saveSnapshot(const QImage& picture, const QString& name);
// Pictures one under the other on a grey ground, 4 pixels apart.
QImage stackPictures(const QList<QImage>& pictures);
