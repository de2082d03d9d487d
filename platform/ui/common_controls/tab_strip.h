#pragma once
// The common tab strip: 1-based Tabs with captions, keys and tags, the selected tab, and
// Click when the user (or code) selects another tab.
#include <QTabBar>

namespace platform::ui {

class TabStrip;

class Tab {
public:
    Tab() = default;
    bool IsNothing() const { return !strip_; }
    int Index() const { return index_; }
    QString Caption() const;
    void setCaption(const QString& caption);
    QString Key() const;
    QString Tag() const;
    void setTag(const QString& tag);
    bool Selected() const;
    void setSelected(bool selected);

private:
    friend class TabsCollection;
    friend class TabStrip;
    Tab(TabStrip* strip, int index) : strip_(strip), index_(index) {}
    TabStrip* strip_ = nullptr;
    int index_ = 0;
};

class TabsCollection {
public:
    Tab Add(int index = 0, const QString& key = {}, const QString& caption = {});
    Tab Item(int index) const;  // raises error 35600 outside 1 .. Count
    Tab Item(const QString& key) const;
    Tab operator()(int index) const { return Item(index); }
    int Count() const;
    void Remove(int index);
    void Clear();

private:
    friend class TabStrip;
    explicit TabsCollection(TabStrip* strip) : strip_(strip) {}
    TabStrip* strip_;
};

class TabStrip : public QTabBar {
    Q_OBJECT
public:
    explicit TabStrip(QWidget* parent = nullptr);

    TabsCollection& Tabs() { return tabs_; }
    Tab SelectedItem() const;
    void setSelectedItem(const Tab& tab);

signals:
    void Click();

private:
    friend class Tab;
    friend class TabsCollection;
    TabsCollection tabs_;
    bool filling_ = false;
};

}  // namespace platform::ui
