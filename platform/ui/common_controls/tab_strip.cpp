/*
 * Lays a 1-based collection of tabs with keys and tags over a QTabBar, which numbers from 0 and
 * holds the captions and data. The collection finds or inserts a tab and hands back a Tab, which
 * is just the strip and a position, so after an insertion before it the same Tab refers to another
 * tab. While filling_ is set, changes of the current tab raise no Click.
 */
#include "platform/ui/common_controls/tab_strip.h"

#include "platform/errors/errors.h"

namespace platform::ui {

namespace {

constexpr int kKeyRole = 0;  // the tab's data holds [key, tag]

platform::errors::Error tabError(int number, const char* description) {
    return platform::errors::Error(number, QStringLiteral("TabStrip"),
                                   QString::fromLatin1(description));
}

// A tab without data gives an empty list, so it is padded to two entries and both can be indexed.
QStringList dataOf(const QTabBar* bar, int i) {
    QStringList d = bar->tabData(i).toStringList();
    while (d.size() < 2) d << QString();
    return d;
}

}  // namespace

QString Tab::Caption() const {
    return strip_->tabText(index_ - 1);
}
void Tab::setCaption(const QString& caption) {
    strip_->setTabText(index_ - 1, caption);
}
QString Tab::Key() const {
    return dataOf(strip_, index_ - 1)[kKeyRole];
}
QString Tab::Tag() const {
    return dataOf(strip_, index_ - 1)[1];
}

void Tab::setTag(const QString& tag) {
    QStringList d = dataOf(strip_, index_ - 1);
    d[1] = tag;
    strip_->setTabData(index_ - 1, d);
}

bool Tab::Selected() const {
    return strip_->currentIndex() == index_ - 1;
}

void Tab::setSelected(bool selected) {
    if (selected) strip_->setCurrentIndex(index_ - 1);
}

// Index 0 appends, and 1 to Count + 1 inserts at that place. Both checks run before the bar is
// touched, so a refused call leaves it as it was.
Tab TabsCollection::Add(int index, const QString& key, const QString& caption) {
    if (index < 0 || index > Count() + 1) throw tabError(35600, "Index out of bounds");
    if (!key.isEmpty()) {
        for (int i = 1; i <= Count(); ++i)
            if (Item(i).Key().compare(key, Qt::CaseInsensitive) == 0)
                throw tabError(35602, "Key is not unique in collection");
    }
    // The first tab added becomes the selected one without a Click, as the designed
    // tabs of a loading window do.
    strip_->filling_ = true;
    // With two tabs, index 0 gives position 2 and index 1 gives position 0.
    const int at = strip_->insertTab(index == 0 ? Count() : index - 1, caption);
    strip_->filling_ = false;
    strip_->setTabData(at, QStringList{key, QString()});
    return Tab(strip_, at + 1);
}

Tab TabsCollection::Item(int index) const {
    if (index < 1 || index > Count()) throw tabError(35600, "Index out of bounds");
    return Tab(strip_, index);
}

// An empty key finds nothing, even though tabs added without a key hold an empty one.
Tab TabsCollection::Item(const QString& key) const {
    for (int i = 1; i <= Count(); ++i)
        if (!key.isEmpty() && Item(i).Key().compare(key, Qt::CaseInsensitive) == 0) return Item(i);
    throw tabError(35601, "Element not found");
}

int TabsCollection::Count() const {
    return strip_->count();
}

void TabsCollection::Remove(int index) {
    if (index < 1 || index > Count()) throw tabError(35600, "Index out of bounds");
    strip_->removeTab(index - 1);
}

// Removing the selected tab makes Qt select another, so Click is held back until the strip is
// empty.
void TabsCollection::Clear() {
    strip_->filling_ = true;
    while (strip_->count()) strip_->removeTab(0);
    strip_->filling_ = false;
}

TabStrip::TabStrip(QWidget* parent) : QTabBar(parent), tabs_(this) {
    connect(this, &QTabBar::currentChanged, this, [this](int) {
        if (!filling_) emit Click();
    });
}

Tab TabStrip::SelectedItem() const {
    if (currentIndex() < 0) return {};
    return Tab(const_cast<TabStrip*>(this), currentIndex() + 1);
}

void TabStrip::setSelectedItem(const Tab& tab) {
    if (!tab.IsNothing()) setCurrentIndex(tab.Index() - 1);
}

}  // namespace platform::ui
