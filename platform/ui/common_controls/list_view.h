#pragma once
// The report-view list the windows build their song lists on. Items are 1-based, a row's
// cells are its Text and SubItems(1..), and sorting, selection and the drag events behave
// as the windows' handlers expect of it. Rows live in plain vectors behind one table model
// (no widget per row), so a list of 80,000 songs fills, sorts and selects at once.
//
// Event order for a press on a row: the selection changes, ItemClick (left button), then
// MouseDown; the release raises MouseUp and then Click.
#include <QColor>
#include <QString>
#include <QStringList>
#include <QTreeView>
#include <memory>
#include <vector>

#include "platform/ui/common_controls/data_object.h"

namespace platform::ui {

class ImageList;
class ListView;
class ListViewModel;
struct ListRowData;
struct ColumnData;

// Sort orders, views, drag and drop modes and label-edit modes.
constexpr int lvwAscending = 0;
constexpr int lvwDescending = 1;
constexpr int lvwIcon = 0;
constexpr int lvwSmallIcon = 1;
constexpr int lvwList = 2;
constexpr int lvwReport = 3;
constexpr int ccOLEDragManual = 0;
constexpr int ccOLEDragAutomatic = 1;
constexpr int ccOLEDropNone = 0;
constexpr int ccOLEDropManual = 1;
constexpr int lvwAutomatic = 0;
constexpr int lvwManual = 1;
constexpr int lvwColumnLeft = 0;
constexpr int lvwColumnRight = 1;
constexpr int lvwColumnCenter = 2;

// One row for the bulk add path: the same cells as ListItems.Add and the setters give.
struct ListRow {
    QString text;
    QStringList subItems;  // subItems[0] is SubItems(1)
    QString key;
    QString tag;
    int icon = 0;
    int smallIcon = 0;
};

// A reference to a row, like the original's ListItem object: it follows its row through
// sorts, insertions and removals. A default-constructed one is Nothing. Using a row that
// was removed from its list raises error 35605.
class ListItem {
public:
    ListItem() = default;
    bool IsNothing() const { return !row_; }
    explicit operator bool() const { return bool(row_); }
    bool operator==(const ListItem& other) const { return row_ == other.row_; }

    int Index() const;  // 1-based position in the list
    QString Text() const;
    void setText(const QString& text);
    // 1-based like the original; raises error 35600 outside 1 .. column count - 1.
    QString SubItems(int index) const;
    void setSubItems(int index, const QString& text);
    QString Key() const;
    void setKey(const QString& key);
    QString Tag() const;
    void setTag(const QString& tag);
    int Icon() const;
    void setIcon(int icon);
    int SmallIcon() const;
    void setSmallIcon(int icon);
    bool Selected() const;
    void setSelected(bool selected);
    bool Checked() const;
    void setChecked(bool checked);
    QColor ForeColor() const;  // invalid: the list's own colour
    void setForeColor(const QColor& color);
    bool Bold() const;
    void setBold(bool bold);
    // Shown when the pointer rests on the row.
    QString ToolTipText() const;
    void setToolTipText(const QString& text);
    void EnsureVisible() const;
    // The row's place in the list, in twips from the list's top left corner.
    float Top() const;
    float Left() const;
    float Height() const;
    float Width() const;

private:
    friend class ListViewModel;
    friend class ListItemsCollection;
    friend class ListView;
    explicit ListItem(std::shared_ptr<ListRowData> row) : row_(std::move(row)) {}
    ListRowData& live() const;

    std::shared_ptr<ListRowData> row_;
};

class ListItemsCollection {
public:
    // index 0 appends; a key already in the list raises error 35602.
    ListItem Add(int index = 0, const QString& key = {}, const QString& text = {}, int icon = 0,
                 int smallIcon = 0);
    // The fast path for filling a list: one model notification for all rows.
    void AddRows(std::vector<ListRow> rows);
    ListItem Item(int index) const;           // raises error 35600 outside 1 .. Count
    ListItem Item(const QString& key) const;  // raises error 35601 for an unknown key
    ListItem operator()(int index) const { return Item(index); }
    ListItem operator()(const QString& key) const { return Item(key); }
    int Count() const;
    void Remove(int index);
    void Remove(const QString& key);
    void Remove(const ListItem& item);
    // Every selected row in one pass: what "remove the selected rows from the last to the
    // first" does, without moving the rest of the list once per row.
    void RemoveSelected();
    void Clear();

private:
    friend class ListView;
    explicit ListItemsCollection(ListViewModel* model) : model_(model) {}
    ListViewModel* model_;
};

class ColumnHeader {
public:
    ColumnHeader() = default;
    bool IsNothing() const { return !column_; }
    explicit operator bool() const { return bool(column_); }
    int Index() const;     // 1-based
    int Position() const;  // same as Index: columns are never reordered here
    int SubItemIndex() const { return Index() - 1; }
    QString Text() const;
    void setText(const QString& text);
    QString Key() const;
    float Width() const;  // twips
    void setWidth(float twips);
    int Alignment() const;
    void setAlignment(int alignment);
    int Icon() const;  // picture of ColumnHeaderIcons, 0 none
    void setIcon(int icon);

private:
    friend class ColumnHeadersCollection;
    friend class ListView;
    friend class ListViewModel;
    ColumnHeader(ListViewModel* model, std::shared_ptr<ColumnData> column)
        : model_(model), column_(std::move(column)) {}
    ListViewModel* model_ = nullptr;
    std::shared_ptr<ColumnData> column_;
};

class ColumnHeadersCollection {
public:
    ColumnHeader Add(int index = 0, const QString& key = {}, const QString& text = {},
                     float width = 1440, int alignment = lvwColumnLeft, int icon = 0);
    ColumnHeader Item(int index) const;  // raises error 35600 outside 1 .. Count
    ColumnHeader Item(const QString& key) const;
    ColumnHeader operator()(int index) const { return Item(index); }
    int Count() const;
    void Remove(int index);
    void Clear();

private:
    friend class ListView;
    explicit ColumnHeadersCollection(ListViewModel* model) : model_(model) {}
    ListViewModel* model_;
};

class ListView : public QTreeView {
    Q_OBJECT
public:
    explicit ListView(QWidget* parent = nullptr);
    ~ListView() override;

    ListItemsCollection& ListItems() { return items_; }
    ColumnHeadersCollection& ColumnHeaders() { return columns_; }

    // The row with the focus, or Nothing; setting it selects the row and gives it the focus.
    ListItem SelectedItem() const;
    void setSelectedItem(const ListItem& item);
    // Every selected row's 1-based position, ascending, read in one pass.
    std::vector<int> SelectedIndexes() const;
    int SelectedCount() const;
    void SelectAll(bool selected = true);

    // Sorting as the original list does it: by the text of column SortKey + 1, letter case
    // ignored, numbers compared as text; the sort runs when Sorted is switched on or the
    // key or order changes while it is on, and rows added to a sorted list take their place.
    int SortKey() const { return sortKey_; }
    void setSortKey(int key);
    int SortOrder() const { return sortOrder_; }
    void setSortOrder(int order);
    bool Sorted() const { return sorted_; }
    void setSorted(bool sorted);

    bool MultiSelect() const { return multiSelect_; }
    void setMultiSelect(bool on);
    int View() const { return view_; }
    void setView(int view) { view_ = view; }
    bool FullRowSelect() const { return fullRowSelect_; }
    void setFullRowSelect(bool on) { fullRowSelect_ = on; }
    bool GridLines() const { return gridLines_; }
    void setGridLines(bool on);
    bool Checkboxes() const;
    void setCheckboxes(bool on);
    bool HideColumnHeaders() const { return isHeaderHidden(); }
    void setHideColumnHeaders(bool hide) { setHeaderHidden(hide); }
    int LabelEdit() const { return labelEdit_; }
    void setLabelEdit(int mode) { labelEdit_ = mode; }
    void StartLabelEdit();
    int OLEDragMode() const { return oleDragMode_; }
    void setOLEDragMode(int mode) { oleDragMode_ = mode; }
    int OLEDropMode() const { return oleDropMode_; }
    void setOLEDropMode(int mode);

    // Picture lists; the list does not own them.
    void setSmallIcons(const ImageList* images);
    void setIcons(const ImageList* images) { icons_ = images; }
    void setColumnHeaderIcons(const ImageList* images);
    const ImageList* SmallIcons() const { return smallIcons_; }
    const ImageList* Icons() const { return icons_; }
    const ImageList* ColumnHeaderIcons() const { return headerIcons_; }

    // The row under a point in twips from the list's top left corner, or Nothing.
    ListItem HitTest(float x, float y) const;
    // Scrolls by whole lines (negative: up), as the vertical scroll message does.
    void ScrollLines(int lines);
    void Refresh() { viewport()->update(); }
    // A row's rectangle in pixels of the list's client area (the header included).
    QRect ItemRect(int index) const;

    ListViewModel* listModel() const { return model_; }

signals:
    void ItemClick(platform::ui::ListItem Item);
    void ItemCheck(platform::ui::ListItem Item);
    void ColumnClick(platform::ui::ColumnHeader ColumnHeader);
    void Click();
    void DblClick();
    // Setting KeyCode (KeyAscii) to 0 keeps the list from acting on the key.
    void KeyDown(short& KeyCode, short Shift);
    void KeyUp(short& KeyCode, short Shift);
    void KeyPress(short& KeyAscii);
    void MouseDown(short Button, short Shift, float x, float y);
    void MouseUp(short Button, short Shift, float x, float y);
    void MouseMove(short Button, short Shift, float x, float y);
    void OLEStartDrag(platform::ui::DataObject& Data, int& AllowedEffects);
    void OLEDragOver(platform::ui::DataObject& Data, int& Effect, short Button, short Shift,
                     float x, float y, short State);
    void OLEDragDrop(platform::ui::DataObject& Data, int& Effect, short Button, short Shift,
                     float x, float y);
    void OLECompleteDrag(int& Effect);
    void BeforeLabelEdit(short& Cancel);
    void AfterLabelEdit(short& Cancel, QString& NewString);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

private:
    friend class ListItem;
    friend class ListViewModel;
    friend class ListItemsCollection;
    friend class ColumnHeader;
    friend class ColumnHeadersCollection;
    void resort();
    void selectOnly(int row);
    void selectRange(int from, int to);
    QPointF toTwips(const QPoint& viewportPos) const;
    void startOleDrag();
    void applyColumnWidths();
    void onLabelEdited(int row, QString text);

    ListViewModel* model_;
    ListItemsCollection items_;
    ColumnHeadersCollection columns_;
    const ImageList* smallIcons_ = nullptr;
    const ImageList* icons_ = nullptr;
    const ImageList* headerIcons_ = nullptr;
    int sortKey_ = 0;
    int sortOrder_ = lvwAscending;
    bool sorted_ = false;
    bool multiSelect_ = false;
    bool fullRowSelect_ = true;
    bool gridLines_ = false;
    int view_ = lvwReport;
    int labelEdit_ = lvwManual;
    int oleDragMode_ = ccOLEDragManual;
    int oleDropMode_ = ccOLEDropNone;
    int anchorRow_ = -1;
    // While set, no row but `soleSelected_` (when it is still in the list) is selected, so
    // that moving a single selection along the list costs two rows, not a pass over all.
    // Whatever selects a row other than by selectOnly clears it.
    bool soleSelectionKnown_ = false;
    std::weak_ptr<ListRowData> soleSelected_;
    QPoint pressPos_;
    int pressRow_ = -1;
    Qt::MouseButton pressButton_ = Qt::NoButton;
    // A press on a row of a multiple selection keeps the selection for a drag; released
    // without one, the click selects that row alone. The row, or -1.
    int selectOnRelease_ = -1;
    std::unique_ptr<DataObject> incoming_;
    std::unique_ptr<QMimeData> incomingCopy_;
};

}  // namespace platform::ui
