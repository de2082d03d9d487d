#pragma once
// Pictures the tests of the self-drawn controls write under the build folder for a reader to
// look at, and the sheets that put several of them side by side.
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

namespace testing_support {

// Writes `picture` as <build>/snapshots/<folder>/<name>.png. A picture that is empty, or
// that cannot be written, fails the calling test: a sheet nobody can look at hides a fault.
void saveSnapshot(const QString& folder, const QImage& picture, const QString& name);

// Pictures side by side on a grey ground, 4 pixels apart, each scaled up by `zoom`.
QImage pictureRow(const QList<QImage>& pictures, int zoom = 1);
// Pictures one under the other on a grey ground, 4 pixels apart.
QImage pictureColumn(const QList<QImage>& pictures);

// The labels of `window` whose text does not fit their box at their present size: one
// line each, naming the label, its text and the room it lacks. A word-wrapped label is
// measured by the height its text needs at its width, any other by its text's width.
QStringList clippedLabels(const QWidget* window);

}  // namespace testing_support
