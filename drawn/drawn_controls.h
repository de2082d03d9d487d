#pragma once
// The names the suite's stored windows know the user-drawn controls by.
#include <QString>

class QWidget;

namespace drawn {

// A new control for a stored class name such as "Mellowin.ucSlider" (case ignored), or
// nullptr for a name that is not one of them.
QWidget* createControl(const QString& progId, QWidget* parent = nullptr);

}  // namespace drawn
