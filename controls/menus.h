#pragma once
// Owner-drawn menus: an invisible component that a form places once and points at itself;
// from then on the form's menu bar and drop-down menus are painted by the library, so that
// captions typed in VNI show as Vietnamese in the component's font and colours. The menu
// engine keeps, per thread, the captions and widths of every menu it has walked.
#include <QFont>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <QWidget>

#include "controls/control_frame.h"
#include "controls/property_bag.h"
#include "platform/ui/gdi/dc.h"

class QAction;
class QMenu;
class QMenuBar;

namespace modProcess {

// Item states of a draw request.
enum : unsigned {
    ODS_SELECTED = 0x0001,
    ODS_GRAYED = 0x0002,
    ODS_DISABLED = 0x0004,
    ODS_CHECKED = 0x0008,
    ODS_HOTLIGHT = 0x0040,
};

// What a draw request carries: the item's data (menu number * 1000 + item number), its
// state and the rectangle to paint in the context.
struct DrawItemStruct {
    int itemData = 0;
    unsigned itemState = 0;
    platform::gdi::Rect rcItem;
};

// The system's menu-bar height, which every item takes.
constexpr int kMenuItemHeight = 19;

struct EngineState {
    QPointer<QWidget> host;
    QPointer<QMenuBar> bar;
    QString fontName = QStringLiteral("Tahoma");
    int fontHeight = 16;
    bool TiengViet = false;
    QList<QStringList> MenuCaptions;  // [menu number][item number]
    QList<int> MenuWidths;            // by menu number; entries only grow
    QPointer<QStyle> style;
    QList<QPointer<QMenu>> hooked;
};

// The engine of this thread.
EngineState& engine();

// The menu font: the face at a cell height of `height` pixels.
QFont menuFont(const QString& faceName, int height);

// Takes over the menus of the host window (its menu bar), converting every item.
void Setup(QWidget* host);
// Gives the host back its own menu painting.
void Release();
// Walks the host's menus and converts items that are new or whose caption changed.
void ConvertMenusToOwnerDraw();
// Paints one item into the context.
void DrawMenuItem(platform::gdi::Dc& dc, const DrawItemStruct& item);
// The size an item asks for.
QSize MeasureMenuItem(int itemData);
// The Vietnamese texts of the six system-menu commands (restore, move, size, minimise,
// maximise, close); the window manager owns the system menu here, so nothing applies them.
QStringList LocalizeSystemMenu();

// The caption's label (before its first tab) and shortcut (after its last tab).
QString labelOf(const QString& caption);
QString shortcutOf(const QString& caption);
bool isSeparatorCaption(const QString& caption);

}  // namespace modProcess

class Menu_Zol : public corvalen::ZolControl {
    Q_OBJECT
    Q_PROPERTY(QFont FontName READ FontName WRITE setFontName)
    Q_PROPERTY(int FontHeight READ FontHeight WRITE setFontHeight)

public:
    explicit Menu_Zol(QWidget* parent = nullptr);
    ~Menu_Zol() override;

    // The engine's switch, shared by every component of the thread; starts False.
    bool TiengViet() const override;
    void setTiengViet(bool value) override;
    QFont FontName();
    void setFontName(const QFont& font);
    int FontHeight() const;
    void setFontHeight(int value);

    void Setup(QWidget* h);
    void Refresh() override;

    void InitProperties();
    void ReadProperties(const corvalen::PropertyBag& bag);
    void WriteProperties(corvalen::PropertyBag& bag) const;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    QFont font_;
    bool setUp_ = false;
};
