#pragma once
// A double click as the window system gives one, its release included. QTest's own sends
// the double-click event alone and keeps its button held in QTest's mouse state, so every
// later move that QTest sends in the process, in whichever test, would report it held.
#include <QPoint>
#include <QTest>

namespace testing_support {

template <typename Target>
void doubleClick(Target* target, Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
                 QPoint pos) {
    QTest::mouseDClick(target, button, modifiers, pos);
    QTest::mouseRelease(target, button, modifiers, pos);
}

}  // namespace testing_support
