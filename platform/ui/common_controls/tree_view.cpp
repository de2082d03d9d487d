/*
 * Keeps a flat list of nodes in the order they were added beside the QTreeWidget that holds them
 * as a tree. The list gives nodes their 1-based index, serves the key searches and tells whether a
 * Node still refers to something, so adding and removing have to update both. New nodes go through
 * place, and removal takes a node's whole branch off the list before the items are deleted. Mouse
 * and key events are passed to Qt's handling and also come out as signals, with mouse positions in
 * twips.
 */
#include "platform/ui/common_controls/tree_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>
#include <cmath>

#include "platform/errors/errors.h"
#include "platform/ui/common_controls/image_list.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/input/input.h"

namespace platform::ui {

namespace {

constexpr int kKeyRole = Qt::UserRole + 1;
constexpr int kTagRole = Qt::UserRole + 2;
constexpr int kImageRole = Qt::UserRole + 3;

platform::errors::Error treeError(int number, const char* description) {
    return platform::errors::Error(number, QStringLiteral("TreeView"),
                                   QString::fromLatin1(description));
}

}  // namespace

// Gives the item for use, or raises 91 for Nothing and 35605 for a removed node. The pointer is
// only compared with those in the list, because a removed item's memory is gone and must not be
// read.
QTreeWidgetItem* Node::live() const {
    if (!item_) throw treeError(91, "Object variable or With block variable not set");
    if (std::find(tree_->order_.begin(), tree_->order_.end(), item_) == tree_->order_.end())
        throw treeError(35605, "Control has been deleted");
    return item_;
}

// Counts along the list, so a node's index drops when one added earlier is removed.
int Node::Index() const {
    QTreeWidgetItem* item = live();
    return int(std::find(tree_->order_.begin(), tree_->order_.end(), item) -
               tree_->order_.begin()) +
           1;
}

QString Node::Key() const {
    return live()->data(0, kKeyRole).toString();
}
QString Node::Text() const {
    return live()->text(0);
}
void Node::setText(const QString& text) {
    live()->setText(0, text);
}
QString Node::Tag() const {
    return live()->data(0, kTagRole).toString();
}
void Node::setTag(const QString& tag) {
    live()->setData(0, kTagRole, tag);
}
int Node::Image() const {
    return live()->data(0, kImageRole).toInt();
}

void Node::setImage(int image) {
    live()->setData(0, kImageRole, image);
    tree_->refreshIcon(item_);
}

bool Node::Expanded() const {
    return live()->isExpanded();
}
void Node::setExpanded(bool expanded) {
    live()->setExpanded(expanded);
}
bool Node::Selected() const {
    return tree_->currentItem() == live();
}

void Node::setSelected(bool selected) {
    if (selected) tree_->setCurrentItem(live());
}

Node Node::Parent() const {
    QTreeWidgetItem* parent = live()->parent();
    return parent ? Node(tree_, parent) : Node();
}

int Node::Children() const {
    return live()->childCount();
}

Node Node::Child() const {
    QTreeWidgetItem* item = live();
    return item->childCount() ? Node(tree_, item->child(0)) : Node();
}

Node Node::Next() const {
    QTreeWidgetItem* item = live();
    // Top-level items have no parent, so their siblings are counted and fetched through the tree.
    QTreeWidgetItem* parent = item->parent();
    const int at = parent ? parent->indexOfChild(item) : tree_->indexOfTopLevelItem(item);
    const int count = parent ? parent->childCount() : tree_->topLevelItemCount();
    if (at + 1 >= count) return {};
    return Node(tree_, parent ? parent->child(at + 1) : tree_->topLevelItem(at + 1));
}

void Node::EnsureVisible() const {
    tree_->scrollToItem(live());
}

Node NodesCollection::Add(const QString& key, const QString& text, int image) {
    return place(nullptr, tvwLast, key, text, image);
}

Node NodesCollection::Add(const QString& relativeKey, int relationship, const QString& key,
                          const QString& text, int image) {
    if (relativeKey.isEmpty()) return place(nullptr, relationship, key, text, image);
    return place(Item(relativeKey).item_, relationship, key, text, image);
}

Node NodesCollection::Add(const Node& relative, int relationship, const QString& key,
                          const QString& text, int image) {
    // A removed relative is refused with 35605 before a node is made; Nothing places the new node
    // among the roots.
    return place(relative.IsNothing() ? nullptr : relative.live(), relationship, key, text, image);
}

// Makes a node, puts it in the tree and appends it to the list. The key must be unique in the
// whole tree, ignoring case, and is checked before the item is made, so a refusal changes nothing.
Node NodesCollection::place(QTreeWidgetItem* relative, int relationship, const QString& key,
                            const QString& text, int image) {
    if (!key.isEmpty()) {
        for (QTreeWidgetItem* item : tree_->order_)
            if (item->data(0, kKeyRole).toString().compare(key, Qt::CaseInsensitive) == 0)
                throw treeError(35602, "Key is not unique in collection");
    }
    auto* item = new QTreeWidgetItem(QStringList{text});
    item->setData(0, kKeyRole, key);
    item->setData(0, kImageRole, image);
    if (relative && relationship == tvwChild) {
        relative->addChild(item);
    } else {
        // Siblings of the relative (or roots without one).
        QTreeWidgetItem* parent = relative ? relative->parent() : nullptr;
        const int count = parent ? parent->childCount() : tree_->topLevelItemCount();
        const int at = relative ? (parent ? parent->indexOfChild(relative)
                                          : tree_->indexOfTopLevelItem(relative))
                                : count;
        // Last is the default, also for Next, Previous or Child without a relative. Beside the
        // second of three siblings (at 1, count 3), First gives 0, Last 3, Next 2 and Previous 1.
        int where = count;
        if (relationship == tvwFirst) where = 0;
        if (relationship == tvwNext && relative) where = at + 1;
        if (relationship == tvwPrevious && relative) where = at;
        if (parent)
            parent->insertChild(where, item);
        else
            tree_->insertTopLevelItem(where, item);
    }
    tree_->order_.push_back(item);
    tree_->refreshIcon(item);
    return Node(tree_, item);
}

Node NodesCollection::Item(int index) const {
    if (index < 1 || index > Count()) throw treeError(35600, "Index out of bounds");
    return Node(tree_, tree_->order_[size_t(index - 1)]);
}

Node NodesCollection::Item(const QString& key) const {
    for (QTreeWidgetItem* item : tree_->order_)
        if (!key.isEmpty() &&
            item->data(0, kKeyRole).toString().compare(key, Qt::CaseInsensitive) == 0)
            return Node(tree_, item);
    throw treeError(35601, "Element not found");
}

int NodesCollection::Count() const {
    return int(tree_->order_.size());
}

void NodesCollection::Remove(int index) {
    QTreeWidgetItem* item = Item(index).item_;
    // The branch has to leave the list first: forget walks the children, and deleting the item
    // deletes them too. Qt also takes a deleted item out of its tree.
    tree_->forget(item);
    delete item;
}

void NodesCollection::Remove(const QString& key) {
    Remove(Item(key).Index());
}

void NodesCollection::Clear() {
    // Emptied first, so that the list holds no pointers to deleted items.
    tree_->order_.clear();
    tree_->clear();
}

TreeView::TreeView(QWidget* parent) : QTreeWidget(parent), nodes_(this) {
    setHeaderHidden(true);
    setColumnCount(1);
    // Qt raises these for setExpanded as well as for the user, so both lead to Expand or Collapse.
    connect(this, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* item) { emit Expand(Node(this, item)); });
    connect(this, &QTreeWidget::itemCollapsed, this,
            [this](QTreeWidgetItem* item) { emit Collapse(Node(this, item)); });
}

void TreeView::forget(QTreeWidgetItem* item) {
    for (int i = 0; i < item->childCount(); ++i) forget(item->child(i));
    order_.erase(std::remove(order_.begin(), order_.end(), item), order_.end());
}

// Without an image list, or with a null picture, the icon is cleared.
void TreeView::refreshIcon(QTreeWidgetItem* item) {
    const QPixmap picture =
        images_ ? images_->Picture(item->data(0, kImageRole).toInt()) : QPixmap();
    item->setIcon(0, picture.isNull() ? QIcon() : QIcon(picture));
}

// The list is held by pointer and not owned, so it must outlive its use here. Nodes already in the
// tree get their icons anew.
void TreeView::setImageList(const ImageList* images) {
    images_ = images;
    for (QTreeWidgetItem* item : order_) refreshIcon(item);
}

Node TreeView::SelectedItem() const {
    QTreeWidgetItem* item = currentItem();
    return item ? Node(const_cast<TreeView*>(this), item) : Node();
}

void TreeView::setSelectedItem(const Node& node) {
    if (node.IsNothing())
        setCurrentItem(nullptr);
    else
        setCurrentItem(node.live());
}

Node TreeView::HitTest(float x, float y) const {
    // itemAt counts from the viewport's corner, not the tree's. Rounding down puts a point just
    // outside, at -0.4 pixels, at -1 instead of 0.
    const QPoint p = viewport()->mapFrom(this, QPoint(int(std::floor(gdi::twipsToPixels(x))),
                                                      int(std::floor(gdi::twipsToPixels(y)))));
    QTreeWidgetItem* item = itemAt(p);
    return item ? Node(const_cast<TreeView*>(this), item) : Node();
}

void TreeView::mousePressEvent(QMouseEvent* e) {
    QTreeWidget::mousePressEvent(e);
    // The event's position is relative to the viewport; MouseDown reports it from the tree's own
    // corner.
    const QPoint p = viewport()->mapTo(this, e->position().toPoint());
    if (e->button() == Qt::LeftButton)
        if (QTreeWidgetItem* item = itemAt(e->position().toPoint())) {
            // Qt does not select on a press on a branch's expand mark; here such a press counts as
            // a node click too.
            setCurrentItem(item);
            emit NodeClick(Node(this, item));
        }
    emit MouseDown(mouseButton(e->button()), shiftState(e->modifiers()),
                   float(gdi::pixelsToTwips(p.x())), float(gdi::pixelsToTwips(p.y())));
}

void TreeView::mouseReleaseEvent(QMouseEvent* e) {
    QTreeWidget::mouseReleaseEvent(e);
    const QPoint p = viewport()->mapTo(this, e->position().toPoint());
    emit MouseUp(mouseButton(e->button()), shiftState(e->modifiers()),
                 float(gdi::pixelsToTwips(p.x())), float(gdi::pixelsToTwips(p.y())));
}

void TreeView::mouseDoubleClickEvent(QMouseEvent* e) {
    QTreeWidget::mouseDoubleClickEvent(e);
    emit DblClick();
}

// KeyDown comes first and gets code by reference: a slot that sets it to 0 keeps the key from the
// tree. Another non-zero value changes nothing, as the tree handles the original event.
void TreeView::keyPressEvent(QKeyEvent* e) {
    short code = keyCode(*e);
    emit KeyDown(code, shiftState(e->modifiers()));
    if (code == 0) return;
    QTreeWidgetItem* before = currentItem();
    QTreeWidget::keyPressEvent(e);
    // Only a move counts: Down on the last node raises no NodeClick.
    if (currentItem() && currentItem() != before) emit NodeClick(Node(this, currentItem()));
}

void TreeView::keyReleaseEvent(QKeyEvent* e) {
    // A held key can repeat its releases as well; dropping them leaves many KeyDown and one KeyUp.
    if (e->isAutoRepeat()) return;
    short code = keyCode(*e);
    emit KeyUp(code, shiftState(e->modifiers()));
}

}  // namespace platform::ui
