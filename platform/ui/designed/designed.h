#pragma once
// A window's designed layout: each control's place in twips as it was laid out, kept as one
// table per window, and the placing of controls by it in the pixels the windows are drawn in.
//
// A window keeps its designed controls in a struct of their own (frmX's XControls), a private
// base of the window, as a form's generated controls are kept. A table row names its control
// once and, for a control the window keeps, binds the struct's member by type where the table
// is written: kept<&XControls::cmdOk> builds a control of the member's class and puts it in
// the member, so a misspelt member, or a row bound to a member of another struct, does not
// compile, and no name is compared at run time. The window's tests read the same struct
// (test_view.h); a frame's row holds the rows of what it holds.
#include <QRect>
#include <QWidget>
#include <array>
#include <cstddef>
#include <span>
#include <type_traits>

namespace designed {

// Left, top, width and height in twips; a width or height of 0 keeps the control's own.
struct Place {
    int left = 0, top = 0, width = 0, height = 0;
};

QRect toPixels(const Place& p);
// Moves (and sizes) the control to its designed place.
void place(QWidget* w, const Place& p);
// Moves and sizes the control to its designed place in a window drawn in a stand-in font: a
// height of 0 is `labelHeight` (a label's own), and with `keepTextWidth` a label is never
// narrower than its text, which the stand-in may run wider than the designed font did.
void placeFitted(QWidget* w, const Place& p, int labelHeight, bool keepTextWidth);
// A window's client area of the designed size.
void sizeClient(QWidget* window, int widthTwips, int heightTwips);

// Controls a window keeps beyond what it shows (placed past its client area or its container's
// edge, for the values they carry) take no focus and are hidden: Tab would reach a control no
// one can see, Space would change it unseen, and a screen reader would list it as one that
// shows. They keep their values. Call once the window's controls stand at their places.
void keepFocusInView(QWidget* window);

// Names every control under `root` that a user reaches by Tab or reads a value from (a field,
// a list, a progress bar) and that has no name of its own after the caption standing beside
// it: the nearest label on its line to its left, else the label just above it, else the title
// of the frame it is in, else its tip. The label becomes the control's buddy, so an Alt key in
// the caption reaches it and a caption changed later names it anew. A control with none of
// these is named by its window; a name given is kept. Call once the controls stand at their
// places; build() calls it for its rows.
void nameAfterCaptions(QWidget* root);

// Gives every text button of the window that has no Alt key one: the first letter of a word of
// its caption, else another of its letters, that no button or caption shown beside it has.
// Panels at one place of the window (one shown at a time) may share keys; the keys a caption
// was written with are kept. Safe to call again as panels come: a key given stays.
void giveAltKeys(QWidget* window);

// Puts Tab through the window's controls in reading order, whatever order they were made or
// plugged in: a part of the window (a strip, a column, a panel) before those below it or to its
// right, and the same within each part, down to the controls. What stands above another
// across some of its width comes first, then what stands to the left of it across some of its
// height; the rest goes top to bottom, then left to right.
void tabInReadingOrder(QWidget* window);

// One control of a window as designed: its name (a control array's element as "Label3(8)"),
// its place in twips inside its container, its caption, its tip (nullptr: none) and whether it
// shows.
struct Control {
    const char* name = "";
    Place place;
    const char* caption = "";
    const char* tip = nullptr;
    bool visible = true;
};

// A row of a window's table: the control and how it is built into its container (and, for a
// control the window keeps, into its member).
template <typename Window>
struct Row {
    Control control;
    QWidget* (*make)(Window&, QWidget* container) = nullptr;
    // The rows of the controls this one holds (a frame's), built into it right after it.
    std::span<const Row> inside = {};
};

namespace detail {
template <typename>
struct MemberOf;
template <typename W, typename T>
struct MemberOf<T W::*> {
    using Window = W;
    using Type = T;
};
template <auto Member>
using WindowOf = typename MemberOf<decltype(Member)>::Window;
template <auto Member>
using TypeOf = typename MemberOf<decltype(Member)>::Type;
}  // namespace detail

// A control of the member's class, kept in the member.
template <auto Member>
QWidget* kept(detail::WindowOf<Member>& window, QWidget* container) {
    using C = std::remove_pointer_t<detail::TypeOf<Member>>;
    auto* c = new C(container);
    window.*Member = c;
    return c;
}

// Element I of a member control array, kept there.
template <auto Member, std::size_t I>
QWidget* keptAt(detail::WindowOf<Member>& window, QWidget* container) {
    using Array = detail::TypeOf<Member>;
    static_assert(I < std::tuple_size_v<Array>, "a control array's element past its end");
    using C = std::remove_pointer_t<typename Array::value_type>;
    auto* c = new C(container);
    (window.*Member)[I] = c;
    return c;
}

// A control of class C the window does not keep (most labels).
template <typename C, typename Window>
QWidget* unkept(Window&, QWidget* container) {
    return new C(container);
}

// Names the control as its row does, gives it its tip, puts it at its designed place, gives a
// label, a button, a frame or a drawn control with a Caption its caption and hides it when it
// is designed hidden.
void dress(QWidget* w, const Control& c);

// Builds the rows' controls into their container in the table's order (the order they stack
// and take the focus in), each dressed as its row says and followed by what it holds.
template <typename Window>
void build(Window& window, QWidget* container, std::span<const Row<Window>> rows) {
    for (const Row<Window>& row : rows) {
        QWidget* w = row.make(window, container);
        dress(w, row.control);
        if (!row.inside.empty()) build(window, w, row.inside);
    }
    nameAfterCaptions(container);
}

}  // namespace designed
