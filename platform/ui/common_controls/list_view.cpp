/*
 * Shows a list with columns on top of QTreeView, driven through item, row and column handles with
 * 1-based indexes, while ListViewModel holds the rows and columns. Handles change the shared row
 * or column data and then tell the model or the view what to redraw. Selection is a flag in each
 * row; Qt's current index serves as the focus. Input handlers raise signals and read their
 * arguments back straight afterwards, so a handler that wants to cancel or change something must
 * be connected directly. Incoming drags are kept as a copy from enter to leave or drop.
 */
#include "platform/ui/common_controls/list_view.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <cmath>
#include <utility>

#include "platform/errors/errors.h"
#include "platform/ui/common_controls/image_list.h"
#include "platform/ui/common_controls/list_view_model.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/input/input.h"

namespace platform::ui {

namespace {

platform::errors::Error listError(int number, const char* description) {
    return platform::errors::Error(number, QStringLiteral("ListView"),
                                   QString::fromLatin1(description));
}

// The selection lives in the rows, not in Qt's selection model, so that 80,000 scattered
// selected rows cost one flag each; the delegate paints what the rows say.
class RowSelectionDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // Both branches are needed: the flag in the row must also override a selected state that
        // the base class has put in.
        if (index.data(ListViewModel::SelectedRole).toBool())
            option->state |= QStyle::State_Selected;
        else
            option->state &= ~QStyle::State_Selected;
    }
};

float twips(double pixels) {
    return float(platform::gdi::pixelsToTwips(pixels));
}

}  // namespace

// ---- ListItem ----

ListRowData& ListItem::live() const {
    // A handle holds the row's data, not its position, so it can outlast the row's place in the
    // list. An empty handle gives error 91, a row without an owner 35605. The accessors below go
    // through here before they touch the row.
    if (!row_) throw listError(91, "Object variable or With block variable not set");
    if (!row_->owner) throw listError(35605, "Control has been deleted");
    return *row_;
}

int ListItem::Index() const {
    ListRowData& row = live();
    // The position is looked up at each call, so it is still right after a sort or after rows were
    // added or removed above.
    return row.owner->positionOf(row) + 1;
}

QString ListItem::Text() const {
    return live().text;
}

void ListItem::setText(const QString& text) {
    ListRowData& row = live();
    row.text = text;
    row.owner->rowChanged(row, 0, 0);
}

QString ListItem::SubItems(int index) const {
    ListRowData& row = live();
    // Column 0 is Text, so with 4 columns the valid indexes are 1 to 3.
    if (index < 1 || index >= row.owner->columnCount())
        throw listError(35600, "Index out of bounds");
    // A row stores just the cells set so far; a column beyond them reads as empty.
    return index - 1 < row.subItems.size() ? row.subItems[index - 1] : QString();
}

// Missing cells before the one set are filled with empty strings: setting index 3 on a row without
// sub-items stores "", "" and the text. The sub-item for column 3 sits at position 2 of the list,
// while rowChanged takes the column number itself.
void ListItem::setSubItems(int index, const QString& text) {
    ListRowData& row = live();
    if (index < 1 || index >= row.owner->columnCount())
        throw listError(35600, "Index out of bounds");
    while (row.subItems.size() < index) row.subItems.push_back(QString());
    row.subItems[index - 1] = text;
    row.owner->rowChanged(row, index, index);
}

QString ListItem::Key() const {
    return live().key;
}

void ListItem::setKey(const QString& key) {
    ListRowData& row = live();
    row.owner->rekey(row, key);
}

QString ListItem::Tag() const {
    return live().tag;
}
void ListItem::setTag(const QString& tag) {
    live().tag = tag;
}
int ListItem::Icon() const {
    return live().icon;
}
// Stored without telling the model, so nothing is redrawn, unlike setSmallIcon.
void ListItem::setIcon(int icon) {
    live().icon = icon;
}
int ListItem::SmallIcon() const {
    return live().smallIcon;
}

void ListItem::setSmallIcon(int icon) {
    ListRowData& row = live();
    // A picture set again as it was needs no drawing: a loop marks each row more than once.
    if (row.smallIcon == icon) return;
    row.smallIcon = icon;
    row.owner->rowChanged(row, 0, 0, {Qt::DecorationRole});
}

bool ListItem::Selected() const {
    return live().selected;
}

// In a single-selection list this goes through selectOnly, which clears the row selected before;
// in a multiple one the other rows keep their flags. Either way the row becomes the focus and the
// anchor for a later Shift selection.
void ListItem::setSelected(bool selected) {
    ListRowData& row = live();
    ListViewModel* model = row.owner;
    ListView* view = qobject_cast<ListView*>(model->QObject::parent());
    const int at = model->positionOf(row);
    if (selected) {
        if (!view->MultiSelect()) {
            view->selectOnly(at);
        } else {
            row.selected = true;
            // Other rows may be selected besides this one, so selectOnly must walk the rows next
            // time instead of relying on one remembered row.
            view->soleSelectionKnown_ = false;
            model->selectionChanged(at, at);
        }
        // Selecting a row in code also gives it the focus, as the original does, without
        // scrolling to it: that is EnsureVisible's, and a loop that selects row after row
        // would otherwise scroll the list at every row.
        const bool autoScroll = view->hasAutoScroll();
        view->setAutoScroll(false);
        // NoUpdate moves the focus and leaves Qt's own selection alone, since the row flags hold
        // the selection.
        view->selectionModel()->setCurrentIndex(model->index(at, 0), QItemSelectionModel::NoUpdate);
        view->setAutoScroll(autoScroll);
        view->anchorRow_ = at;
    } else if (row.selected) {
        // soleSelectionKnown_ may stay as it is: with one row fewer selected there is still at
        // most one, and selectOnly checks the remembered row's flag before it clears it.
        row.selected = false;
        model->selectionChanged(at, at);
    }
}

bool ListItem::Checked() const {
    return live().checked;
}

void ListItem::setChecked(bool checked) {
    ListRowData& row = live();
    row.checked = checked;
    row.owner->rowChanged(row, 0, 0, {Qt::CheckStateRole});
}

QColor ListItem::ForeColor() const {
    return live().foreColor;
}

void ListItem::setForeColor(const QColor& color) {
    ListRowData& row = live();
    row.foreColor = color;
    // The colour applies to the whole row, so the change is reported from the first column to the
    // last; Bold and ToolTipText do the same.
    row.owner->rowChanged(row, 0, row.owner->columnCount() - 1, {Qt::ForegroundRole});
}

bool ListItem::Bold() const {
    return live().bold;
}

void ListItem::setBold(bool bold) {
    ListRowData& row = live();
    row.bold = bold;
    row.owner->rowChanged(row, 0, row.owner->columnCount() - 1, {Qt::FontRole});
}

QString ListItem::ToolTipText() const {
    return live().toolTip;
}

void ListItem::setToolTipText(const QString& text) {
    ListRowData& row = live();
    row.toolTip = text;
    row.owner->rowChanged(row, 0, row.owner->columnCount() - 1, {Qt::ToolTipRole});
}

void ListItem::EnsureVisible() const {
    ListRowData& row = live();
    ListView* view = qobject_cast<ListView*>(row.owner->QObject::parent());
    view->scrollTo(row.owner->index(row.owner->positionOf(row), 0));
}

// ItemRect counts from the list's own corner, header included, so these four values use the same
// coordinates as HitTest and the mouse signals, in twips.
float ListItem::Top() const {
    ListView* view = qobject_cast<ListView*>(live().owner->QObject::parent());
    return twips(view->ItemRect(Index()).top());
}
float ListItem::Left() const {
    ListView* view = qobject_cast<ListView*>(live().owner->QObject::parent());
    return twips(view->ItemRect(Index()).left());
}
float ListItem::Height() const {
    ListView* view = qobject_cast<ListView*>(live().owner->QObject::parent());
    return twips(view->ItemRect(Index()).height());
}
float ListItem::Width() const {
    ListView* view = qobject_cast<ListView*>(live().owner->QObject::parent());
    return twips(view->ItemRect(Index()).width());
}

// ---- ListItems ----

ListItem ListItemsCollection::Add(int index, const QString& key, const QString& text, int icon,
                                  int smallIcon) {
    const int n = model_->count();
    // Zero and n + 1 both append. With 5 rows, 0 and 6 give position 5 counted from 0, and 2 gives
    // position 1.
    if (index < 0 || index > n + 1) throw listError(35600, "Index out of bounds");
    int at = index == 0 ? n : index - 1;
    auto* view = qobject_cast<ListView*>(model_->QObject::parent());
    // In a sorted list the text decides the place and the index asked for is dropped, though it
    // was still checked. The new row has no sub-items yet, hence the empty list.
    if (view->Sorted()) at = model_->sortedPosition(view->SortKey(), view->SortOrder(), text, {});
    return ListItem(model_->insertRow(at, key, text, icon, smallIcon));
}

// Takes many rows with one sort at most, where Add searches for a place for each row.
void ListItemsCollection::AddRows(std::vector<ListRow> rows) {
    model_->appendRows(std::move(rows));
    auto* view = qobject_cast<ListView*>(model_->QObject::parent());
    // A stable sort of the old (sorted) rows with the new ones behind them places every new
    // row after its equals, exactly where adding them one by one would have put it.
    if (view->Sorted()) view->resort();
}

ListItem ListItemsCollection::Item(int index) const {
    if (index < 1 || index > model_->count()) throw listError(35600, "Index out of bounds");
    return ListItem(model_->rowAt(index - 1));
}

ListItem ListItemsCollection::Item(const QString& key) const {
    const int at = model_->findKey(key);
    if (at < 0) throw listError(35601, "Element not found");
    return ListItem(model_->rowAt(at));
}

int ListItemsCollection::Count() const {
    return model_->count();
}

void ListItemsCollection::Remove(int index) {
    if (index < 1 || index > model_->count()) throw listError(35600, "Index out of bounds");
    model_->removeRowAt(index - 1);
}

void ListItemsCollection::Remove(const QString& key) {
    // Going through Item makes an unknown key fail with 35601 before anything is removed.
    Remove(Item(key).Index());
}

void ListItemsCollection::Remove(const ListItem& item) {
    Remove(item.Index());
}

void ListItemsCollection::RemoveSelected() {
    model_->removeSelected();
}

void ListItemsCollection::Clear() {
    model_->clear();
}

// ---- ColumnHeader ----

int ColumnHeader::Index() const {
    // The owner is tested as well as the pointer, because a handle can keep a column's data after
    // the column has left the list.
    if (!column_ || !column_->owner) throw listError(35605, "Control has been deleted");
    return column_->owner->columnPosition(*column_) + 1;
}

int ColumnHeader::Position() const {
    return Index();
}
QString ColumnHeader::Text() const {
    return column_->text;
}

void ColumnHeader::setText(const QString& text) {
    column_->text = text;
    // Without an owner the text is still stored in the data the handle keeps, but there is no list
    // to redraw.
    if (column_->owner) column_->owner->columnChanged(*column_);
}

QString ColumnHeader::Key() const {
    return column_->key;
}
float ColumnHeader::Width() const {
    return column_->widthTwips;
}

void ColumnHeader::setWidth(float twips) {
    // The width is stored before applyColumnWidths runs, since that reads the widths from the
    // columns and not from the header.
    column_->widthTwips = twips;
    if (!column_->owner) return;
    auto* view = qobject_cast<ListView*>(column_->owner->QObject::parent());
    view->applyColumnWidths();
}

int ColumnHeader::Alignment() const {
    return column_->alignment;
}

void ColumnHeader::setAlignment(int alignment) {
    column_->alignment = alignment;
    if (column_->owner) column_->owner->columnChanged(*column_);
}

int ColumnHeader::Icon() const {
    return column_->icon;
}

void ColumnHeader::setIcon(int icon) {
    column_->icon = icon;
    if (column_->owner) column_->owner->columnChanged(*column_);
}

// The index works as for rows: with 3 columns, 0 and 4 put the new one last and 2 puts it before
// the second. The column is shared between the model and the handle returned, so changes through
// the handle reach the list.
ColumnHeader ColumnHeadersCollection::Add(int index, const QString& key, const QString& text,
                                          float width, int alignment, int icon) {
    const int n = int(model_->columns().size());
    if (index < 0 || index > n + 1) throw listError(35600, "Index out of bounds");
    auto column = std::make_shared<ColumnData>();
    column->text = text;
    column->key = key;
    column->widthTwips = width;
    column->alignment = alignment;
    column->icon = icon;
    model_->insertColumn(index == 0 ? n : index - 1, column);
    auto* view = qobject_cast<ListView*>(model_->QObject::parent());
    // The header does not know the new column's width until this call, so it must follow the
    // insertion.
    view->applyColumnWidths();
    return ColumnHeader(model_, column);
}

ColumnHeader ColumnHeadersCollection::Item(int index) const {
    if (index < 1 || index > Count()) throw listError(35600, "Index out of bounds");
    return ColumnHeader(model_, model_->columns()[size_t(index - 1)]);
}

ColumnHeader ColumnHeadersCollection::Item(const QString& key) const {
    // Keys are compared without regard to case and the first match wins. Columns with an empty key
    // can be reached by index alone.
    for (const auto& column : model_->columns())
        if (!key.isEmpty() && column->key.compare(key, Qt::CaseInsensitive) == 0)
            return ColumnHeader(model_, column);
    throw listError(35601, "Element not found");
}

int ColumnHeadersCollection::Count() const {
    return int(model_->columns().size());
}

void ColumnHeadersCollection::Remove(int index) {
    if (index < 1 || index > Count()) throw listError(35600, "Index out of bounds");
    model_->removeColumnAt(index - 1);
}

void ColumnHeadersCollection::Clear() {
    model_->clearColumns();
}

// ---- ListView ----

ListView::ListView(QWidget* parent)
    : QTreeView(parent), model_(new ListViewModel(this)), items_(model_), columns_(model_) {
    setModel(model_);
    setItemDelegate(new RowSelectionDelegate(this));
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setAllColumnsShowFocus(true);
    // Qt's own selection is switched off because the rows carry the flags; the current index still
    // moves and marks the focus.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    header()->setStretchLastSection(false);
    // Lets a column shrink to no width at all, which applyColumnWidths may ask for.
    header()->setMinimumSectionSize(0);
    header()->setSectionsMovable(false);
    header()->setSectionsClickable(true);
    connect(header(), &QHeaderView::sectionClicked, this, [this](int section) {
        // Qt counts sections from 0 and the column collection from 1, hence the + 1 below.
        if (section < 0 || section >= columns_.Count()) return;
        emit ColumnClick(columns_.Item(section + 1));
    });
    // A width the user drags is the column's width from then on.
    connect(header(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        if (section < 0 || section >= columns_.Count()) return;
        // The width is written back only when the stored one rounds to another pixel size, so
        // resizing from code does not wear it down. At 15 twips a pixel, 1000 twips are 66.67
        // pixels: a size of 67 leaves the 1000 in place instead of turning it into 1005.
        auto& column = *model_->columns()[size_t(section)];
        if (int(std::lround(platform::gdi::twipsToPixels(column.widthTwips))) != size)
            column.widthTwips = float(platform::gdi::pixelsToTwips(size));
    });
}

ListView::~ListView() = default;

void ListView::applyColumnWidths() {
    const auto& columns = model_->columns();
    for (size_t i = 0; i < columns.size(); ++i) {
        // A column a twip wide is as good as hidden but keeps its data.
        const int px = platform::gdi::twipsToWholePixels(columns[i]->widthTwips);
        // Sections that already have the right size are left alone, which spares a resize and the
        // sectionResized signal that comes with it.
        if (header()->sectionSize(int(i)) != px) header()->resizeSection(int(i), px);
    }
}

// The focused row is returned, whether or not its flag is set. For the rows that are flagged, use
// SelectedIndexes.
ListItem ListView::SelectedItem() const {
    const QModelIndex current = currentIndex();
    if (!current.isValid()) return {};
    return ListItem(model_->rowAt(current.row()));
}

void ListView::setSelectedItem(const ListItem& item) {
    if (item.IsNothing()) {
        selectionModel()->clearCurrentIndex();
        return;
    }
    // setSelected changes the row, so it is called on a copy of the handle; both refer to the same
    // data.
    ListItem(item).setSelected(true);
}

// Walks the rows from top to bottom, so the 1-based results come in ascending order whatever order
// the rows were selected in.
std::vector<int> ListView::SelectedIndexes() const {
    std::vector<int> out;
    const int n = model_->count();
    for (int i = 0; i < n; ++i)
        if (model_->rowAt(i)->selected) out.push_back(i + 1);
    return out;
}

int ListView::SelectedCount() const {
    int count = 0;
    const int n = model_->count();
    for (int i = 0; i < n; ++i) count += model_->rowAt(i)->selected ? 1 : 0;
    return count;
}

void ListView::SelectAll(bool selected) {
    const int n = model_->count();
    for (int i = 0; i < n; ++i) model_->rowAt(i)->selected = selected;
    // After clearing, it is known that no row is selected, and the next selectOnly can take its
    // short way with no row to clear. After selecting them all it has to walk the rows.
    soleSelectionKnown_ = !selected;
    soleSelected_.reset();
    model_->selectionChanged(0, n - 1);
}

// Selects one row, counted from 0, and clears the others. While soleSelectionKnown_ is true, at
// most one row is flagged and soleSelected_ refers to it, so two rows are touched instead of the
// whole list. Code that sets a row's flag elsewhere must set soleSelectionKnown_ to false, or the
// row it selected would stay selected here.
void ListView::selectOnly(int row) {
    const int n = model_->count();
    if (soleSelectionKnown_ && row >= 0 && row < n) {
        const auto& wanted = model_->rowAt(row);
        // The remembered row may have gone or left this list since, so it is cleared only if it
        // still exists, belongs to this model and is flagged. Its position is looked up afresh
        // because sorting can have moved it.
        if (auto before = soleSelected_.lock();
            before && before != wanted && before->owner == model_ && before->selected) {
            before->selected = false;
            const int at = model_->positionOf(*before);
            model_->selectionChanged(at, at);
        }
        soleSelected_ = wanted;
        if (!wanted->selected) {
            wanted->selected = true;
            model_->selectionChanged(row, row);
        }
        return;
    }
    // Only the span from the first to the last changed row is reported. With rows 3 and 7 selected
    // and 5 wanted, those three flags change and the span is 3 to 7.
    int first = n, last = -1;
    for (int i = 0; i < n; ++i) {
        auto& r = *model_->rowAt(i);
        const bool want = i == row;
        if (r.selected != want) {
            r.selected = want;
            first = std::min(first, i);
            last = std::max(last, i);
        }
    }
    model_->selectionChanged(first, last);
    // A row outside the list, such as -1, clears the selection and leaves nothing to remember.
    soleSelectionKnown_ = row >= 0 && row < n;
    soleSelected_.reset();
    if (soleSelectionKnown_) soleSelected_ = model_->rowAt(row);
}

// Both ends count from 0 and belong to the range, in either order: an anchor of 6 and a target of
// 2 select rows 2 to 6. Rows outside the range lose their flag, so a Shift selection replaces what
// was there.
void ListView::selectRange(int from, int to) {
    if (from > to) std::swap(from, to);
    soleSelectionKnown_ = false;
    const int n = model_->count();
    for (int i = 0; i < n; ++i) model_->rowAt(i)->selected = i >= from && i <= to;
    model_->selectionChanged(0, n - 1);
}

void ListView::setSortKey(int key) {
    sortKey_ = key;
    if (sorted_) resort();
}

void ListView::setSortOrder(int order) {
    // Anything other than lvwDescending sorts ascending.
    sortOrder_ = order == lvwDescending ? lvwDescending : lvwAscending;
    if (sorted_) resort();
}

void ListView::setSorted(bool sorted) {
    // Turning sorting off leaves the rows in the order they have; later additions then go where
    // their index says.
    sorted_ = sorted;
    if (sorted_) resort();
}

void ListView::resort() {
    // A key past the last column sorts by nothing: every cell reads empty and a stable
    // sort keeps the order.
    model_->sortBy(sortKey_, sortOrder_);
}

void ListView::setMultiSelect(bool on) {
    multiSelect_ = on;
    if (on) return;
    const QModelIndex current = currentIndex();
    const auto selected = SelectedIndexes();
    // With several rows selected the focused one is kept, or the topmost selected one when there
    // is no focus. SelectedIndexes counts from 1 and selectOnly from 0, hence the - 1.
    if (selected.size() > 1) selectOnly(current.isValid() ? current.row() : selected.front() - 1);
}

void ListView::setGridLines(bool on) {
    gridLines_ = on;
    setAlternatingRowColors(false);
}

bool ListView::Checkboxes() const {
    return model_->checkboxes;
}

void ListView::setCheckboxes(bool on) {
    model_->checkboxes = on;
    if (model_->count()) model_->rowChanged(*model_->rowAt(0), 0, 0);
    viewport()->update();
}

void ListView::StartLabelEdit() {
    const QModelIndex current = currentIndex();
    if (current.isValid())
        QTreeView::edit(model_->index(current.row(), 0), AllEditTriggers, nullptr);
}

// AllEditTriggers is what Qt passes for an edit requested by code; it gets past the NoEditTriggers
// set in the constructor, so this is where a handler of BeforeLabelEdit can refuse. Other triggers
// go to the base class unchanged.
bool ListView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    if (trigger != AllEditTriggers) return QTreeView::edit(index, trigger, event);
    short cancel = 0;
    emit BeforeLabelEdit(cancel);
    if (cancel) return false;
    return QTreeView::edit(index, trigger, event);
}

void ListView::onLabelEdited(int row, QString text) {
    short cancel = 0;
    emit AfterLabelEdit(cancel, text);
    // A cancelled edit leaves the row's old text, since the new one is stored further down.
    if (cancel) return;
    auto& data = *model_->rowAt(row);
    data.text = text;
    model_->rowChanged(data, 0, 0);
}

void ListView::setOLEDropMode(int mode) {
    oleDropMode_ = mode;
    // The view and its viewport are switched together, because the viewport is the widget that
    // lies under the mouse.
    setAcceptDrops(mode == ccOLEDropManual);
    viewport()->setAcceptDrops(mode == ccOLEDropManual);
}

void ListView::setSmallIcons(const ImageList* images) {
    // The image list is kept by pointer and not copied, so it must live as long as this view uses
    // it.
    smallIcons_ = images;
    viewport()->update();
}

void ListView::setColumnHeaderIcons(const ImageList* images) {
    headerIcons_ = images;
    header()->viewport()->update();
}

QPointF ListView::toTwips(const QPoint& viewportPos) const {
    // Handlers get positions counted from the list's corner, not the viewport's, so the header's
    // height is part of y.
    const QPoint p = viewport()->mapTo(this, viewportPos);
    return {platform::gdi::pixelsToTwips(p.x()), platform::gdi::pixelsToTwips(p.y())};
}

ListItem ListView::HitTest(float x, float y) const {
    // Rounding down keeps a point in the pixel it lies in, also left of or above the list. At 15
    // twips a pixel, -7 twips are -0.47 pixels and become -1, outside the list, where a plain cast
    // would give 0.
    const QPoint widgetPos(int(std::floor(platform::gdi::twipsToPixels(x))),
                           int(std::floor(platform::gdi::twipsToPixels(y))));
    const QPoint p = viewport()->mapFrom(this, widgetPos);
    // A point on the header or outside the list gives an empty item.
    if (!viewport()->rect().contains(p)) return {};
    const QModelIndex index = indexAt(p);
    if (!index.isValid()) return {};
    return ListItem(model_->rowAt(index.row()));
}

QRect ListView::ItemRect(int index) const {
    if (index < 1 || index > model_->count()) return {};
    QRect r = visualRect(model_->index(index - 1, 0));
    // setLeft moves the left edge and keeps the right one, so the width has to be set after it.
    // The result spans the visible width, whatever the first column's width or the sideways
    // scrolling.
    r.setLeft(0);
    r.setWidth(viewport()->width());
    return r.translated(viewport()->mapTo(this, QPoint(0, 0)));
}

void ListView::ScrollLines(int lines) {
    verticalScrollBar()->setValue(verticalScrollBar()->value() + lines);
}

// Raises KeyDown, then KeyPress for keys that give a character, and then handles the key itself. A
// handler that sets its argument to 0 stops the rest. Another value put there has no effect on
// what follows, which goes by the event's own key.
void ListView::keyPressEvent(QKeyEvent* e) {
    short code = platform::ui::keyCode(*e);
    const short shift = platform::ui::shiftState(e->modifiers());
    emit KeyDown(code, shift);
    if (code == 0) return;
    // Ctrl with a letter gives its control code, Ctrl+A 1 and Ctrl+Z 26. Other keys give the first
    // character of their text, except 127, so Delete raises no KeyPress.
    short ascii = 0;
    if ((e->modifiers() & Qt::ControlModifier) && e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z)
        ascii = short(e->key() - Qt::Key_A + 1);
    else if (!e->text().isEmpty() && e->text().at(0).unicode() != 127)
        ascii = short(e->text().at(0).unicode());
    if (ascii) {
        emit KeyPress(ascii);
        if (ascii == 0) return;
    }
    const QModelIndex before = currentIndex();
    switch (e->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            // The base class moves the current index; with Qt's selection off it flags no row, so
            // that is done below by comparing the index before and after.
            QTreeView::keyPressEvent(e);
            break;
        case Qt::Key_Space:
            if (before.isValid() && (e->modifiers() & Qt::ControlModifier) && multiSelect_) {
                auto& row = *model_->rowAt(before.row());
                row.selected = !row.selected;
                soleSelectionKnown_ = false;
                model_->selectionChanged(before.row(), before.row());
            }
            return;
        default:
            // Other keys go on to the parent widget, and the base class's search by typed letters
            // does not run.
            e->ignore();
            return;
    }
    const QModelIndex after = currentIndex();
    // A key that moves nothing, such as Up on the first row, leaves the selection as it is.
    if (!after.isValid() || after == before) return;
    if ((e->modifiers() & Qt::ShiftModifier) && multiSelect_) {
        if (anchorRow_ < 0) anchorRow_ = before.isValid() ? before.row() : after.row();
        // The anchor stays put while Shift is held. From anchor 4, two presses of Down select 4 to
        // 6, and one of Up then gives 4 to 5.
        selectRange(anchorRow_, after.row());
    } else if (!(e->modifiers() & Qt::ControlModifier) || !multiSelect_) {
        // With Ctrl in a multiple-selection list the focus moves alone, and Ctrl+Space can then
        // toggle the row it reaches.
        selectOnly(after.row());
        anchorRow_ = after.row();
    }
}

void ListView::keyReleaseEvent(QKeyEvent* e) {
    // A held key repeats its releases too; dropping those leaves one KeyUp, when the key is really
    // let go.
    if (e->isAutoRepeat()) return;
    short code = platform::ui::keyCode(*e);
    emit KeyUp(code, platform::ui::shiftState(e->modifiers()));
}

// Replaces the base class's handling. The selection is changed first, then the focus, then
// ItemClick is raised, then a check box under the mouse is toggled, and MouseDown comes last, so
// its handlers see the new selection.
void ListView::mousePressEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    const QModelIndex index = indexAt(pos);
    pressPos_ = pos;
    pressButton_ = e->button();
    pressRow_ = index.isValid() ? index.row() : -1;
    selectOnRelease_ = -1;
    setFocus(Qt::MouseFocusReason);
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    if (index.isValid()) {
        const int row = index.row();
        auto& data = *model_->rowAt(row);
        if (e->button() == Qt::LeftButton && multiSelect_ && ctrl) {
            // Ctrl toggles this row and leaves the others, so the number of selected rows is no
            // longer known.
            data.selected = !data.selected;
            soleSelectionKnown_ = false;
            model_->selectionChanged(row, row);
            anchorRow_ = row;
        } else if (e->button() == Qt::LeftButton && multiSelect_ && shift) {
            selectRange(anchorRow_ >= 0 ? anchorRow_ : row, row);
        } else if (!(data.selected && (multiSelect_ || e->button() != Qt::LeftButton))) {
            // A press on an already selected row keeps a multiple selection, so that the
            // rows can be dragged together.
            selectOnly(row);
            anchorRow_ = row;
        } else if (e->button() == Qt::LeftButton) {
            // The press may be the start of a drag of several rows, so narrowing the selection to
            // this row waits for the release. A right press on a selected row does not get here
            // and keeps the selection.
            selectOnRelease_ = row;
        }
        selectionModel()->setCurrentIndex(model_->index(row, 0), QItemSelectionModel::NoUpdate);
        if (e->button() == Qt::LeftButton) emit ItemClick(ListItem(model_->rowAt(row)));
        if (model_->checkboxes && index.column() == 0) {
            // The style is asked where it draws the check box. Without the HasCheckIndicator
            // feature it would lay out none, and no press could hit it.
            QStyleOptionViewItem option;
            initViewItemOption(&option);
            option.rect = visualRect(index);
            option.features |= QStyleOptionViewItem::HasCheckIndicator;
            const QRect box =
                style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
            if (box.contains(pos))
                model_->setData(index, data.checked ? Qt::Unchecked : Qt::Checked,
                                Qt::CheckStateRole);
        }
    } else if (e->button() == Qt::LeftButton && !ctrl && !shift) {
        // A plain left press below the rows clears the selection; with Ctrl or Shift held it
        // stays.
        SelectAll(false);
    }
    const QPointF t = toTwips(pos);
    emit MouseDown(platform::ui::mouseButton(e->button()), platform::ui::shiftState(e->modifiers()),
                   float(t.x()), float(t.y()));
}

void ListView::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    const QPointF t = toTwips(pos);
    emit MouseMove(platform::ui::mouseButton(e->buttons()),
                   platform::ui::shiftState(e->modifiers()), float(t.x()), float(t.y()));
    // A drag needs a left press on a row and a move of at least the system's drag distance, so a
    // slight tremble during a click does not start one.
    if ((e->buttons() & Qt::LeftButton) && pressButton_ == Qt::LeftButton && pressRow_ >= 0 &&
        oleDragMode_ == ccOLEDragAutomatic &&
        (pos - pressPos_).manhattanLength() >= QApplication::startDragDistance()) {
        // Both are reset before the drag starts: further moves of this press cannot start a second
        // one, and a later release does not narrow the selection to one row.
        pressRow_ = -1;
        selectOnRelease_ = -1;
        startOleDrag();
    }
}

// Offers the texts of the selected rows, one to a line, and lets the OLEStartDrag handler change
// the data and the effects allowed. The drag then runs to its end inside exec, and OLECompleteDrag
// reports what the target did with it.
void ListView::startOleDrag() {
    DataObject data;
    QStringList texts;
    for (int i : SelectedIndexes()) texts.push_back(model_->rowAt(i - 1)->text);
    data.SetData(texts.join(QStringLiteral("\r\n")));
    int allowed = vbDropEffectCopy | vbDropEffectMove;
    emit OLEStartDrag(data, allowed);
    // A handler that allows neither copy nor move calls the drag off, and OLECompleteDrag is not
    // raised.
    if ((allowed & (vbDropEffectCopy | vbDropEffectMove)) == 0) return;
    auto* drag = new QDrag(this);
    // The drag takes ownership of the mime data, hence the release from the unique_ptr.
    drag->setMimeData(data.toMimeData().release());
    Qt::DropActions actions;
    if (allowed & vbDropEffectCopy) actions |= Qt::CopyAction;
    if (allowed & vbDropEffectMove) actions |= Qt::MoveAction;
    const Qt::DropAction done = drag->exec(actions);
    int effect = done == Qt::MoveAction   ? vbDropEffectMove
                 : done == Qt::CopyAction ? vbDropEffectCopy
                                          : vbDropEffectNone;
    emit OLECompleteDrag(effect);
}

void ListView::mouseReleaseEvent(QMouseEvent* e) {
    const QPointF t = toTwips(e->position().toPoint());
    pressRow_ = -1;
    // No drag came of the press: a click selects the row clicked, as on any other row.
    const int clicked = std::exchange(selectOnRelease_, -1);
    // The release must come on the row that was pressed. The row is checked against the count as
    // well, since handlers may have removed rows in between.
    if (e->button() == Qt::LeftButton && clicked >= 0 && clicked < model_->count() &&
        indexAt(e->position().toPoint()).row() == clicked) {
        selectOnly(clicked);
        anchorRow_ = clicked;
    }
    emit MouseUp(platform::ui::mouseButton(e->button()), platform::ui::shiftState(e->modifiers()),
                 float(t.x()), float(t.y()));
    if (e->button() == Qt::LeftButton) emit Click();
}

void ListView::mouseDoubleClickEvent(QMouseEvent*) {
    // The second press of a double click raises only DblClick; its release raises MouseUp.
    emit DblClick();
}

namespace {

short buttonsOf(const QDropEvent* e) {
    return platform::ui::mouseButton(e->buttons());
}
short shiftOf(const QDropEvent* e) {
    return platform::ui::shiftState(e->modifiers());
}

int effectsOf(Qt::DropActions actions) {
    int effect = vbDropEffectNone;
    if (actions & Qt::CopyAction) effect |= vbDropEffectCopy;
    if (actions & Qt::MoveAction) effect |= vbDropEffectMove;
    return effect;
}

// The handler's answer decides: a move when it allows a move, else a copy, else nothing.
void answer(QDropEvent* e, int effect) {
    // The source has to offer the action too. If it offers copy alone and the handler leaves both
    // bits set, the drop becomes a copy.
    if (effect & vbDropEffectMove && e->possibleActions() & Qt::MoveAction) {
        e->setDropAction(Qt::MoveAction);
        e->accept();
    } else if (effect & vbDropEffectCopy && e->possibleActions() & Qt::CopyAction) {
        e->setDropAction(Qt::CopyAction);
        e->accept();
    } else {
        e->ignore();
    }
}

}  // namespace

void ListView::dragEnterEvent(QDragEnterEvent* e) {
    if (oleDropMode_ != ccOLEDropManual) {
        e->ignore();
        return;
    }
    // The drag's data may go away with its source before the leave event, so keep a copy.
    incomingCopy_ = std::make_unique<QMimeData>();
    for (const QString& format : e->mimeData()->formats())
        incomingCopy_->setData(format, e->mimeData()->data(format));
    if (e->mimeData()->hasUrls()) incomingCopy_->setUrls(e->mimeData()->urls());
    // The object holds a pointer to the copy, so the copy is made first and is released after it.
    incoming_ = std::make_unique<DataObject>(incomingCopy_.get());
    // The handler starts with the effects the source offers; if it changes nothing, the answer is
    // a move where the source allows one, otherwise a copy.
    int effect = effectsOf(e->possibleActions());
    const QPointF t = toTwips(e->position().toPoint());
    emit OLEDragOver(*incoming_, effect, buttonsOf(e), shiftOf(e), float(t.x()), float(t.y()),
                     vbEnter);
    answer(e, effect);
    // Enter must be taken for the moves to follow; the moves say whether a drop is allowed.
    e->accept();
}

void ListView::dragMoveEvent(QDragMoveEvent* e) {
    // Without a preceding enter there is no data to show the handlers, so the move is refused.
    if (oleDropMode_ != ccOLEDropManual || !incoming_) {
        e->ignore();
        return;
    }
    int effect = effectsOf(e->possibleActions());
    const QPointF t = toTwips(e->position().toPoint());
    emit OLEDragOver(*incoming_, effect, buttonsOf(e), shiftOf(e), float(t.x()), float(t.y()),
                     vbOver);
    answer(e, effect);
}

void ListView::dragLeaveEvent(QDragLeaveEvent* e) {
    if (incoming_) {
        int effect = vbDropEffectNone;
        const QPointF t = toTwips(mapFromGlobal(QCursor::pos()));
        emit OLEDragOver(*incoming_, effect, 0, 0, float(t.x()), float(t.y()), vbLeave);
    }
    // The object goes before the copy it points to.
    incoming_.reset();
    incomingCopy_.reset();
    e->accept();
}

void ListView::dropEvent(QDropEvent* e) {
    if (oleDropMode_ != ccOLEDropManual) {
        e->ignore();
        return;
    }
    // During the drop the event's own data is there to read, so the copy made on entering is not
    // used.
    DataObject data(e->mimeData());
    int effect = effectsOf(e->possibleActions());
    const QPointF t = toTwips(e->position().toPoint());
    emit OLEDragDrop(data, effect, buttonsOf(e), shiftOf(e), float(t.x()), float(t.y()));
    answer(e, effect);
    incoming_.reset();
    incomingCopy_.reset();
}

}  // namespace platform::ui
