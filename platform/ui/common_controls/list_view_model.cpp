/*
 * Keeps the list's rows and columns in vectors of shared data and serves them to the Qt view as a
 * flat table. Handles held by callers share that data, and its owner pointer is cleared when a row
 * or column leaves, which marks the handle as detached. Row numbers are cached in the rows and
 * renumbered lazily, so code that needs a position asks positionOf instead of reading pos. Keys
 * are looked up through a hash of case-folded text to raw row pointers, which has to change
 * together with the rows. Insertions and removals sit between Qt's begin and end calls, while
 * sorting uses the layout signals and remaps persistent indexes.
 */
#include "platform/ui/common_controls/list_view_model.h"

#include <QFont>
#include <QIcon>
#include <algorithm>
#include <numeric>

#include "platform/errors/errors.h"
#include "platform/ui/common_controls/image_list.h"

namespace platform::ui {

namespace {

// Only builds the error; the callers throw it, before they have changed anything.
platform::errors::Error listError(int number, const char* description) {
    return platform::errors::Error(number, QStringLiteral("ListView"),
                                   QString::fromLatin1(description));
}

}  // namespace

// The view is also the QObject parent, so it deletes the model.
ListViewModel::ListViewModel(ListView* view) : QAbstractTableModel(view), view_(view) {}

// Handles can outlive the list through their shared pointers, so the owner is cleared here to
// leave none of them pointing at a destroyed model.
ListViewModel::~ListViewModel() {
    for (auto& row : rows_) row->owner = nullptr;
    for (auto& column : columns_) column->owner = nullptr;
}

// A valid parent is a row, and rows have no children, so the tree view sees a flat table.
int ListViewModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

int ListViewModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(columns_.size());
}

// Column 0 is the row's text and column n is subItems[n - 1]. A row may hold fewer sub-items than
// there are columns: with two of them, column 3 tests 2 < 2 and gives an empty string.
QString ListViewModel::cell(const ListRowData& row, int column) {
    if (column == 0) return row.text;
    return column - 1 < row.subItems.size() ? row.subItems[column - 1] : QString();
}

QVariant ListViewModel::data(const QModelIndex& index, int role) const {
    // Also rejects an index of another model or one out of range, which is what makes the
    // unchecked vector accesses below valid.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    const ListRowData& row = *rows_[size_t(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return cell(row, index.column());
        case Qt::DecorationRole:
            if (index.column() == 0 && view_->SmallIcons()) {
                const QPixmap picture = view_->SmallIcons()->Picture(row.smallIcon);
                if (!picture.isNull()) return picture;
            }
            return {};
        case Qt::ForegroundRole:
            return row.foreColor.isValid() ? QVariant(row.foreColor) : QVariant();
        case Qt::ToolTipRole:
            return row.toolTip.isEmpty() ? QVariant() : QVariant(row.toolTip);
        case Qt::FontRole:
            if (row.bold) {
                // Starts from the list's own font, so a bold row keeps its family and size.
                QFont font = view_->font();
                font.setBold(true);
                return font;
            }
            return {};
        case Qt::TextAlignmentRole: {
            const int alignment = columns_[size_t(index.column())]->alignment;
            if (alignment == lvwColumnRight) return int(Qt::AlignRight | Qt::AlignVCenter);
            if (alignment == lvwColumnCenter) return int(Qt::AlignCenter);
            return {};
        }
        case Qt::CheckStateRole:
            if (checkboxes && index.column() == 0) return row.checked ? Qt::Checked : Qt::Unchecked;
            return {};
        // Selection is a flag in the row data, so it moves with the row through sorts and
        // removals.
        case SelectedRole:
            return row.selected;
        case SmallIconRole:
            return index.column() == 0 ? QVariant(row.smallIcon) : QVariant();
        default:
            return {};
    }
}

QHash<int, QByteArray> ListViewModel::roleNames() const {
    QHash<int, QByteArray> names = QAbstractTableModel::roleNames();
    names.insert(SmallIconRole, "smallIcon");
    return names;
}

bool ListViewModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return false;
    // A copy of the shared pointer, not a reference: the row stays alive even if a handler of the
    // signals below removes it from the list.
    auto row = rows_[size_t(index.row())];
    if (role == Qt::CheckStateRole && index.column() == 0 && checkboxes) {
        row->checked = value.toInt() == Qt::Checked;
        rowChanged(*row, 0, 0, {Qt::CheckStateRole});
        emit view_->ItemCheck(ListItem(row));
        return true;
    }
    if (role == Qt::EditRole && index.column() == 0) {
        // The text is not stored here; the view receives the row number and the new text and
        // handles the edit.
        view_->onLabelEdited(index.row(), value.toString());
        return true;
    }
    return false;
}

Qt::ItemFlags ListViewModel::flags(const QModelIndex& index) const {
    // The invalid index stands for the empty area of the list, which accepts drops too.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == 0) {
        // Only the first column can be edited, matching setData, which takes an edit for column 0
        // alone.
        f |= Qt::ItemIsEditable;
        if (checkboxes) f |= Qt::ItemIsUserCheckable;
    }
    return f;
}

QVariant ListViewModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= int(columns_.size())) return {};
    const ColumnData& column = *columns_[size_t(section)];
    if (role == Qt::DisplayRole) return column.text;
    if (role == Qt::DecorationRole && view_->ColumnHeaderIcons()) {
        const QPixmap picture = view_->ColumnHeaderIcons()->Picture(column.icon);
        if (!picture.isNull()) return picture;
    }
    if (role == Qt::TextAlignmentRole) {
        if (column.alignment == lvwColumnRight) return int(Qt::AlignRight | Qt::AlignVCenter);
        if (column.alignment == lvwColumnCenter) return int(Qt::AlignCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return {};
}

// Renumbers all rows in one pass, and only if something has cleared the flag. A series of
// insertions or removals therefore costs one renumbering at the next lookup, not one per change.
void ListViewModel::ensurePositions() {
    if (positionsValid_) return;
    for (size_t i = 0; i < rows_.size(); ++i) rows_[i]->pos = int(i);
    positionsValid_ = true;
}

// The row must still be in this list; for a removed row the number would be a stale one.
int ListViewModel::positionOf(const ListRowData& row) {
    ensurePositions();
    return row.pos;
}

// Inserts before position at, which must lie in 0 .. count(). The key is checked first, so a
// duplicate throws with the list unchanged. Keys differing only in letter case count as the same,
// and an empty key is never registered.
std::shared_ptr<ListRowData> ListViewModel::insertRow(int at, const QString& key,
                                                      const QString& text, int icon,
                                                      int smallIcon) {
    const QString folded = key.toCaseFolded();
    if (!key.isEmpty() && keys_.contains(folded))
        throw listError(35602, "Key is not unique in collection");
    auto row = std::make_shared<ListRowData>();
    row->text = text;
    row->key = key;
    row->icon = icon;
    row->smallIcon = smallIcon;
    row->owner = this;
    beginInsertRows({}, at, at);
    rows_.insert(rows_.begin() + at, row);
    // The row is already in the vector here, so this tests for an append: the other rows keep
    // their numbers and the cache stays valid. An insertion further up shifts the rows below it.
    if (at == count() - 1 && positionsValid_)
        row->pos = at;
    else
        positionsValid_ = false;
    if (!key.isEmpty()) keys_.insert(folded, row.get());
    endInsertRows();
    return row;
}

void ListViewModel::appendRows(std::vector<ListRow> rows) {
    if (rows.empty()) return;
    // Checked before the first row is added, so a clash with a key already in the list throws
    // while the list is still untouched.
    for (const ListRow& r : rows) {
        if (r.key.isEmpty()) continue;
        if (keys_.contains(r.key.toCaseFolded()))
            throw listError(35602, "Key is not unique in collection");
    }
    const int first = count();
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    rows_.reserve(rows_.size() + rows.size());
    for (ListRow& r : rows) {
        auto row = std::make_shared<ListRowData>();
        row->text = std::move(r.text);
        row->subItems = std::move(r.subItems);
        row->key = std::move(r.key);
        row->tag = std::move(r.tag);
        row->icon = r.icon;
        row->smallIcon = r.smallIcon;
        row->owner = this;
        // Correct whether or not the cache is valid: the flag is left as it was, and if it is off,
        // the next lookup renumbers this row with the others.
        row->pos = int(rows_.size());
        if (!row->key.isEmpty()) keys_.insert(row->key.toCaseFolded(), row.get());
        rows_.push_back(std::move(row));
    }
    endInsertRows();
}

// Has to run while the row is still held by the vector: the hash stores raw pointers, and erasing
// the row may free it.
void ListViewModel::forget(ListRowData& row) {
    if (!row.key.isEmpty()) keys_.remove(row.key.toCaseFolded());
    row.owner = nullptr;
}

void ListViewModel::removeRowAt(int row) {
    beginRemoveRows({}, row, row);
    forget(*rows_[size_t(row)]);
    rows_.erase(rows_.begin() + row);
    // The count has already dropped, so equality means the last row went: removing row 4 of five
    // leaves a count of 4, and the remaining numbers still hold.
    if (row != count()) positionsValid_ = false;
    endRemoveRows();
}

void ListViewModel::removeSelected() {
    // Contiguous runs from the last to the first, so the view keeps its place; a scattered
    // selection is compacted in one pass and the view told once.
    std::vector<std::pair<int, int>> runs;
    // Collects inclusive ranges: with rows 1, 2 and 5 selected, the runs are (1, 2) and (5, 5).
    for (int i = 0; i < count();) {
        if (!rows_[size_t(i)]->selected) {
            ++i;
            continue;
        }
        int j = i;
        while (j + 1 < count() && rows_[size_t(j + 1)]->selected) ++j;
        runs.emplace_back(i, j);
        i = j + 1;
    }
    if (runs.empty()) return;
    if (runs.size() <= 8) {
        // Going backwards keeps the ranges still to be removed valid, since removing (5, 5) does
        // not move rows 1 and 2.
        for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
            beginRemoveRows({}, it->first, it->second);
            for (int i = it->first; i <= it->second; ++i) forget(*rows_[size_t(i)]);
            rows_.erase(rows_.begin() + it->first, rows_.begin() + it->second + 1);
            endRemoveRows();
        }
        positionsValid_ = false;
        return;
    }
    // The current row survives a reset by its row, not by its number.
    std::shared_ptr<ListRowData> current;
    // Must be read before the reset, which invalidates the view's indexes. A current row that is
    // itself selected is about to go, so it is not remembered.
    const QModelIndex currentIndex = view_->currentIndex();
    if (currentIndex.isValid() && !rows_[size_t(currentIndex.row())]->selected)
        current = rows_[size_t(currentIndex.row())];
    beginResetModel();
    size_t out = 0;
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i]->selected) {
            forget(*rows_[i]);
            continue;
        }
        // Survivors slide down over the gaps in their old order. Nothing is moved until the first
        // selected row has been passed.
        if (out != i) rows_[out] = std::move(rows_[i]);
        ++out;
    }
    rows_.resize(out);
    positionsValid_ = false;
    endResetModel();
    // positionOf renumbers first because the flag was just cleared, so this is the row's place
    // after the compaction.
    if (current) view_->setCurrentIndex(index(positionOf(*current), 0));
}

// Detaches the rows before dropping them, for handles that still refer to them. An empty list has
// nothing to number, so the cache counts as valid.
void ListViewModel::clear() {
    beginResetModel();
    for (auto& row : rows_) row->owner = nullptr;
    rows_.clear();
    keys_.clear();
    positionsValid_ = true;
    endResetModel();
}

// Ignores letter case and returns the 0-based position, or -1 for an unknown key.
int ListViewModel::findKey(const QString& key) {
    auto it = keys_.constFind(key.toCaseFolded());
    if (it == keys_.constEnd()) return -1;
    return positionOf(**it);
}

// Finding the row itself under the new key is allowed, so "Abc" can become "ABC". The old entry is
// removed before the new one goes in; the other way round, two keys that fold alike would leave
// the row without an entry.
void ListViewModel::rekey(ListRowData& row, const QString& key) {
    const QString folded = key.toCaseFolded();
    if (!key.isEmpty()) {
        auto it = keys_.constFind(folded);
        if (it != keys_.constEnd() && *it != &row)
            throw listError(35602, "Key is not unique in collection");
    }
    if (!row.key.isEmpty()) keys_.remove(row.key.toCaseFolded());
    row.key = key;
    if (!key.isEmpty()) keys_.insert(folded, &row);
}

void ListViewModel::rowChanged(const ListRowData& row, int firstColumn, int lastColumn,
                               const QList<int>& roles) {
    const int r = positionOf(row);
    // Callers may pass a last column beyond the end. With no columns this becomes -1, and the
    // check below returns without a signal.
    lastColumn = std::min(lastColumn, columnCount() - 1);
    if (firstColumn > lastColumn) return;
    emit dataChanged(index(r, firstColumn), index(r, lastColumn), roles);
}

// Announces a changed selection flag for an inclusive range of rows in one signal; an empty range
// or a list without columns sends none.
void ListViewModel::selectionChanged(int first, int last) {
    if (first > last || columnCount() == 0) return;
    emit dataChanged(index(first, 0), index(last, columnCount() - 1), {SelectedRole});
}

void ListViewModel::sortBy(int column, int order) {
    const size_t n = rows_.size();
    if (n < 2) return;
    // The keys once per sort, then an index sort on them: no text is folded per comparison.
    std::vector<QString> keys(n);
    for (size_t i = 0; i < n; ++i) keys[i] = cell(*rows_[i], column).toCaseFolded();
    std::vector<int> perm(n);
    std::iota(perm.begin(), perm.end(), 0);
    // Descending swaps the operands rather than reversing an ascending result, so rows with equal
    // keys keep their previous order in both directions. The comparison is textual: "10" sorts
    // before "9" when ascending.
    if (order == lvwDescending)
        std::stable_sort(perm.begin(), perm.end(),
                         [&](int a, int b) { return keys[size_t(b)] < keys[size_t(a)]; });
    else
        std::stable_sort(perm.begin(), perm.end(),
                         [&](int a, int b) { return keys[size_t(a)] < keys[size_t(b)]; });

    // Sent before the rows move, so that listeners can store their places as persistent indexes.
    // The persistent list is read only afterwards, to include those.
    emit layoutAboutToBeChanged({}, VerticalSortHint);
    std::vector<int> newRowOf(n);
    // Inverts the permutation. Keys c, a, b sorted ascending give perm {1, 2, 0}, so newRowOf is
    // {2, 0, 1}: old row 0 is now row 2, and an index on it follows it there.
    for (size_t i = 0; i < n; ++i) newRowOf[size_t(perm[i])] = int(i);
    std::vector<std::shared_ptr<ListRowData>> sorted(n);
    for (size_t i = 0; i < n; ++i) sorted[i] = std::move(rows_[size_t(perm[i])]);
    rows_ = std::move(sorted);
    positionsValid_ = false;
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& idx : from)
        to.push_back(index(newRowOf[size_t(idx.row())], idx.column()));
    changePersistentIndexList(from, to);
    emit layoutChanged({}, VerticalSortHint);
}

// Finds where a new row belongs by binary search, which relies on the rows already being sorted by
// this column and order. It lands after equal keys: adding b to the descending c, b, b, a gives 3.
// Only the rows probed have their text folded.
int ListViewModel::sortedPosition(int column, int order, const QString& text,
                                  const QStringList& subItems) {
    ListRowData probe;
    probe.text = text;
    probe.subItems = subItems;
    const QString key = cell(probe, column).toCaseFolded();
    auto keyOf = [&](const std::shared_ptr<ListRowData>& row) {
        return cell(*row, column).toCaseFolded();
    };
    auto it =
        order == lvwDescending
            ? std::upper_bound(rows_.begin(), rows_.end(), key,
                               [&](const QString& k, const auto& row) { return keyOf(row) < k; })
            : std::upper_bound(rows_.begin(), rows_.end(), key,
                               [&](const QString& k, const auto& row) { return k < keyOf(row); });
    return int(it - rows_.begin());
}

// Compares keys without regard to case and throws before anything is inserted. As with rows, at
// must lie in 0 .. the current column count.
std::shared_ptr<ColumnData> ListViewModel::insertColumn(int at,
                                                        std::shared_ptr<ColumnData> column) {
    if (!column->key.isEmpty())
        for (const auto& c : columns_)
            if (c->key.compare(column->key, Qt::CaseInsensitive) == 0)
                throw listError(35602, "Key is not unique in collection");
    column->owner = this;
    beginInsertColumns({}, at, at);
    columns_.insert(columns_.begin() + at, column);
    endInsertColumns();
    return column;
}

// Only the column entry goes; the rows' sub-items are left as they are.
void ListViewModel::removeColumnAt(int column) {
    beginRemoveColumns({}, column, column);
    columns_[size_t(column)]->owner = nullptr;
    columns_.erase(columns_.begin() + column);
    endRemoveColumns();
}

void ListViewModel::clearColumns() {
    // Without columns the range would be 0 .. -1, which beginRemoveColumns does not accept.
    if (columns_.empty()) return;
    beginRemoveColumns({}, 0, int(columns_.size()) - 1);
    for (auto& c : columns_) c->owner = nullptr;
    columns_.clear();
    endRemoveColumns();
}

// Searches by identity, not by key or text, and returns -1 for a column that is not in this list.
int ListViewModel::columnPosition(const ColumnData& column) const {
    for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].get() == &column) return int(i);
    return -1;
}

// Makes the header re-read the column; one no longer in the list is ignored.
void ListViewModel::columnChanged(const ColumnData& column) {
    const int c = columnPosition(column);
    if (c >= 0) emit headerDataChanged(Qt::Horizontal, c, c);
}

}  // namespace platform::ui
