// The list view with 80,000 rows of 12 columns: filling, sorting by a text and a numeric
// column, selecting everything and reading the selection, and removing 1,000 selected rows.
// Beside the sorts, std::stable_sort of the same case-folded keys (the reference: what
// any sort of these cells must at least cost).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <memory>
#include <numeric>

#include "platform/ui/common_controls/list_view.h"

namespace ui = platform::ui;

namespace {

constexpr int kRows = 80000;
constexpr int kColumns = 12;

std::vector<ui::ListRow> makeRows() {
    std::vector<ui::ListRow> rows(kRows);
    for (int i = 0; i < kRows; ++i) {
        auto& r = rows[size_t(i)];
        const int k = int((std::int64_t(i) * 7919) % kRows);
        r.text = QStringLiteral("Song title %1").arg(k);
        r.subItems.reserve(kColumns - 1);
        r.subItems << QStringLiteral("Artist %1").arg(k % 997)
                   << QStringLiteral("Album %1").arg(k % 4001)
                   << QStringLiteral("Genre %1").arg(k % 31)
                   << QStringLiteral("%1:%2").arg(k % 9).arg(k % 60, 2, 10, QChar('0'))
                   << QString::number(k * 37 % 100000)  // the numeric column
                   << QStringLiteral("%1").arg(k % 20, 2, 10, QChar('0')) << QString()
                   << QString::number(k % 6) << QStringLiteral("MPEG audio file")
                   << QStringLiteral(":iPod_Control:Music:F%1:x.mp3").arg(k % 50)
                   << QString::number(i);
    }
    return rows;
}

void addColumns(ui::ListView& list) {
    for (int c = 0; c < kColumns; ++c) list.ColumnHeaders().Add(0, {}, QString("c%1").arg(c), 1000);
}

// What the list view's sort does, without the list: case-folded keys, index stable sort.
std::vector<int> referenceSort(const std::vector<ui::ListRow>& rows, int column) {
    std::vector<QString> keys(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        keys[i] = (column == 0 ? rows[i].text : rows[i].subItems[column - 1]).toCaseFolded();
    std::vector<int> perm(rows.size());
    std::iota(perm.begin(), perm.end(), 0);
    std::stable_sort(perm.begin(), perm.end(),
                     [&](int a, int b) { return keys[size_t(a)] < keys[size_t(b)]; });
    return perm;
}

}  // namespace

static void BM_AddRows(benchmark::State& state) {
    const auto rows = makeRows();
    std::unique_ptr<ui::ListView> list;
    for (auto _ : state) {
        state.PauseTiming();
        list = std::make_unique<ui::ListView>();
        addColumns(*list);
        auto copy = rows;
        state.ResumeTiming();
        list->ListItems().AddRows(std::move(copy));
        benchmark::DoNotOptimize(list->ListItems().Count());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_AddRows)->Unit(benchmark::kMillisecond);

static void BM_AddOneByOne(benchmark::State& state) {
    const auto rows = makeRows();
    std::unique_ptr<ui::ListView> list;
    for (auto _ : state) {
        state.PauseTiming();
        list = std::make_unique<ui::ListView>();
        addColumns(*list);
        state.ResumeTiming();
        for (const auto& r : rows) {
            ui::ListItem item = list->ListItems().Add(0, {}, r.text);
            for (int c = 1; c < kColumns; ++c) item.setSubItems(c, r.subItems[c - 1]);
        }
    }
}
BENCHMARK(BM_AddOneByOne)->Unit(benchmark::kMillisecond);

// Column 0 is the title (text), 5 the numeric column, sorted as text as the list does.
static void BM_SortByColumn(benchmark::State& state) {
    const int column = int(state.range(0));
    ui::ListView list;
    addColumns(list);
    list.ListItems().AddRows(makeRows());
    int order = ui::lvwAscending;
    list.setSortKey(column);
    for (auto _ : state) {
        // Each click sorts once, from the order the previous one left.
        order = order == ui::lvwAscending ? ui::lvwDescending : ui::lvwAscending;
        list.setSorted(false);
        list.setSortOrder(order);
        list.setSorted(true);
    }
}
BENCHMARK(BM_SortByColumn)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond);

static void BM_ReferenceStableSort(benchmark::State& state) {
    const int column = int(state.range(0));
    const auto rows = makeRows();
    for (auto _ : state) benchmark::DoNotOptimize(referenceSort(rows, column));
}
BENCHMARK(BM_ReferenceStableSort)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond);

static void BM_SelectAllAndRead(benchmark::State& state) {
    ui::ListView list;
    addColumns(list);
    list.ListItems().AddRows(makeRows());
    list.setMultiSelect(true);
    for (auto _ : state) {
        list.SelectAll(true);
        auto selected = list.SelectedIndexes();
        benchmark::DoNotOptimize(selected.data());
        list.SelectAll(false);
    }
}
BENCHMARK(BM_SelectAllAndRead)->Unit(benchmark::kMillisecond);

// 1,000 rows spread over the list, removed in one pass and by the handlers' own loop
// (from the last row to the first, Remove(i) for each selected one).
static void BM_RemoveSelected(benchmark::State& state) {
    const bool loop = state.range(0) == 1;
    const auto rows = makeRows();
    std::unique_ptr<ui::ListView> list;
    for (auto _ : state) {
        state.PauseTiming();
        list = std::make_unique<ui::ListView>();
        addColumns(*list);
        list->ListItems().AddRows(rows);
        list->setMultiSelect(true);
        for (int i = 1; i <= kRows; i += kRows / 1000) list->ListItems()(i).setSelected(true);
        state.ResumeTiming();
        if (loop) {
            for (int i = list->ListItems().Count(); i >= 1; --i)
                if (list->ListItems()(i).Selected()) list->ListItems().Remove(i);
        } else {
            list->ListItems().RemoveSelected();
        }
        benchmark::DoNotOptimize(list->ListItems().Count());
    }
}
BENCHMARK(BM_RemoveSelected)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
