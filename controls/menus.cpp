/*
 * Gives a host window's menu bar and its menus, submenus included, a custom look through a proxy
 * style. Setup finds the bar and starts a conversion, which walks the menus, stores captions and
 * widths in per-thread state and tags converted actions with a number built from menu and
 * position. When Qt measures or paints an entry, the style reads that number and looks up the
 * caption and width, so conversion must come first. Hovering or opening a hooked menu converts
 * again. Release cuts the connections, then restores the widgets' style. The Menu_Zol control
 * wraps these calls and keeps its settings in the same state.
 */
#include "controls/menus.h"

#include <QAction>
#include <QFontMetrics>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>

#include <functional>

#include "controls/colors.h"
#include "controls/vni.h"

namespace gdi = platform::gdi;

namespace modProcess {

namespace {

const char* const kItemKey = "_corvalen_item";
const char* const kSourceKey = "_corvalen_source";
const char* const kHookKey = "_corvalen_hooked";

// The window manager's fixed part of a menu item's width beside the widest text.
constexpr int kItemExtraWidth = 33;

// The caption a host gives an item: its text, and its shortcut after a tab.
QString sourceCaption(const QAction* a) {
    QString raw = a->text();
    // The shortcut is added only when the text has no tab of its own, so "Open" with the shortcut
    // Ctrl+O and a literal "Open\tCtrl+O" give the same caption.
    if (!raw.contains(QLatin1Char('\t')) && !a->shortcut().isEmpty())
        raw += QLatin1Char('\t') + a->shortcut().toString(QKeySequence::NativeText);
    return raw;
}

// A style call receives the widget and a rectangle but no action, so the action is looked up under
// the rectangle's centre. Widgets that are neither menu nor menu bar yield null and fall through
// to the standard style.
QAction* actionForRect(const QWidget* w, const QRect& r) {
    if (const auto* menu = qobject_cast<const QMenu*>(w)) return menu->actionAt(r.center());
    if (const auto* bar = qobject_cast<const QMenuBar*>(w)) return bar->actionAt(r.center());
    return nullptr;
}

// Paints the items the engine has converted and leaves everything else, other menus and
// other controls included, to the standard style.
class MenuStyle : public QProxyStyle {
public:
    void drawControl(ControlElement element, const QStyleOption* opt, QPainter* p,
                     const QWidget* w) const override {
        if (element == CE_MenuItem || element == CE_MenuBarItem) {
            const QAction* a = actionForRect(w, opt->rect);
            // The test is isValid and not a nonzero number, because the first entry of the bar is
            // tagged 0.
            if (a && a->property(kItemKey).isValid()) {
                paintItem(element, opt, p, a->property(kItemKey).toInt());
                if (element == CE_MenuItem) drawSubmenuArrow(opt, p, w);
                return;
            }
        }
        QProxyStyle::drawControl(element, opt, p, w);
    }

    // Qt asks for the size without saying which action it is for. In a menu, one converted item is
    // enough, since the rows share one width: its number is turned into that of item 1, for
    // example 2005 / 1000 * 1000 + 1 = 2001. Item 0 would measure the bar entry instead. On the
    // bar, the widths differ, so the entry is found by its text.
    QSize sizeFromContents(ContentsType type, const QStyleOption* opt, const QSize& size,
                           const QWidget* w) const override {
        if (type == CT_MenuItem) {
            if (const auto* menu = qobject_cast<const QMenu*>(w))
                for (const QAction* a : menu->actions())
                    if (a->property(kItemKey).isValid())
                        return MeasureMenuItem(a->property(kItemKey).toInt() / 1000 * 1000 + 1);
        } else if (type == CT_MenuBarItem) {
            const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(opt);
            if (const auto* bar = qobject_cast<const QMenuBar*>(w); bar && item)
                for (const QAction* a : bar->actions())
                    if (a->property(kItemKey).isValid() && a->text() == item->text)
                        return MeasureMenuItem(a->property(kItemKey).toInt());
        }
        return QProxyStyle::sizeFromContents(type, opt, size, w);
    }

private:
    static void paintItem(ControlElement element, const QStyleOption* opt, QPainter* p, int data) {
        const QRect r = opt->rect;
        if (r.isEmpty()) return;
        unsigned state = 0;
        // On the bar, a selected entry counts as pressed only when it is also sunken; otherwise it
        // is merely hot. Menu rows have no hot state.
        if (element == CE_MenuBarItem) {
            if (opt->state & State_Selected)
                state |= (opt->state & State_Sunken) ? ODS_SELECTED : ODS_HOTLIGHT;
        } else {
            if (opt->state & State_Selected) state |= ODS_SELECTED;
            if (!(opt->state & State_Enabled)) state |= ODS_DISABLED;
            const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(opt);
            if (item && item->checkType != QStyleOptionMenuItem::NotCheckable && item->checked)
                state |= ODS_CHECKED;
        }
        // The item is painted at its place in the menu's own coordinates, because the
        // separator lines are measured from the menu's left edge.
        QImage picture(r.right() + 1, r.height(), QImage::Format_RGB32);
        // The image starts with undefined pixels. The strip left of the item stays white and is
        // not copied: with r.left 3 and a width of 100, the image is 103 wide and the copy begins
        // at x = 3.
        picture.fill(Qt::white);
        gdi::Dc dc(picture);
        DrawMenuItem(
            dc, DrawItemStruct{data, state, gdi::Rect{r.left(), 0, r.right() + 1, r.height()}});
        p->drawImage(r.topLeft(), picture, QRect(r.left(), 0, r.width(), r.height()));
    }

    void drawSubmenuArrow(const QStyleOption* opt, QPainter* p, const QWidget* w) const {
        // The window system marks an item that opens a further menu whoever paints it.
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(opt);
        if (!item || item->menuItemType != QStyleOptionMenuItem::SubMenu) return;
        // A copy of the base option is enough for the primitive and leaves the caller's option
        // untouched. The arrow is a square of half the row height, so a 20-pixel row gets a
        // 10-pixel arrow that starts 5 pixels down.
        QStyleOption arrow(*opt);
        const int size = opt->rect.height() / 2;
        arrow.rect = QRect(opt->rect.right() - size - 4,
                           opt->rect.top() + (opt->rect.height() - size) / 2, size, size);
        arrow.palette.setColor(QPalette::ButtonText,
                               (opt->state & State_Selected) ? Qt::white : Qt::black);
        QProxyStyle::drawPrimitive(PE_IndicatorArrowRight, &arrow, p, w);
    }
};

// Returns an empty string for a number outside the stored rows, so a stale item number paints no
// text instead of reading out of range.
QString captionAt(int menu, int item) {
    const EngineState& st = engine();
    if (menu < 0 || menu >= st.MenuCaptions.size()) return {};
    const QStringList& row = st.MenuCaptions[menu];
    return item >= 0 && item < row.size() ? row[item] : QString();
}

int widthAt(int menu) {
    const EngineState& st = engine();
    return menu >= 0 && menu < st.MenuWidths.size() ? st.MenuWidths[menu] : 0;
}

// Set while a conversion runs, so a call that arrives through a menu signal in the meantime
// returns at once instead of resizing the tables under the first one.
bool gConverting = false;
// The context object of every connection made in hook. Deleting it disconnects them all, and the
// QPointer then reads null, so the next hook creates a new one.
thread_local QPointer<QObject> tHookContext;

void hook(QWidget* w) {
    EngineState& st = engine();
    // This comes before the hooked test so that a widget hooked earlier gets the style back if its
    // own was replaced. The property mark below then keeps repeated conversions from connecting
    // the same signals twice.
    if (st.style && w->style() != st.style) w->setStyle(st.style);
    if (w->property(kHookKey).toBool()) return;
    w->setProperty(kHookKey, true);
    if (!tHookContext) tHookContext = new QObject();
    // Any menu selection walks the menus again, so items the host added or renamed
    // meanwhile are converted before they show.
    if (auto* menu = qobject_cast<QMenu*>(w)) {
        QObject::connect(menu, &QMenu::aboutToShow, tHookContext,
                         [] { ConvertMenusToOwnerDraw(); });
        QObject::connect(menu, &QMenu::hovered, tHookContext, [] { ConvertMenusToOwnerDraw(); });
        // Release needs this list to reach the menus again; the bar is already kept in the state.
        st.hooked.append(menu);
    } else if (auto* bar = qobject_cast<QMenuBar*>(w)) {
        QObject::connect(bar, &QMenuBar::hovered, tHookContext, [] { ConvertMenusToOwnerDraw(); });
    }
}

// Records one action's caption and width, then tags it. The tag is menuNumber * 1000 + itemNumber,
// with item 0 for the bar entry and rows counted from 1: the third row of the second menu is 1003.
// The scheme holds only while item numbers stay below 1000.
void ConvertMenuItem(QAction* a, bool topLevel, int menuNumber, int itemNumber) {
    if (!a) return;
    EngineState& st = engine();
    const int data = menuNumber * 1000 + itemNumber;
    // An action turned into a separator further down keeps its "[sep]" text and has a source mark,
    // so it is not taken for a plain separator made by the host and keeps its title.
    const bool plainSeparator = a->isSeparator() && !a->property(kSourceKey).isValid();
    const QString raw = plainSeparator ? QStringLiteral("[sep]") : sourceCaption(a);
    // An item converted before and unchanged since is left alone.
    const QString signature =
        raw + QChar(0x1F) + QString::number(st.TiengViet) + QChar(0x1F) + QString::number(data);
    if (a->property(kSourceKey).toString() == signature && a->property(kItemKey).isValid()) return;
    // An action with neither text nor shortcut, such as one that only holds a widget, is not
    // tagged here.
    if (!plainSeparator && raw.isEmpty()) return;

    QString caption;
    if (plainSeparator) {
        caption = raw;
    } else {
        if (isSeparatorCaption(raw)) a->setSeparator(true);
        caption = st.TiengViet ? mUnicode::VniToUnicode(raw, QString(mUnicode::kVniMarker)) : raw;
    }
    if (menuNumber >= 0 && menuNumber < st.MenuCaptions.size() &&
        itemNumber < st.MenuCaptions[menuNumber].size())
        st.MenuCaptions[menuNumber][itemNumber] = caption;

    // Bar entries are left out because they are measured one by one. The width is the largest seen
    // so far in the menu: a label of 60 and a shortcut of 40 need 60 + 12 + 40 = 112, the 12 being
    // the gap between them. The one-pixel image only provides a device context to measure with.
    if (!topLevel && menuNumber >= 0 && menuNumber < st.MenuWidths.size()) {
        QImage probe(1, 1, QImage::Format_RGB32);
        gdi::Dc dc(probe);
        dc.setFont(menuFont(st.fontName, st.fontHeight));
        int width = int(mAPI::MeasureTextW(dc, labelOf(caption)));
        const QString shortcut = shortcutOf(caption);
        if (!shortcut.isEmpty()) width += 12 + int(mAPI::MeasureTextW(dc, shortcut));
        if (width > st.MenuWidths[menuNumber]) st.MenuWidths[menuNumber] = width;
    }
    a->setProperty(kItemKey, data);
    a->setProperty(kSourceKey, signature);
}

void lineAt(gdi::Dc& dc, int x1, int y1, int x2, int y2, gdi::ColorLong c) {
    dc.drawLine(x1, y1, x2, y2, c);
}

// Draws one horizontal line per pixel row. The ramp is requested with h - 1 and read at 0 to h -
// 1, so 22 rows ask for 21 and use entries 0 to 21. A single row would ask for 0, hence its own
// branch.
void verticalGradient(gdi::Dc& dc, const gdi::Rect& r, gdi::ColorLong top, gdi::ColorLong bottom) {
    const int h = r.bottom - r.top;
    if (h <= 0) return;
    if (h == 1) {
        lineAt(dc, r.left, r.top, r.right, r.top, top);
        return;
    }
    mColor::Ramp ramp;
    mColor::GradientColors(top, bottom, h - 1, ramp);
    for (int i = 0; i < h; ++i)
        lineAt(dc, r.left, r.top + i, r.right, r.top + i, ramp[std::size_t(i)]);
}

void threeBandGradient(gdi::Dc& dc, const gdi::Rect& r, gdi::ColorLong outer,
                       gdi::ColorLong inner) {
    const int h = r.bottom - r.top;
    if (h <= 0) return;
    mColor::Ramp ramp;
    mColor::GradientColorList({outer, inner, outer}, h, ramp);
    // The ramp's size also bounds the loop, so a ramp shorter than the rectangle leaves the
    // remaining rows as they were.
    for (int i = 0; i < h && i < int(ramp.size()); ++i)
        lineAt(dc, r.left, r.top + i, r.right, r.top + i, ramp[std::size_t(i)]);
}

// Restores the text colour but leaves the font selected, so a caller that switches fonts has to
// set its own again. DT_VCENTER takes effect only together with DT_SINGLELINE.
void text(gdi::Dc& dc, const QString& s, gdi::Rect r, gdi::ColorLong colour, unsigned align,
          const QFont& font) {
    const gdi::ColorLong previous = dc.setTextColor(colour);
    dc.setFont(font);
    dc.drawText(s, r, gdi::DT_SINGLELINE | gdi::DT_VCENTER | gdi::DT_EXPANDTABS | align);
    dc.setTextColor(previous);
}

// Works on a copy: the left edge alone moves in by right, which skips the check mark column, and
// then the rectangle is shifted for a shadow copy of the text.
gdi::Rect moved(gdi::Rect r, int right, int shift) {
    r.left += right;
    mAPI::ShiftRect(r, shift);
    return r;
}

int roundedHalf(double v) {
    return int(gdi::roundHalfEven(v));
}

}  // namespace

// Each thread has its own state, created on first use and shared by all controls on that thread.
// Settings can therefore be made before Setup runs.
EngineState& engine() {
    thread_local EngineState state;
    return state;
}

QFont menuFont(const QString& faceName, int height) {
    QFont f = gdi::makeFont(faceName, 8);
    // The height is the font's cell, so the largest size whose line fits it.
    int size = std::max(1, height);
    for (; size > 1; --size) {
        f.setPixelSize(size);
        if (QFontMetrics(f).height() <= height) break;
    }
    // The loop can end at size 1 without having applied it, so the size is set once more.
    f.setPixelSize(size);
    return f;
}

QString labelOf(const QString& caption) {
    const qsizetype tab = caption.indexOf(QLatin1Char('\t'));
    return tab < 0 ? caption : caption.left(tab);
}

// Looks for the last tab, while labelOf stops at the first. "Open\tCtrl+O" splits cleanly; in
// "A\tB\tC" the label is A, the shortcut C, and B is not shown.
QString shortcutOf(const QString& caption) {
    const qsizetype tab = caption.lastIndexOf(QLatin1Char('\t'));
    return tab < 0 ? QString() : caption.mid(tab + 1);
}

// The prefix is five characters long, and DrawMenuItem cuts exactly that many to get the title:
// "[sep]File" is a line titled File, a bare "[sep]" a plain line.
bool isSeparatorCaption(const QString& caption) {
    return caption.startsWith(QLatin1String("[sep]"), Qt::CaseInsensitive);
}

// The literals are ASCII spellings in VNI typing, with digits for the Vietnamese marks, as in "Di
// chuye63n" for "Di chuyển". They are converted whatever TiengViet says.
QStringList LocalizeSystemMenu() {
    QStringList out;
    for (const char* vni :
         {"Kho6i phu5c", "Di chuye63n", "Ki1ch co74", "Thu nho3", "Pho1ng to", "Ke61t thu1c"})
        out << mUnicode::VniToUnicode(QString::fromLatin1(vni), QString(mUnicode::kVniMarker));
    return out;
}

void Setup(QWidget* host) {
    EngineState& st = engine();
    // Moving to another host first frees the old one's widgets from the style. Calling again with
    // the same host keeps the style and the existing hooks.
    if (st.host && st.host != host) Release();
    st.host = host;
    QMenuBar* bar = nullptr;
    // QMainWindow::menuBar creates an empty bar when there is none. For other widgets, the host
    // may itself be the bar; failing that, a bar among its children is used. Without a bar, the
    // conversion returns at once.
    if (auto* main = qobject_cast<QMainWindow*>(host))
        bar = main->menuBar();
    else if (host)
        bar = qobject_cast<QMenuBar*>(host) ? static_cast<QMenuBar*>(host)
                                            : host->findChild<QMenuBar*>();
    st.bar = bar;
    // QWidget::setStyle does not take ownership, so the style belongs to the engine until Release
    // deletes it.
    if (!st.style) st.style = new MenuStyle();
    LocalizeSystemMenu();
    ConvertMenusToOwnerDraw();
}

void Release() {
    EngineState& st = engine();
    // The connections go first, so that no menu signal can hook the widgets again while they are
    // being restored.
    delete tHookContext.data();
    if (st.bar) {
        st.bar->setStyle(nullptr);
        // Clearing the mark lets a later Setup connect the widget again.
        st.bar->setProperty(kHookKey, QVariant());
    }
    for (const QPointer<QMenu>& menu : st.hooked)
        if (menu) {
            menu->setStyle(nullptr);
            menu->setProperty(kHookKey, QVariant());
        }
    st.hooked.clear();
    // Deleted only after the widgets have let go of it. Deleting null is harmless, so Release may
    // run twice or without a Setup. The font and language settings stay in the state.
    delete st.style.data();
    st.host = nullptr;
    st.bar = nullptr;
}

// Builds the menu list, sizes the tables to it, then converts. Slot 0 is an empty placeholder,
// slots 1 to n hold the menus of the bar entries, null where an entry opens none, and submenus
// follow. A menu's number is its slot minus one, so a bar entry shares its row with its own menu.
// With three bar entries and one submenu, the submenu sits in slot 4 and its second item is 3002.
void ConvertMenusToOwnerDraw() {
    EngineState& st = engine();
    if (!st.bar || gConverting) return;
    gConverting = true;
    QList<QMenu*> list;
    list << nullptr;
    const QList<QAction*> barActions = st.bar->actions();
    for (QAction* a : barActions) list << a->menu();
    const std::function<void(QMenu*)> nest = [&](QMenu* m) {
        for (QAction* a : m->actions())
            if (QMenu* sub = a->menu()) {
                list << sub;
                nest(sub);
            }
    };
    const qsizetype n = barActions.size();
    // Nesting starts only after all the top-level menus are listed; otherwise a submenu would push
    // later menus off the numbers of their bar entries.
    for (qsizetype i = 1; i <= n; ++i)
        if (list[i]) nest(list[i]);

    // Each row needs one cell more than the longest menu has items, since cell 0 is the bar
    // entry's caption.
    qsizetype most = n;
    for (qsizetype k = 1; k < list.size(); ++k)
        if (list[k]) most = std::max(most, list[k]->actions().size());
    while (st.MenuCaptions.size() < list.size()) st.MenuCaptions.append(QStringList());
    st.MenuCaptions.resize(list.size());
    // Rows are lengthened but not cleared. ConvertMenuItem skips unchanged items, so their
    // captions and widths must survive from the earlier pass.
    for (QStringList& row : st.MenuCaptions)
        while (row.size() < most + 1) row.append(QString());
    while (st.MenuWidths.size() < list.size()) st.MenuWidths.append(0);
    st.MenuWidths.resize(list.size());

    hook(st.bar);
    for (qsizetype i = 0; i < n; ++i) ConvertMenuItem(barActions[i], true, int(i), 0);
    for (qsizetype k = 1; k < list.size(); ++k) {
        QMenu* menu = list[k];
        if (!menu) continue;
        hook(menu);
        const QList<QAction*> items = menu->actions();
        for (qsizetype i = 0; i < items.size(); ++i)
            ConvertMenuItem(items[i], false, int(k - 1), int(i + 1));
    }
    gConverting = false;
}

// Splits the number again: 2005 is item 5 of menu 2. Item 0 is a bar entry and gets the width of
// its own caption; other items get their menu's common width.
QSize MeasureMenuItem(int itemData) {
    const EngineState& st = engine();
    const int menu = itemData / 1000, item = itemData % 1000;
    if (item == 0) {
        QImage probe(1, 1, QImage::Format_RGB32);
        gdi::Dc dc(probe);
        dc.setFont(menuFont(st.fontName, st.fontHeight));
        return QSize(int(mAPI::MeasureTextW(dc, captionAt(menu, 0))), kMenuItemHeight);
    }
    // The extra 33 pixels cover the 23 before the text and 10 after it: a widest text of 112 gives
    // a row of 145.
    return QSize(widthAt(menu) + kItemExtraWidth, kMenuItemHeight);
}

// Paints in layers: background, highlight, shadow copy of the label, check box, and finally the
// label and shortcut on top. Later steps depend on how r was moved by the earlier ones.
void DrawMenuItem(gdi::Dc& dc, const DrawItemStruct& item) {
    EngineState& st = engine();
    const int menu = item.itemData / 1000, number = item.itemData % 1000;
    const QString caption = captionAt(menu, number);
    const QFont font = menuFont(st.fontName, st.fontHeight);
    const gdi::ColorLong white = 0xFFFFFF, black = 0, grey = gdi::rgb(167, 166, 170);
    const bool separator = isSeparatorCaption(caption);

    gdi::Rect r = item.rcItem;
    dc.setBkMode(gdi::TRANSPARENT);
    dc.fillRect(r, gdi::rgb(235, 233, 237));
    gdi::ColorLong textColour = black;
    unsigned align = gdi::DT_LEFT;

    if (number != 0) {
        // Disabled is tested before selected, so a disabled row under the pointer gets no
        // highlight.
        if (item.itemState & ODS_DISABLED) {
            if (separator) {
                textColour = black;
            } else {
                textColour = grey;
                // Engraved: a white copy one pixel lower right under the grey text.
                text(dc, labelOf(caption), moved(r, 23, 1), white, gdi::DT_LEFT, font);
            }
        } else if (item.itemState & ODS_SELECTED) {
            verticalGradient(dc, r, gdi::rgb(51, 94, 168), white);
            // A black copy one pixel off lies under the white label, which is drawn at the end and
            // stays readable where the gradient fades to white.
            text(dc, labelOf(caption), moved(r, 23, 1), black, gdi::DT_LEFT, font);
            textColour = white;
        } else {
            textColour = black;
        }
        if (item.itemState & ODS_CHECKED) {
            // The 13-pixel box is centred in the row: a height of 21 puts it 4 down. Grey on the
            // top and left with white on the bottom and right makes it look sunken. The tick is
            // made of short vertical strokes, two stepping down and five stepping up to the right.
            const int X = r.left + 4, Y = r.top + (r.height() - 13) / 2;
            lineAt(dc, X, Y, X + 13, Y, grey);
            lineAt(dc, X, Y, X, Y + 13, grey);
            lineAt(dc, X + 13, Y, X + 13, Y + 14, white);
            lineAt(dc, X, Y + 13, X + 14, Y + 13, white);
            lineAt(dc, X + 3, Y + 5, X + 3, Y + 8, black);
            lineAt(dc, X + 4, Y + 6, X + 4, Y + 9, black);
            for (int k = 0; k <= 4; ++k)
                lineAt(dc, X + 5 + k, Y + 7 - k, X + 5 + k, Y + 10 - k, black);
        }
        // Text starts 23 pixels in whether or not the row is checked, which keeps the labels in
        // one column.
        r.left += 23;
        align = gdi::DT_LEFT;
    } else {
        if (item.itemState & ODS_SELECTED) {
            verticalGradient(dc, r, gdi::rgb(166, 167, 170), white);
            // The edge is drawn from a copy, so r still describes the whole entry for the text.
            gdi::Rect edge = r;
            dc.drawEdge(edge, gdi::BDR_SUNKENOUTER, gdi::BF_RECT);
            // A pressed look: the text stays one pixel lower right.
            mAPI::ShiftRect(r, 1);
        } else if (item.itemState & ODS_HOTLIGHT) {
            threeBandGradient(dc, r, gdi::rgb(166, 167, 170), white);
            gdi::Rect edge = r;
            dc.drawEdge(edge, gdi::BDR_RAISEDINNER, gdi::BF_RECT);
        }
        // The white copy goes one pixel lower right, then r moves back so that the black label
        // lands on top of it.
        mAPI::ShiftRect(r, 1);
        text(dc, labelOf(caption), r, white, gdi::DT_CENTER, font);
        mAPI::ShiftRect(r, -1);
        textColour = black;
        align = gdi::DT_CENTER;
    }

    if (separator) {
        // Undoes the text indent, because a separator spans the whole row and its title is centred
        // in it.
        r.left -= 23;
        const int y = roundedHalf(r.top + (r.bottom - r.top) / 2.0);
        const QString title = caption.mid(5);
        if (title.isEmpty()) {
            // The line runs to W + 40, past the measured row width of W + 33, so that it does not
            // stop short of the right edge.
            const int W = widthAt(menu);
            lineAt(dc, 5, y, W + 40, y, black);
            lineAt(dc, 5, y + 1, W + 40, y + 1, white);
        } else {
            const QFont titleFont = menuFont(QStringLiteral("Tahoma"), 11);
            text(dc, title, moved(r, 0, 1), white, gdi::DT_CENTER, titleFont);
            text(dc, title, r, textColour, gdi::DT_CENTER, titleFont);
            dc.setFont(titleFont);
            const int t = int(mAPI::MeasureTextW(dc, title));
            const int w = r.right - r.left;
            // The lines stop 2 pixels short of the title on either side. With r.left 0, a row 200
            // wide and a title of 60, the title covers 70 to 130, the left line ends at 68 and the
            // right one starts at 132.
            const int leftEnd = roundedHalf(r.left + (w - t) / 2.0 - 2);
            const int rightStart = roundedHalf(r.left + t / 2.0 + w / 2.0 + 2);
            for (int row = 0; row < 2; ++row) {
                const gdi::ColorLong c = row == 0 ? black : white;
                lineAt(dc, 5, y + row, leftEnd, y + row, c);
                lineAt(dc, rightStart, y + row, r.right - 5, y + row, c);
            }
            // The title font was selected on the caller's device context, so the menu font is put
            // back.
            dc.setFont(font);
        }
        return;
    }
    text(dc, labelOf(caption), r, textColour, align, font);
    // Ending the rectangle at the menu's common text width lines the shortcuts up on one right
    // edge, however wide the row is.
    r.right = r.left + widthAt(menu);
    text(dc, shortcutOf(caption), r, textColour, gdi::DT_RIGHT, font);
}

}  // namespace modProcess

Menu_Zol::Menu_Zol(QWidget* parent) : corvalen::ZolControl(parent) {
    setFixedSize(56, 56);
    hide();
    InitProperties();
}

Menu_Zol::~Menu_Zol() {
    // A control that never ran Setup leaves the menus alone when it is destroyed.
    if (setUp_) modProcess::Release();
}

// These values go into the shared state, so creating a control resets the font for every control
// on the thread. TiengViet is left as it was.
void Menu_Zol::InitProperties() {
    modProcess::engine().fontHeight = 16;
    modProcess::engine().fontName = QStringLiteral("Tahoma");
    font_ = corvalen::storedFont(QStringLiteral("Tahoma"), 8);
}

bool Menu_Zol::TiengViet() const {
    return modProcess::engine().TiengViet;
}

// Stored captions follow at the next conversion, which Refresh or a menu being hovered or opened
// brings about.
void Menu_Zol::setTiengViet(bool value) {
    modProcess::engine().TiengViet = value;
    markChanged(QStringLiteral("TiengViet"));
}

// The family is taken from the shared state, since another control may have changed it; the rest
// of the font is this control's own.
QFont Menu_Zol::FontName() {
    font_.setFamily(modProcess::engine().fontName);
    return font_;
}

// Only the family reaches the drawing code. The size in the menus comes from FontHeight, not from
// the font given here.
void Menu_Zol::setFontName(const QFont& font) {
    font_ = font;
    modProcess::engine().fontName = font.family();
    markChanged(QStringLiteral("FontName"));
}

int Menu_Zol::FontHeight() const {
    return modProcess::engine().fontHeight;
}

void Menu_Zol::setFontHeight(int value) {
    modProcess::engine().fontHeight = value;
    markChanged(QStringLiteral("FontHeight"));
}

void Menu_Zol::Setup(QWidget* h) {
    modProcess::Setup(h);
    setUp_ = true;
}

void Menu_Zol::Refresh() {
    modProcess::ConvertMenusToOwnerDraw();
    // The bar is visible all the time, so it needs an explicit repaint after its captions change.
    if (QMenuBar* bar = modProcess::engine().bar) bar->update();
}

// Names and defaults must match those in WriteProperties. Values go straight into the state,
// without marking the control as changed or converting the menus.
void Menu_Zol::ReadProperties(const corvalen::PropertyBag& bag) {
    auto& st = modProcess::engine();
    st.TiengViet = bag.ReadProperty(QStringLiteral("TiengViet"), true).toBool();
    st.fontName =
        bag.ReadProperty(QStringLiteral("FontName.FontName"), QStringLiteral("Tahoma")).toString();
    st.fontHeight = bag.ReadProperty(QStringLiteral("FontHeight"), 16).toInt();
    font_.setFamily(st.fontName);
}

void Menu_Zol::WriteProperties(corvalen::PropertyBag& bag) const {
    const auto& st = modProcess::engine();
    bag.WriteProperty(QStringLiteral("TiengViet"), st.TiengViet, true);
    // Of the font only the family is stored, so a font's other attributes are not kept.
    bag.WriteProperty(QStringLiteral("FontName.FontName"), st.fontName, QStringLiteral("Tahoma"));
    bag.WriteProperty(QStringLiteral("FontHeight"), st.fontHeight, 16);
}

// Setting the size can bring another resize event; the size test ends that after one correction.
void Menu_Zol::resizeEvent(QResizeEvent*) {
    // The component is invisible and keeps its size whatever the designer does.
    if (size() != QSize(56, 56)) setFixedSize(56, 56);
}
