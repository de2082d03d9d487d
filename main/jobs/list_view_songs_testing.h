#pragma once
// For tests: a list view of the common controls as the export request's song list.
#include <QStringList>
#include <vector>

#include "main/jobs/export_panel.h"
#include "platform/ui/common_controls/list_view.h"

namespace jobs {

class ListViewSongs : public ExportSongList {
public:
    explicit ListViewSongs(platform::ui::ListView& list) : list_(list) {}
    std::vector<int> selectedRows() const override {
        std::vector<int> out;
        for (int row : list_.SelectedIndexes()) out.push_back(row);
        return out;
    }
    void selectAll() override { list_.SelectAll(true); }
    QStringList cells(int row) const override {
        platform::ui::ListItem item = list_.ListItems().Item(row);
        QStringList out{item.Text()};
        for (int k = 1; k <= 12; ++k) out.append(item.SubItems(k));
        return out;
    }
    void setCells(int row, const QStringList& cells) override {
        platform::ui::ListItem item = list_.ListItems().Item(row);
        item.setText(cells[0]);
        for (int k = 1; k <= 12; ++k) item.setSubItems(k, cells[k]);
    }
    void setFocus() override { list_.setFocus(); }

private:
    platform::ui::ListView& list_;
};

}  // namespace jobs
