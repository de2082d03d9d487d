#pragma once
// The rows of the song grid and of the play queue behind a Qt model, so that 80,000 songs
// need no widget per row. Cells follow the list control's layout: column 0 is the row
// text, column n sub-item n. Selection lives in the view's selection model.
#include <QAbstractTableModel>
#include <QIcon>
#include <array>
#include <functional>
#include <vector>

#include "main/library/song_rows.h"

class QItemSelectionModel;

namespace library {

// The data a drag from the song grid carries: the dragged songs' positions, one a line.
inline constexpr const char* kSongsMimeType = "application/x-mellowin-songs";

class SongGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit SongGridModel(const std::array<ColumnDesign, kSongColumns>& columns,
                           QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override {
        return Qt::MoveAction | Qt::CopyAction;
    }

    const SongRows& rows() const { return rows_; }
    // Cell `column` of row `i` (0-based).
    QString cell(int i, int column) const { return rows_.cell(static_cast<size_t>(i), column); }
    // Row `i` (0-based) with texts of its own; the caller announces a change with rowChanged.
    SongGridRow& row(int i) { return rows_.own(static_cast<size_t>(i)); }
    // The picture of row `i`; the caller announces the change.
    void setIcon(int i, int icon) { rows_.setIcon(static_cast<size_t>(i), icon); }
    // Lets `edit` change the rows where they are and announces the span of the 0-based rows
    // it returns; an edit that stops part-way has every row announced, so what it changed
    // shows.
    template <typename Edit>
    std::vector<int> editRows(Edit edit) {
        std::vector<int> changed;
        try {
            changed = edit(rows_);
        } catch (...) {
            rowsChanged(0, rowCount() - 1);
            throw;
        }
        if (!changed.empty()) rowsChanged(changed.front(), changed.back());
        return changed;
    }
    void rowChanged(int i);
    // The same for rows `first` to `last` at once: one notice, however many rows changed.
    void rowsChanged(int first, int last);
    // Replaces every row at once.
    void setRows(SongRows rows);
    void clear() { setRows({}); }
    // Removes the rows at these positions (0-based, ascending) in one pass.
    void removeRowsAt(const std::vector<int>& positions);

    // The list control's sort state: 0-based key column, 0 ascending / 1 descending.
    int SortKey = 0;
    int SortOrder = 0;
    bool Sorted = false;
    // Header pictures: 0 none, 1 ascending, 2 descending.
    void setHeaderPicture(int column, int picture);
    int headerPicture(int column) const { return pictures_[static_cast<size_t>(column)]; }
    void clearHeaderPictures();
    // Orders the rows by SortKey and SortOrder; selections and other persistent indexes
    // follow their rows.
    void sortRows();

    // Pictures of the small icons and the two header pictures, supplied by the window.
    std::function<QIcon(int)> iconFor;
    std::function<QIcon(int)> headerIconFor;

private:
    std::array<ColumnDesign, kSongColumns> columns_;
    SongRows rows_;
    std::array<int, kSongColumns> pictures_{};
};

// One flag per row, read from the selection in one pass over its ranges.
std::vector<char> selectedRowFlags(const QItemSelectionModel* selection, int rowCount);

}  // namespace library
