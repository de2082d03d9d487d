#pragma once
// The table behind ListView: rows in one vector of shared rows (a ListItem is a share of
// its row), columns in another. Position lookups for ListItem.Index are rebuilt lazily,
// once after any change of order, so indexed access stays O(1) and loops over handles
// stay linear.
#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QStringList>
#include <memory>
#include <vector>

#include "platform/ui/common_controls/list_view.h"

namespace platform::ui {

struct ListRowData {
    QString text;
    QStringList subItems;
    QString key;
    QString tag;
    QColor foreColor;
    QString toolTip;
    int icon = 0;
    int smallIcon = 0;
    bool selected = false;
    bool checked = false;
    bool bold = false;
    ListViewModel* owner = nullptr;  // null once removed
    int pos = 0;                     // 0-based, valid while the owner's positions are
};

struct ColumnData {
    QString text;
    QString key;
    float widthTwips = 1440;
    int alignment = lvwColumnLeft;
    int icon = 0;
    ListViewModel* owner = nullptr;
};

class ListViewModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int SelectedRole = Qt::UserRole + 1;
    // The row's small icon, by its number in the image list; named "smallIcon" among the
    // role names, so a tool that looks at the window can tell a marked row.
    static constexpr int SmallIconRole = Qt::UserRole + 2;

    explicit ListViewModel(ListView* view);
    ~ListViewModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Rows, 0-based here; the collections turn the 1-based numbers into these.
    int count() const { return int(rows_.size()); }
    const std::shared_ptr<ListRowData>& rowAt(int row) const { return rows_[size_t(row)]; }
    int positionOf(const ListRowData& row);
    std::shared_ptr<ListRowData> insertRow(int at, const QString& key, const QString& text,
                                           int icon, int smallIcon);
    void appendRows(std::vector<ListRow> rows);
    void removeRowAt(int row);
    void removeSelected();
    void clear();
    int findKey(const QString& key);
    void rekey(ListRowData& row, const QString& key);
    void rowChanged(const ListRowData& row, int firstColumn, int lastColumn,
                    const QList<int>& roles = {});
    void selectionChanged(int first, int last);

    // Stable sort by the case-folded text of `column` (0 = row text).
    void sortBy(int column, int order);
    // Where `text` would go in a list sorted by `column`, after the rows it equals.
    int sortedPosition(int column, int order, const QString& text, const QStringList& subItems);

    const std::vector<std::shared_ptr<ColumnData>>& columns() const { return columns_; }
    std::shared_ptr<ColumnData> insertColumn(int at, std::shared_ptr<ColumnData> column);
    void removeColumnAt(int column);
    void clearColumns();
    int columnPosition(const ColumnData& column) const;
    void columnChanged(const ColumnData& column);

    bool checkboxes = false;

private:
    void ensurePositions();
    static QString cell(const ListRowData& row, int column);
    void forget(ListRowData& row);

    ListView* view_;
    std::vector<std::shared_ptr<ListRowData>> rows_;
    std::vector<std::shared_ptr<ColumnData>> columns_;
    QHash<QString, ListRowData*> keys_;  // keys compare without regard to case
    bool positionsValid_ = true;
};

}  // namespace platform::ui
