/*
 * Builds trees and checks where nodes land, how they are numbered and what becomes of a reference
 * to a removed node, then clicks a shown tree. Node numbers follow the order of adding and not the
 * place in the tree, which the expected values depend on.
 */
#include "platform/ui/common_controls/tree_view.h"

#include <gtest/gtest.h>

#include <QTest>

#include "platform/errors/errors.h"
#include "platform/ui/common_controls/image_list.h"

namespace ui = platform::ui;

TEST(TreeView, NodesHangByKeyAndKeepTheirAddOrder) {
    ui::TreeView tree;
    ui::Node root = tree.Nodes().Add("DISC", "Disc");
    tree.Nodes().Add("DISC", ui::tvwChild, "Session 01", "Session 01");
    tree.Nodes().Add("Session 01", ui::tvwChild, {}, "Track 01");
    tree.Nodes().Add("DISC", ui::tvwChild, "Session 02", "Session 02");
    tree.Nodes().Add("session 02", ui::tvwChild, {}, "Track 02");
    // Added sixth but placed between the two sessions, so place and index differ.
    tree.Nodes().Add("Session 02", ui::tvwPrevious, {}, "Before 2");
    root.setExpanded(true);

    ASSERT_EQ(tree.Nodes().Count(), 6);
    EXPECT_EQ(root.Children(), 3);
    EXPECT_EQ(root.Child().Text(), "Session 01");
    EXPECT_EQ(root.Child().Next().Text(), "Before 2");
    EXPECT_EQ(tree.Nodes()(5).Parent().Key(), "Session 02");
    EXPECT_EQ(tree.Nodes()("session 01").Index(), 2);
    EXPECT_TRUE(tree.Nodes()(1).Expanded());

    int number = 0;
    try {
        // DISC is taken by the root; keys are unique across the tree, not just among siblings.
        tree.Nodes().Add("Session 01", ui::tvwChild, "DISC", "again");
    } catch (const platform::errors::Error& e) {
        number = e.number();
    }
    EXPECT_EQ(number, 35602);

    // Removing a node takes its children along, and old references know it.
    ui::Node track = tree.Nodes()(5);
    // Session 02 and Track 02 go, leaving 4 of 6.
    tree.Nodes().Remove("Session 02");
    EXPECT_EQ(tree.Nodes().Count(), 4);
    number = 0;
    try {
        track.Text();
    } catch (const platform::errors::Error& e) {
        number = e.number();
    }
    EXPECT_EQ(number, 35605);
}

TEST(TreeView, AClickOnANodeSelectsItAndRaisesNodeClick) {
    ui::TreeView tree;
    ui::ImageList images;
    QPixmap red(16, 16);
    red.fill(Qt::red);
    images.Add(red);
    tree.setImageList(&images);
    tree.Nodes().Add("a", "Alpha", 1);
    // Without an image the number is 0, and the icon stays empty.
    tree.Nodes().Add("b", "Beta");
    tree.resize(200, 200);
    tree.show();
    QStringList clicked;
    QObject::connect(&tree, &ui::TreeView::NodeClick,
                     [&](ui::Node node) { clicked << node.Key(); });
    const QRect r = tree.visualItemRect(tree.topLevelItem(1));
    // visualItemRect is in viewport coordinates, so the click goes to the viewport.
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(clicked, (QStringList{"b"}));
    EXPECT_TRUE(tree.Nodes()("b").Selected());
    const QPoint inTree = tree.viewport()->mapTo(&tree, r.center());
    // HitTest takes twips from the tree's corner, here 15 to a pixel.
    EXPECT_EQ(tree.HitTest(inTree.x() * 15, inTree.y() * 15).Key(), "b");
    EXPECT_FALSE(tree.topLevelItem(0)->icon(0).isNull());
    EXPECT_TRUE(tree.topLevelItem(1)->icon(0).isNull());
}
