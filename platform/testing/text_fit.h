#pragma once
// What a window's texts need beside what their boxes give: every label, check box, option
// and push button under a widget whose text is wider or taller than the room its box
// leaves, in the font it is drawn with. A text of several lines needs each line's width and
// all their height; a word-wrapped label the height its text takes at its width. Controls
// inside a hidden panel are checked too, since a mode or a state shows them later.
#include <QString>
#include <QStringList>

class QWidget;

namespace testing_support {

// One line per clipped text: "name: \"text\" needs W x H pixels, has w x h".
QStringList clippedTexts(const QWidget& root);

}  // namespace testing_support
