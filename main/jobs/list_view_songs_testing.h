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
    // The list's columns are the song grid's.
    library::SongGridRow row(int row) const override {
        platform::ui::ListItem item = list_.ListItems().Item(row);
        library::SongGridRow out;
        for (int k = 0; k < library::kSongColumns; ++k)
            out.cell(k) = k == 0 ? item.Text() : item.SubItems(k);
        return out;
    }
    void setRow(int row, const library::SongGridRow& shown) override {
        platform::ui::ListItem item = list_.ListItems().Item(row);
        item.setText(shown.title);
        for (int k = 1; k < library::kSongColumns; ++k) item.setSubItems(k, shown.cell(k));
    }
    void setFocus() override { list_.setFocus(); }

private:
    platform::ui::ListView& list_;
};

}  // namespace jobs
