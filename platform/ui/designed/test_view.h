#pragma once
// For the tests only: a window's designed controls as its code sees them. The window keeps its
// controls in a struct of their own, a private base it names `Controls`, and befriends
// designed::TestView; a test then reads and moves them through ui(window) with no view of them
// spelled again.
namespace designed {

struct TestView {
    template <typename Window>
    static typename Window::Controls& of(Window& window) {
        return window;
    }
};

}  // namespace designed

// The designed controls of the window given, as a test reaches them: ui(panel).cmdRipCD.
template <typename Window>
typename Window::Controls& ui(Window& window) {
    return designed::TestView::of(window);
}
