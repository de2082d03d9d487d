/*
 * Puts a SongRows list behind a Qt table model that views read cell by cell. Reads go straight to
 * rows_, which makes a song's texts at the moment they are asked for, so nothing is cached here
 * and views must be told what changed. Replacing or removing rows resets the model, which drops
 * the views' selection; sorting goes through the layout signals instead, so that selections
 * survive. Code that edits through row() or setIcon() must follow with rowChanged or rowsChanged.
 */
#include "main/library/song_grid_model.h"

#include <QItemSelectionModel>
#include <QMimeData>
#include <algorithm>

namespace library {

SongGridModel::SongGridModel(const std::array<ColumnDesign, kSongColumns>& columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(columns) {}

int SongGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int SongGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kSongColumns;
}

QVariant SongGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const size_t r = static_cast<size_t>(index.row());
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return rows_.cell(r, index.column());
    if (role == Qt::DecorationRole && index.column() == 0 && iconFor) return iconFor(rows_.icon(r));
    return {};
}

QVariant SongGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kSongColumns) return {};
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(columns_[static_cast<size_t>(section)].header);
    if (role == Qt::DecorationRole && headerIconFor && pictures_[static_cast<size_t>(section)])
        return headerIconFor(pictures_[static_cast<size_t>(section)]);
    return {};
}

Qt::ItemFlags SongGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled |
           Qt::ItemNeverHasChildren;
}

QStringList SongGridModel::mimeTypes() const {
    return {QString::fromLatin1(kSongsMimeType)};
}

QMimeData* SongGridModel::mimeData(const QModelIndexList& indexes) const {
    std::vector<int> rowsDragged;
    // A view may pass an index for every column of a selected row; taking column 0 alone gives
    // each row once.
    for (const QModelIndex& i : indexes)
        if (i.isValid() && i.column() == 0) rowsDragged.push_back(i.row());
    // The indexes come in no promised order, so the rows are put in grid order before their songs
    // are written.
    std::sort(rowsDragged.begin(), rowsDragged.end());
    QByteArray ids;
    // The index cell's text goes out, not the row number: rows showing songs 12 and 7 give 12,
    // newline, 7, newline.
    for (int r : rowsDragged) ids += rows_.cell(static_cast<size_t>(r), colIndex).toUtf8() + '\n';
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(kSongsMimeType), ids);
    return mime;
}

void SongGridModel::rowChanged(int i) {
    emit dataChanged(index(i, 0), index(i, kSongColumns - 1));
}

void SongGridModel::rowsChanged(int first, int last) {
    // On an empty model a failed editRows passes 0 and -1; that empty span is dropped here.
    if (first > last) return;
    emit dataChanged(index(first, 0), index(last, kSongColumns - 1));
}

void SongGridModel::setRows(SongRows rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void SongGridModel::removeRowsAt(const std::vector<int>& positions) {
    if (positions.empty()) return;
    // With a flag per row, duplicate and out-of-range positions do no harm.
    std::vector<char> gone(rows_.size(), 0);
    for (int p : positions)
        if (p >= 0 && static_cast<size_t>(p) < gone.size()) gone[static_cast<size_t>(p)] = 1;
    // One reset in place of a removal per row: the rows after each removed one would
    // otherwise move once per removal.
    beginResetModel();
    rows_.removeFlagged(gone);
    endResetModel();
}

void SongGridModel::setHeaderPicture(int column, int picture) {
    if (column < 0 || column >= kSongColumns) return;
    pictures_[static_cast<size_t>(column)] = picture;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

void SongGridModel::clearHeaderPictures() {
    pictures_.fill(0);
    emit headerDataChanged(Qt::Horizontal, 0, kSongColumns - 1);
}

void SongGridModel::sortRows() {
    if (rows_.size() < 2 || SortKey < 0 || SortKey >= kSongColumns) return;
    const std::vector<int> order = sortedOrder(rows_, SortKey, SortOrder == 1);
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> newPlace(order.size());
    // order tells which old row fills each place, while indexes need the inverse. With order {2,
    // 0, 1} newPlace becomes {1, 2, 0}: the row once at 0 now stands at 1.
    for (size_t to = 0; to < order.size(); ++to)
        newPlace[static_cast<size_t>(order[to])] = static_cast<int>(to);
    rows_.reorder(order);
    // Read only after layoutAboutToBeChanged, since views may save their selection as persistent
    // indexes in answer to that signal.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& i : before)
        after.append(index(newPlace[static_cast<size_t>(i.row())], i.column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

std::vector<char> selectedRowFlags(const QItemSelectionModel* selection, int rowCount) {
    std::vector<char> flags(static_cast<size_t>(std::max(rowCount, 0)), 0);
    if (!selection) return flags;
    // Ranges may cover the same row through different columns; setting its flag again changes
    // nothing.
    for (const QItemSelectionRange& range : selection->selection())
        for (int r = range.top(); r <= range.bottom(); ++r)
            if (r >= 0 && r < rowCount) flags[static_cast<size_t>(r)] = 1;
    return flags;
}

}  // namespace library
