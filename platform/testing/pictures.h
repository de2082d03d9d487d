#pragma once
// Pictures the tests of the self-drawn controls write under the build folder for a reader to
// look at, and the sheets that put several of them side by side.
#include <QImage>
#include <QList>
#include <QString>

namespace testing_support {

// Writes `picture` as <build>/snapshots/<folder>/<name>.png. A picture that is empty, or
// that cannot be written, fails the calling test: a sheet nobody can look at hides a fault.
void saveSnapshot(const QString& folder, const QImage& picture, const QString& name);

// Pictures side by side on a grey ground, 4 pixels apart, each scaled up by `zoom`.
QImage pictureRow(const QList<QImage>& pictures, int zoom = 1);
// Pictures one under the other on a grey ground, 4 pixels apart.
QImage pictureColumn(const QList<QImage>& pictures);

}  // namespace testing_support
