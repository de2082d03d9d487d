#pragma once
// Small text and window helpers shared by the main program's windows.
#include <QPoint>
#include <QString>

#include "common/globals.h"  // modOpenDir::gBrowseStartFolder

class QWidget;

namespace ModMainCode {

// Picture number of a song row: the kind text decides before the file name.
int FileTypeCode(const QString& fileName, const QString& kindText);
// "m:ss"; whole hours are dropped.
QString SecondsToMinSec(qint16 seconds);
// A name or path made safe for the file system.
QString SanitizePath(const QString& name, bool keepColon);
// A name without the characters file names forbid, trimmed.
QString StripNameChars(const QString& name);
// A song's name made fit for the iPod's database and the encoder's tags: the characters
// the tools read as markup or path removed, angle brackets and dotted slashes made "-".
QString CleanNameText(const QString& text);

}  // namespace ModMainCode

namespace m_Support {
// Repaints the window and all its children at once.
void ForceRedraw(QWidget* window);
// The position of a list's item (zero-based) in the list's own coordinates.
bool GetItemPosition(QWidget* list, int index, QPoint& point);
}  // namespace m_Support

namespace modOpenDir {
// The chosen folder in Windows form, or the empty text when the user cancelled.
QString BrowseForFolder(QWidget* owner);
}  // namespace modOpenDir
