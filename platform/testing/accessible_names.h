#pragma once
// For tests: what a screen reader meets in a window without a name.
#include <QStringList>

class QWidget;

namespace testing_support {

// The controls shown in `window` that a user reaches by Tab, types in, chooses from or reads a
// value from, and that assistive technology would present with no name (a list box is named
// by the label that labels it, as it speaks its chosen entry in its name), or a progress bar
// or slider with no value to read. Each as "objectName (class): what is missing".
QStringList unnamedControls(QWidget* window);

}  // namespace testing_support
