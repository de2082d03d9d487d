#pragma once
// The common tree: keyed nodes added relative to other nodes, 1-based in the order they
// were added, with Expanded, Selected, node clicks and the mouse and key events.
#include <QTreeWidget>
#include <vector>

namespace platform::ui {

class ImageList;
class TreeView;

constexpr int tvwFirst = 0;
constexpr int tvwLast = 1;
constexpr int tvwNext = 2;
constexpr int tvwPrevious = 3;
constexpr int tvwChild = 4;

// A reference to a node; a default-constructed one is Nothing. Using a removed node
// raises error 35605.
class Node {
public:
    Node() = default;
    bool IsNothing() const { return !item_; }
    bool operator==(const Node& other) const { return item_ == other.item_; }
    int Index() const;
    QString Key() const;
    QString Text() const;
    void setText(const QString& text);
    QString Tag() const;
    void setTag(const QString& tag);
    int Image() const;
    void setImage(int image);
    bool Expanded() const;
    void setExpanded(bool expanded);
    bool Selected() const;
    void setSelected(bool selected);
    Node Parent() const;
    int Children() const;
    Node Child() const;  // the first child
    Node Next() const;   // the next sibling
    void EnsureVisible() const;

private:
    friend class NodesCollection;
    friend class TreeView;
    Node(TreeView* tree, QTreeWidgetItem* item) : tree_(tree), item_(item) {}
    QTreeWidgetItem* live() const;
    TreeView* tree_ = nullptr;
    QTreeWidgetItem* item_ = nullptr;
};

class NodesCollection {
public:
    // A root node, placed last.
    Node Add(const QString& key = {}, const QString& text = {}, int image = 0);
    // A node placed by `relationship` to `relative` (given by key or by reference);
    // an unknown relative raises error 35601.
    Node Add(const QString& relativeKey, int relationship, const QString& key, const QString& text,
             int image = 0);
    Node Add(const Node& relative, int relationship, const QString& key, const QString& text,
             int image = 0);
    Node Item(int index) const;  // raises error 35600 outside 1 .. Count
    Node Item(const QString& key) const;
    Node operator()(int index) const { return Item(index); }
    Node operator()(const QString& key) const { return Item(key); }
    int Count() const;
    void Remove(int index);
    void Remove(const QString& key);
    void Clear();

private:
    friend class TreeView;
    explicit NodesCollection(TreeView* tree) : tree_(tree) {}
    Node place(QTreeWidgetItem* relative, int relationship, const QString& key, const QString& text,
               int image);
    TreeView* tree_;
};

class TreeView : public QTreeWidget {
    Q_OBJECT
public:
    explicit TreeView(QWidget* parent = nullptr);

    NodesCollection& Nodes() { return nodes_; }
    Node SelectedItem() const;
    void setSelectedItem(const Node& node);
    void setImageList(const ImageList* images);
    const ImageList* ImageListOf() const { return images_; }
    // The node under a point in twips from the tree's top left corner, or Nothing.
    Node HitTest(float x, float y) const;

signals:
    void NodeClick(platform::ui::Node Node);
    void Expand(platform::ui::Node Node);
    void Collapse(platform::ui::Node Node);
    void DblClick();
    void MouseDown(short Button, short Shift, float x, float y);
    void MouseUp(short Button, short Shift, float x, float y);
    void KeyDown(short& KeyCode, short Shift);
    void KeyUp(short& KeyCode, short Shift);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;

private:
    friend class Node;
    friend class NodesCollection;
    void forget(QTreeWidgetItem* item);
    void refreshIcon(QTreeWidgetItem* item);

    NodesCollection nodes_;
    std::vector<QTreeWidgetItem*> order_;  // the nodes in the order they were added
    const ImageList* images_ = nullptr;
};

}  // namespace platform::ui
