/*
 * Drives ListView through its public collections, handles and Qt events, and checks what comes
 * back in row order, selection, error numbers and raised signals. Most tests build on a fixture
 * that holds a shown four-column list with a model tester attached, so a change made by a test is
 * also checked for consistent model notifications. Rows go in through the fixture's helper, then
 * code, mouse, keyboard or drag events act on them, and the results are read back by 1-based
 * position or from the model by 0-based index. Handlers connected with lambdas record events in
 * local logs, and events are delivered synchronously, so the logs can be compared straight after
 * sending.
 */
#include "platform/ui/common_controls/list_view.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "platform/errors/errors.h"
#include "platform/fs/fs.h"
#include "platform/testing/double_click.h"
#include "platform/ui/common_controls/image_list.h"
#include "platform/ui/common_controls/list_view_model.h"

namespace ui = platform::ui;

namespace {

// Turns a raised platform error into its number so a test can compare it. A call that raises
// nothing gives 0, which fails a comparison with a real error number; an exception of another type
// passes through to the test framework.
int errorNumber(const std::function<void()>& f) {
    try {
        f();
    } catch (const platform::errors::Error& e) {
        return e.number();
    }
    return 0;
}

// A list with the song grid's first columns, shown so that geometry and events are real.
struct ListFixture : ::testing::Test {
    ui::ListView list;
    // Declared after the list, so it is destroyed first, while the model it watches still exists.
    std::unique_ptr<QAbstractItemModelTester> tester;

    ListFixture() {
        // Attached before the columns go in, so their insertion is checked as well. In Fatal mode
        // an inconsistency in the model ends the whole test program instead of failing one
        // expectation.
        tester = std::make_unique<QAbstractItemModelTester>(
            list.listModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        // Position 0 means "at the end" here: the four calls give columns 1 to 4 in the order
        // written. Widths are in twips.
        list.ColumnHeaders().Add(0, {}, "Title", 2500);
        list.ColumnHeaders().Add(0, {}, "Artist", 2000);
        list.ColumnHeaders().Add(0, {}, "Length", 1000);
        list.ColumnHeaders().Add(0, {}, "Index", 1);
        list.resize(500, 300);
        list.show();
    }
    // Appends a row, then fills its three further cells. The handle belongs to the row and not to
    // a position, so the later cells reach the right row even if the list were sorted and placed
    // it elsewhere.
    void addRow(const QString& title, const QString& artist, const QString& length,
                const QString& index) {
        ui::ListItem item = list.ListItems().Add(0, {}, title);
        item.setSubItems(1, artist);
        item.setSubItems(2, length);
        item.setSubItems(3, index);
    }
    // Reads the row texts in their present order, so comparing the result checks both content and
    // position.
    QStringList titles() {
        QStringList out;
        for (int i = 1; i <= list.ListItems().Count(); ++i) out << list.ListItems()(i).Text();
        return out;
    }
    // Takes a 1-based list position and subtracts one for the model. The point is the centre of
    // the first column's cell in viewport coordinates, so mouse events that use it must go to the
    // viewport and not to the list.
    QPoint rowCentre(int index) {
        return list.visualRect(list.listModel()->index(index - 1, 0)).center();
    }
};

}  // namespace

TEST_F(ListFixture, ItemsAreOneBasedAndCarryCellsTagKeyAndMarks) {
    addRow("One", "A", "3:00", "7");
    ui::ListItem second = list.ListItems().Add(0, "k2", "Two");
    second.setTag("SPL");
    second.setForeColor(Qt::red);
    second.setBold(true);
    second.setSmallIcon(21);
    ASSERT_EQ(list.ListItems().Count(), 2);
    EXPECT_EQ(list.ListItems()(1).SubItems(3), "7");
    EXPECT_EQ(list.ListItems()(1).SubItems(1), "A");
    EXPECT_EQ(list.ListItems()(2).SubItems(2), "");  // never set reads empty
    EXPECT_EQ(list.ListItems()("K2").Tag(), "SPL");  // keys ignore case
    EXPECT_EQ(list.ListItems()(2).Index(), 2);
    EXPECT_TRUE(list.ListItems()(2).Bold());
    EXPECT_EQ(list.ListItems()(2).SmallIcon(), 21);
    // The model counts from 0, so row 0, column 3 is the cell read above as item 1, SubItems 3.
    const auto* model = list.listModel();
    EXPECT_EQ(model->index(0, 3).data().toString(), "7");
    EXPECT_EQ(model->index(1, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));

    // Insertion at a position shifts the rows behind it; handles follow their rows.
    list.ListItems().Add(1, {}, "Zero");
    // The new row took position 1, which moves "Two" from 2 to 3. The handle was obtained before
    // the insertion, so it must look up its position afresh.
    EXPECT_EQ(second.Index(), 3);
    EXPECT_EQ(titles(), (QStringList{"Zero", "One", "Two"}));
}

TEST_F(ListFixture, OutOfRangeAccessRaisesTheListErrors) {
    addRow("One", "A", "3:00", "1");
    ui::ListItem one = list.ListItems()(1);
    EXPECT_EQ(errorNumber([&] { list.ListItems()(0); }), 35600);
    EXPECT_EQ(errorNumber([&] { list.ListItems()(2); }), 35600);
    EXPECT_EQ(errorNumber([&] { one.SubItems(4); }), 35600);  // four columns: SubItems 1..3
    // SubItems starts at 1; the row's own text is not reachable as sub-item 0.
    EXPECT_EQ(errorNumber([&] { one.setSubItems(0, "x"); }), 35600);
    EXPECT_EQ(errorNumber([&] { list.ListItems()("nope"); }), 35601);
    list.ListItems().Add(0, "a", "x");
    // Keys ignore case, so "A" collides with the "a" just added.
    EXPECT_EQ(errorNumber([&] { list.ListItems().Add(0, "A", "y"); }), 35602);
    list.ListItems().Remove(1);
    // The handle still shares the row's data after removal, but the row no longer has an owner,
    // which is a different error from a position out of range.
    EXPECT_EQ(errorNumber([&] { one.Index(); }), 35605);
    // A default-constructed handle has never had a row, so it gives 91 and not the error for a
    // removed row.
    EXPECT_EQ(errorNumber([&] { ui::ListItem().Text(); }), 91);
    // Two rows were added and one removed. A count of 1 also shows that the refused duplicate key
    // left no row behind.
    EXPECT_EQ(list.ListItems().Count(), 1);
}

TEST_F(ListFixture, ColumnWidthsAreTwipsAndAOneTwipColumnIsHidden) {
    // There are 15 twips to a pixel: 2500 / 15 = 166.7, rounded to 167.
    EXPECT_EQ(list.header()->sectionSize(0), 167);  // 2500 twips
    EXPECT_EQ(list.header()->sectionSize(3), 0);
    // The column keeps the width it was given although it is 0 pixels wide on screen; reading the
    // width back from the header would lose it.
    EXPECT_EQ(list.ColumnHeaders()(4).Width(), 1.0f);
    list.ColumnHeaders()(3).setWidth(1500);
    EXPECT_EQ(list.header()->sectionSize(2), 100);
    EXPECT_EQ(list.ColumnHeaders()(2).Text(), "Artist");
    EXPECT_EQ(list.listModel()->headerData(1, Qt::Horizontal, Qt::DisplayRole), "Artist");
}

TEST_F(ListFixture, SortIsAStableCaseBlindTextSort) {
    struct Case {
        int key;
        int order;
        QStringList expected;
    };
    addRow("b", "x", "9:59", "3");
    addRow("A", "y", "10:05", "12");
    addRow("a", "x", "1:00", "9");
    addRow("C", "x", "9:59", "01");
    // The cases depend on their order, because each sorts what the previous one left. The last
    // starts from C, A, b, a: "y" puts A first, and the three rows with "x" stay as C, b, a.
    // Descending order therefore reverses the comparison, not the finished list, or tied rows
    // would swap.
    const Case cases[] = {
        // Case ignored, and equal keys keep their order: "A" stays before "a".
        {0, ui::lvwAscending, {"A", "a", "b", "C"}},
        {0, ui::lvwDescending, {"C", "b", "A", "a"}},
        // Lengths and numbers compare as text: 10:05 before 9:59, 12 before 9.
        // "10:05" sorts before "1:00" ('0' before ':'); the tied 9:59 rows keep the order
        // the previous sort left them in.
        {2, ui::lvwAscending, {"A", "a", "C", "b"}},
        {3, ui::lvwAscending, {"C", "A", "b", "a"}},
        {1, ui::lvwDescending, {"A", "C", "b", "a"}},
    };
    for (const Case& c : cases) {
        // Turning sorting off does not bring back the order of insertion. The third case relies on
        // this: C stands before b although b was added first.
        list.setSorted(false);
        list.setSortKey(c.key);
        list.setSortOrder(c.order);
        list.setSorted(true);
        EXPECT_EQ(titles(), c.expected) << "key " << c.key << " order " << c.order;
    }
}

TEST_F(ListFixture, SelectionFocusAndHandlesFollowTheirRowsThroughASort) {
    addRow("c", "", "", "");
    addRow("a", "", "", "");
    addRow("b", "", "", "");
    ui::ListItem c = list.ListItems()(1);
    c.setSelected(true);
    EXPECT_EQ(list.SelectedItem().Text(), "c");
    list.setSortKey(0);
    list.setSorted(true);
    // The rows c, a, b become a, b, c, so the first row moves to position 3 and takes its
    // selection and focus along.
    EXPECT_EQ(c.Index(), 3);
    EXPECT_EQ(list.SelectedItem().Index(), 3);
    EXPECT_TRUE(list.ListItems()(3).Selected());

    // A row added to a sorted list takes its place, after its equals.
    list.ListItems().Add(0, {}, "B");
    EXPECT_EQ(titles(), (QStringList{"a", "b", "B", "c"}));
    // So do rows added in bulk.
    list.ListItems().AddRows({{"A", {}, {}, {}, 0, 0}, {"0", {}, {}, {}, 0, 0}});
    // "0" comes before the letters, and "A" lands behind the "a" that was already there, as a
    // single added row would.
    EXPECT_EQ(titles(), (QStringList{"0", "a", "A", "b", "B", "c"}));
}

TEST_F(ListFixture, SingleSelectKeepsOneRowAndMultiSelectTakesCtrlAndShift) {
    for (int i = 1; i <= 6; ++i) addRow(QString("r%1").arg(i), "", "", "");
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rowCentre(2));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(4));
    EXPECT_EQ(list.SelectedIndexes(), (std::vector<int>{4}));  // no MultiSelect: ctrl ignored

    list.setMultiSelect(true);
    // Ctrl now adds row 2 to the row 4 left selected above, and row 2 becomes the anchor for the
    // Shift click that follows.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(2));
    EXPECT_EQ(list.SelectedIndexes(), (std::vector<int>{2, 4}));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ShiftModifier, rowCentre(5));
    EXPECT_EQ(list.SelectedIndexes(), (std::vector<int>{2, 3, 4, 5}));
    EXPECT_EQ(list.SelectedItem().Index(), 5);
    // Shift+Down extends from the same anchor: the focus goes from 5 to 6 while the range still
    // starts at 2.
    QTest::keyClick(&list, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(list.SelectedIndexes(), (std::vector<int>{2, 3, 4, 5, 6}));
    // Without Shift the focus steps from 6 to 5 and the range collapses to that row.
    QTest::keyClick(&list, Qt::Key_Up);
    EXPECT_EQ(list.SelectedIndexes(), (std::vector<int>{5}));

    // The delegate paints what the rows say.
    EXPECT_TRUE(list.listModel()->index(4, 2).data(ui::ListViewModel::SelectedRole).toBool());

    // A plain click on a row of a multiple selection (after Select all, say) selects that row
    // alone once it is released without a drag; held down, the selection stays for a drag.
    list.SelectAll();
    QTest::mousePress(list.viewport(), Qt::LeftButton, {}, rowCentre(3));
    EXPECT_EQ(list.SelectedCount(), 6);
    QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, rowCentre(3));
    EXPECT_EQ(list.SelectedIndexes(), (std::vector<int>{3}));
    // Ctrl toggles: row 5 joins row 3, then the second click takes row 3 out again and leaves 5.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(5));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(3));
    EXPECT_EQ(list.SelectedIndexes(), (std::vector<int>{5}));
    list.setMultiSelect(false);
    // SelectAll selects all six rows even with MultiSelect off, so code that handles a single
    // selection can't assume that at most one row is selected.
    list.SelectAll();
    EXPECT_EQ(list.SelectedCount(), 6);
}

// A single selection moved along the list by code changes only the row it leaves and the
// row it reaches; whatever else selected rows in between, one row stays selected.
TEST_F(ListFixture, MovingASingleSelectionLeavesExactlyOneRowSelected) {
    for (int i = 1; i <= 8; ++i) addRow(QString("r%1").arg(i), "", "", "");
    auto item = [&](int i) { return list.ListItems()(i); };
    // In each step the row selected before must be let go, so the list of selected positions holds
    // just the current one.
    for (int i = 1; i <= 8; ++i) {
        item(i).setSelected(true);
        EXPECT_EQ(list.SelectedIndexes(), std::vector<int>{i});
    }
    // Eight rows are selected here in single-select mode. Choosing row 3 must clear the other
    // seven, which remembering only the last selected row would not achieve.
    list.SelectAll();
    item(3).setSelected(true);
    EXPECT_EQ(list.SelectedIndexes(), std::vector<int>{3});
    list.setMultiSelect(true);
    item(6).setSelected(true);
    EXPECT_EQ(list.SelectedIndexes(), (std::vector<int>{3, 6}));
    list.setMultiSelect(false);
    // Rows 3 and 6 are both still selected from the multiple selection, and both must go.
    item(2).setSelected(true);
    EXPECT_EQ(list.SelectedIndexes(), std::vector<int>{2});
    // The selected row leaves the list, or moves with a sort.
    list.ListItems().Remove(2);
    // With r2 removed, position 4 holds r5. The removed row was the selected one, so the selection
    // must move on without touching it.
    item(4).setSelected(true);
    EXPECT_EQ(list.SelectedIndexes(), std::vector<int>{4});
    // Descending order gives r8, r7, r6, r5, r4, r3, r1. The selected r5 happens to stay at
    // position 4, while the rows around it change places.
    list.setSortOrder(ui::lvwDescending);
    list.setSorted(true);
    EXPECT_EQ(list.SelectedItem().Text(), "r5");
    item(1).setSelected(true);
    EXPECT_EQ(list.SelectedIndexes(), std::vector<int>{1});
    // Deselecting first leaves no selected row, so the next selection has no earlier row to clear.
    item(1).setSelected(false);
    item(6).setSelected(true);
    EXPECT_EQ(list.SelectedIndexes(), std::vector<int>{6});
    // A click selects as well.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rowCentre(2));
    // The click selected position 2 by way of the mouse; selecting by code must clear that row
    // just as it clears one selected by code.
    item(5).setSelected(true);
    EXPECT_EQ(list.SelectedIndexes(), std::vector<int>{5});
    // Model row 5 is position 6, selected a few steps earlier. It must not keep its mark after the
    // moves through positions 2 and 5.
    EXPECT_FALSE(list.listModel()->index(5, 0).data(ui::ListViewModel::SelectedRole).toBool());
}

TEST_F(ListFixture, RemovingSelectedRowsKeepsTheRestInOrder) {
    for (int i = 1; i <= 40; ++i) addRow(QString::number(i), "", "", "");
    list.setMultiSelect(true);
    // Scattered (one pass, one reset) and then a few runs (per-run removal).
    for (int i = 1; i <= 40; i += 3) list.ListItems()(i).setSelected(true);
    // Row 2 lies between the selected rows 1 and 4, so it survives the first removal and its
    // handle can be tested again after the second.
    ui::ListItem keep = list.ListItems()(2);
    keep.EnsureVisible();
    list.ListItems()(2).setSelected(true);
    list.ListItems()(2).setSelected(false);  // the focus stays on row 2, unselected
    list.ListItems().RemoveSelected();
    // Rows 1, 4, 7 up to 40 were selected, 14 in all, and 40 - 14 = 26. Row 39 is then the last
    // one left.
    EXPECT_EQ(list.ListItems().Count(), 26);
    EXPECT_EQ(list.SelectedItem().Text(), "2");
    EXPECT_EQ(list.SelectedCount(), 0);
    EXPECT_EQ(list.ListItems()(1).Text(), "2");
    EXPECT_EQ(list.ListItems()(26).Text(), "39");

    // The list now begins 2, 3, 5, 6 and ends with 39, so these positions pick the texts "2", "3"
    // and "39". Removing from the end leaves the positions still to be visited unchanged; three
    // removals make 26 into 23, with "5" first.
    list.ListItems()(1).setSelected(true);
    list.ListItems()(2).setSelected(true);
    list.ListItems()(26).setSelected(true);
    // The handlers' own loop: from the last row to the first.
    for (int i = list.ListItems().Count(); i >= 1; --i)
        if (list.ListItems()(i).Selected()) list.ListItems().Remove(i);
    EXPECT_EQ(list.ListItems().Count(), 23);
    EXPECT_EQ(list.ListItems()(1).Text(), "5");
    // The row "2" behind this handle went in the loop above.
    EXPECT_EQ(errorNumber([&] { keep.Text(); }), 35605);
    list.ListItems().Clear();
    EXPECT_EQ(list.ListItems().Count(), 0);
    EXPECT_TRUE(list.SelectedItem().IsNothing());
}

TEST_F(ListFixture, MouseAndKeyEventsCarryTheirArguments) {
    for (int i = 1; i <= 3; ++i) addRow(QString("r%1").arg(i), "", "", "");
    QStringList log;
    QObject::connect(&list, &ui::ListView::ItemClick,
                     [&](ui::ListItem item) { log << QString("ItemClick %1").arg(item.Index()); });
    QObject::connect(&list, &ui::ListView::MouseDown, [&](short b, short s, float x, float y) {
        log << QString("MouseDown %1 %2 %3 %4").arg(b).arg(s).arg(x).arg(y);
    });
    QObject::connect(&list, &ui::ListView::MouseUp,
                     [&](short b, short, float, float) { log << QString("MouseUp %1").arg(b); });
    QObject::connect(&list, &ui::ListView::Click, [&] { log << "Click"; });
    QObject::connect(&list, &ui::ListView::DblClick, [&] { log << "DblClick"; });
    QObject::connect(&list, &ui::ListView::ColumnClick,
                     [&](ui::ColumnHeader h) { log << QString("ColumnClick %1").arg(h.Index()); });
    QObject::connect(&list, &ui::ListView::KeyDown, [&](short& code, short shift) {
        log << QString("KeyDown %1 %2").arg(code).arg(shift);
    });
    QObject::connect(&list, &ui::ListView::KeyUp,
                     [&](short& code, short) { log << QString("KeyUp %1").arg(code); });
    QObject::connect(&list, &ui::ListView::KeyPress,
                     [&](short& ascii) { log << QString("KeyPress %1").arg(ascii); });

    const QPoint p = rowCentre(2);
    // The events report positions relative to the list, which includes the header above the rows,
    // so the viewport point is mapped first and then multiplied by 15 for twips.
    const QPoint inList = list.viewport()->mapTo(&list, p);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, p);
    // The order matters to handlers: ItemClick comes before MouseDown, so the row is already known
    // when the button event arrives. The arguments are button 1 for left and 0 for no modifier
    // keys.
    EXPECT_EQ(log,
              (QStringList{"ItemClick 2",
                           QString("MouseDown 1 0 %1 %2").arg(inList.x() * 15).arg(inList.y() * 15),
                           "MouseUp 1", "Click"}));
    log.clear();
    testing_support::doubleClick(list.viewport(), Qt::LeftButton, {}, p);
    EXPECT_TRUE(log.contains("DblClick"));
    log.clear();
    QTest::mouseClick(list.viewport(), Qt::RightButton, {}, rowCentre(3));
    EXPECT_EQ(list.SelectedItem().Index(), 3);  // a right press selects too, without ItemClick
    // Checking the first entry also shows that no ItemClick came before it. The text is cut to 11
    // characters to leave out the modifier and position.
    EXPECT_EQ(log.first().left(11), "MouseDown 2");
    log.clear();
    // Five pixels into header section 1, counted from 0, which is column 2 to the handler.
    const int x = list.header()->sectionPosition(1) + 5;
    QTest::mouseClick(list.header()->viewport(), Qt::LeftButton, {}, QPoint(x, 5));
    EXPECT_EQ(log, (QStringList{"ColumnClick 2"}));
    log.clear();
    QTest::keyClick(&list, Qt::Key_Delete);
    // A key click with a modifier also presses and releases the modifier itself: Ctrl gives code
    // 17 around A's 65. Ctrl+A arrives as character 1 in KeyPress, while Delete and F2 have no
    // character and raise none.
    QTest::keyClick(&list, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&list, Qt::Key_F2, Qt::ShiftModifier);
    // The modifier keys raise their own events, and only character keys raise KeyPress.
    EXPECT_EQ(log, (QStringList{"KeyDown 46 0", "KeyUp 46", "KeyDown 17 2", "KeyDown 65 2",
                                "KeyPress 1", "KeyUp 65", "KeyUp 17", "KeyDown 16 1",
                                "KeyDown 113 1", "KeyUp 113", "KeyUp 16"}));
}

TEST_F(ListFixture, AKeyDownHandlerThatClearsTheCodeStopsTheList) {
    for (int i = 1; i <= 3; ++i) addRow(QString("r%1").arg(i), "", "", "");
    list.ListItems()(1).setSelected(true);
    // The code is passed by reference, and setting it to 0 tells the list to ignore the key. Only
    // Down, 40, is blocked; End still moves to row 3, which shows that the list otherwise handles
    // keys as usual.
    QObject::connect(&list, &ui::ListView::KeyDown, [](short& code, short) {
        if (code == 40) code = 0;
    });
    QTest::keyClick(&list, Qt::Key_Down);
    EXPECT_EQ(list.SelectedItem().Index(), 1);
    QTest::keyClick(&list, Qt::Key_End);
    EXPECT_EQ(list.SelectedItem().Index(), 3);
}

TEST_F(ListFixture, HitTestAndRowPlaceAreInTwipsOfTheList) {
    for (int i = 1; i <= 3; ++i) addRow(QString("r%1").arg(i), "", "", "");
    const ui::ListItem second = list.ListItems()(2);
    // Halfway down the second row, in the same twips that HitTest takes.
    const float y = second.Top() + second.Height() / 2;
    EXPECT_EQ(list.HitTest(300, y).Index(), 2);
    // The list is 300 pixels high, so this is 4500 - 30 = 4470 twips, two pixels above its lower
    // edge and well below three rows.
    EXPECT_TRUE(list.HitTest(300, list.height() * 15 - 30).IsNothing());  // below the rows
    EXPECT_GT(second.Top(), list.ListItems()(1).Top());
}

TEST_F(ListFixture, DroppedFilesReachTheHandlersInWindowsForm) {
    addRow("r1", "", "", "");
    addRow("r2", "", "", "");
    list.setOLEDropMode(ui::ccOLEDropManual);
    QTemporaryDir dir;
    QFile f(dir.filePath("song.mp3"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    QMimeData mime;
    // One file and one folder, to show that both are passed on and in the order given.
    mime.setUrls({QUrl::fromLocalFile(dir.filePath("song.mp3")), QUrl::fromLocalFile(dir.path())});

    int allow = ui::vbDropEffectCopy;
    QStringList overFiles;
    std::vector<short> states;
    // The handler answers through the effect reference. It reads the captured variable at each
    // call, so the test can change the answer later without connecting again.
    QObject::connect(&list, &ui::ListView::OLEDragOver,
                     [&](ui::DataObject& data, int& effect, short, short, float, float, short st) {
                         states.push_back(st);
                         overFiles = data.FileList();
                         effect = allow;
                     });
    QStringList dropped;
    ui::ListItem target;
    QObject::connect(&list, &ui::ListView::OLEDragDrop,
                     [&](ui::DataObject& data, int&, short, short, float x, float y) {
                         // A failed assertion here returns from the handler only; the test itself
                         // goes on.
                         ASSERT_TRUE(data.GetFormat(ui::vbCFFiles));
                         for (int i = 1; i <= data.FilesCount(); ++i) dropped << data.Files(i);
                         // The drop position goes straight into HitTest, so the two must use the
                         // same units and origin.
                         target = list.HitTest(x, y);
                     });

    const QPoint p = rowCentre(2);
    // A drag must enter before it moves. These two events account for the two recorded states, and
    // the drop adds no further OLEDragOver.
    QDragEnterEvent enter(p, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(list.viewport(), &enter);
    QDragMoveEvent move(p, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(list.viewport(), &move);
    EXPECT_TRUE(move.isAccepted());
    // The drag offers both copy and move; the handler's answer decides on copy.
    EXPECT_EQ(move.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(p), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(list.viewport(), &drop);

    const QString song =
        QString::fromStdString(platform::fs::toWindows(dir.filePath("song.mp3").toStdString()));
    const QString folder =
        QString::fromStdString(platform::fs::toWindows(dir.path().toStdString()));
    // Guards the expected value itself: it must begin with a drive letter, or the comparisons
    // below could pass on paths that were never converted.
    EXPECT_TRUE(song.startsWith("Z:\\") || song.at(1) == ':') << song.toStdString();
    EXPECT_EQ(overFiles, (QStringList{song, folder}));
    EXPECT_EQ(dropped, (QStringList{song, folder}));
    EXPECT_EQ(states, (std::vector<short>{ui::vbEnter, ui::vbOver}));
    ASSERT_FALSE(target.IsNothing());
    EXPECT_EQ(target.Index(), 2);

    // A handler that answers "no effect" refuses the drop.
    allow = ui::vbDropEffectNone;
    QDragMoveEvent refused(p, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(list.viewport(), &refused);
    EXPECT_FALSE(refused.isAccepted());
}

TEST_F(ListFixture, AListWithoutDropModeRaisesNoDragEvents) {
    QMimeData mime;
    mime.setText("x");
    // The drop mode is left as it is by default, so the drag must be refused on entry without the
    // handler being asked.
    int over = 0;
    QObject::connect(&list, &ui::ListView::OLEDragOver, [&] { ++over; });
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(list.viewport(), &enter);
    EXPECT_EQ(over, 0);
    EXPECT_FALSE(enter.isAccepted());
}

TEST_F(ListFixture, ADragStartsFromTheSelectedRowsWithTheirText) {
    for (int i = 1; i <= 3; ++i) addRow(QString("r%1").arg(i), "", "", "");
    list.setMultiSelect(true);
    list.setOLEDragMode(ui::ccOLEDragAutomatic);
    list.ListItems()(1).setSelected(true);
    list.ListItems()(3).setSelected(true);
    QString text;
    QObject::connect(&list, &ui::ListView::OLEStartDrag, [&](ui::DataObject& data, int& allowed) {
        text = data.GetData(ui::vbCFText);
        // A drag that ran would enter its own event loop and wait for a mouse that no one moves.
        allowed = ui::vbDropEffectNone;  // the test ends the drag before it runs
    });
    const QPoint from = rowCentre(3);
    // Row 3 is already selected, so the press leaves row 1 selected too and the drag carries both.
    QTest::mousePress(list.viewport(), Qt::LeftButton, {}, from);
    // The move is 30 pixels with the left button held, more than Qt's usual distance for starting
    // a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(0, 30)),
                     list.viewport()->mapToGlobal(QPointF(from + QPoint(0, 30))), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(list.viewport(), &move);
    QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, from);
    // The texts are joined by CR LF with none at the end, and the unselected r2 is left out.
    EXPECT_EQ(text, "r1\r\nr3");
    EXPECT_EQ(list.SelectedIndexes(), (std::vector<int>{1, 3}));  // the press kept both
}

TEST_F(ListFixture, LabelEditAsksBeforeAndAfter) {
    addRow("old", "", "", "");
    list.ListItems()(1).setSelected(true);
    // Both arguments are references: a nonzero cancel keeps the old text, and otherwise the text
    // as the handler left it is stored. So " new " is stored trimmed, and "bad" leaves "new" in
    // place.
    QObject::connect(&list, &ui::ListView::AfterLabelEdit, [](short& cancel, QString& text) {
        if (text == "bad") cancel = 1;
        text = text.trimmed();
    });
    list.listModel()->setData(list.listModel()->index(0, 0), " new ", Qt::EditRole);
    EXPECT_EQ(list.ListItems()(1).Text(), "new");
    list.listModel()->setData(list.listModel()->index(0, 0), "bad", Qt::EditRole);
    EXPECT_EQ(list.ListItems()(1).Text(), "new");
}

TEST_F(ListFixture, CheckboxesToggleAndRaiseItemCheck) {
    addRow("r1", "", "", "");
    list.setCheckboxes(true);
    QSignalSpy spy(&list, &ui::ListView::ItemCheck);
    // Sets the check state through the model, as a click on the box does in Qt's views, and must
    // raise the event exactly once.
    list.listModel()->setData(list.listModel()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    EXPECT_TRUE(list.ListItems()(1).Checked());
    EXPECT_EQ(spy.count(), 1);
}

TEST(ListViewBulk, EightyThousandRowsFillSortAndSelectWithoutRowWidgets) {
    ui::ListView list;
    QAbstractItemModelTester tester(list.listModel(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    for (int c = 0; c < 12; ++c) list.ColumnHeaders().Add(0, {}, QString("c%1").arg(c), 1000);
    std::vector<ui::ListRow> rows(80000);
    for (int i = 0; i < 80000; ++i) {
        // 7919 shares no factor with 80000, so the texts are t0 to t79999, each once and well
        // shuffled. The largest product, 79999 * 7919, is about 634 million and fits in an int.
        rows[size_t(i)].text = QString("t%1").arg((i * 7919) % 80000);
        // Eleven sub-items with many repeated values: column 1 runs through 0 to 3, column 11
        // through 0 to 13.
        for (int c = 1; c < 12; ++c) rows[size_t(i)].subItems << QString::number(i % (c + 3));
    }
    list.ListItems().AddRows(std::move(rows));
    ASSERT_EQ(list.ListItems().Count(), 80000);
    list.setSortKey(0);
    list.setSorted(true);
    // Samples nine neighbouring pairs, from rows 1 and 2 to rows 79785 and 79786, instead of
    // comparing all of them.
    for (int i = 2; i <= 80000; i += 9973)
        EXPECT_LE(
            list.ListItems()(i - 1).Text().compare(list.ListItems()(i).Text(), Qt::CaseInsensitive),
            0);
    list.setMultiSelect(true);
    list.SelectAll();
    EXPECT_EQ(list.SelectedIndexes().size(), 80000u);
    // The limit leaves room for the viewport, header and scroll bars; a widget per row would go
    // far past it.
    EXPECT_TRUE(list.findChildren<QWidget*>().size() < 20);
}

// Not a check: a picture of the list as a user sees it, for a person to look at.
TEST_F(ListFixture, Screenshot) {
    for (int i = 1; i <= 8; ++i)
        addRow(QString("Song %1").arg(i), QString("Artist %1").arg(i % 3),
               "3:0" + QString::number(i), QString::number(i));
    ui::ImageList sort;
    QPixmap up(8, 8);
    up.fill(Qt::darkGreen);
    sort.Add(up);
    list.setColumnHeaderIcons(&sort);
    list.ColumnHeaders()(1).setIcon(1);
    list.setMultiSelect(true);
    list.ListItems()(2).setSelected(true);
    list.ListItems()(4).setSelected(true);
    list.ListItems()(5).setBold(true);
    list.ListItems()(6).setForeColor(Qt::blue);
    // Saving does not create missing folders, so the folder is made first. The path is joined by
    // the preprocessor, which needs the macro to be a string literal.
    QDir().mkpath(MLW_BINARY_DIR "/screenshots");
    EXPECT_TRUE(list.grab().save(MLW_BINARY_DIR "/screenshots/list_view.png"));
}
