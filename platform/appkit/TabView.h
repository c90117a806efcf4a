#pragma once
// Tab views: pages (TabViewItem) of which one shows at a time in the content rect, with a row of tabs on top
// (TopTabsBezelBorder) or none (NoTabsNoBorder and the other tabless types). Selecting asks the delegate
// (shouldSelectTabViewItem), then tells it before and after (willSelect / didSelect); the selected item's
// view becomes the only subview, sized to the content rect. A click on a tab selects it.

#include "appkit/TabViewItem.h"
#include "appkit/View.h"

#include <optional>
#include <vector>

namespace NS {

class TabView;

enum class TabViewType { TopTabsBezelBorder = 0, LeftTabsBezelBorder = 1, BottomTabsBezelBorder = 2, RightTabsBezelBorder = 3,
                         NoTabsBezelBorder = 4, NoTabsLineBorder = 5, NoTabsNoBorder = 6 };

class TabViewDelegate {
public:
    virtual ~TabViewDelegate() = default;
    virtual std::optional<bool> shouldSelectTabViewItem(TabView* tabView, TabViewItem* item) { (void)tabView, (void)item; return std::nullopt; }
    virtual void willSelectTabViewItem(TabView* tabView, TabViewItem* item) { (void)tabView, (void)item; }
    virtual void didSelectTabViewItem(TabView* tabView, TabViewItem* item) { (void)tabView, (void)item; }
    virtual void tabViewDidChangeNumberOfTabViewItems(TabView* tabView) { (void)tabView; }
};

class TabView : public View {
    NS_OBJECT(TabView, View)
public:
    AccessibleView* makeAccessibleElement() override; // its element: AccessibleControls.h
    // Whether the view shows its tabs (others show only the selected item's view).
    bool hasTabs() const { return m_type == TabViewType::TopTabsBezelBorder; }
    TabView();
    explicit TabView(const Rect& frame);

    ObjectRef delegate() const { return m_delegate.lock(); }
    void setDelegate(const ObjectRef& d) { m_delegate = d; }
    TabViewType tabViewType() const { return m_type; }
    void setTabViewType(TabViewType t);

    const std::vector<Ref<TabViewItem>>& tabViewItems() const { return m_items; }
    long numberOfTabViewItems() const { return long(m_items.size()); }
    void addTabViewItem(const Ref<TabViewItem>& item) { insertTabViewItem(item, numberOfTabViewItems()); }
    void insertTabViewItem(const Ref<TabViewItem>& item, long index);
    void removeTabViewItem(const Ref<TabViewItem>& item);
    long indexOfTabViewItem(const TabViewItem* item) const;
    long indexOfTabViewItemWithIdentifier(const QVariant& identifier) const; // -1 when none
    Ref<TabViewItem> tabViewItemAtIndex(long index) const;

    Ref<TabViewItem> selectedTabViewItem() const { return m_selected.lock(); }
    void selectTabViewItem(const Ref<TabViewItem>& item);
    void selectTabViewItemAtIndex(long index);
    void selectTabViewItemWithIdentifier(const QVariant& identifier);
    void selectFirstTabViewItem(const ObjectRef& sender);
    void selectNextTabViewItem(const ObjectRef& sender);
    void selectPreviousTabViewItem(const ObjectRef& sender);

    // The area the pages use, and the rect of a tab.
    Rect contentRect() const;
    Rect rectOfTabAtIndex(long index) const;
    Ref<TabViewItem> tabViewItemAtPoint(const Point& point) const;

    bool isFlipped() const override { return true; }
    void drawRect(const Rect& dirtyRect) override;
    void mouseDown(const Ref<Event>& event) override;
    void resizeSubviewsWithOldSize(const Size& oldSize) override;
    ActionHandler actionHandler(const QString& action) override;

private:
    TabViewDelegate* tabDelegate() const { return dynamic_cast<TabViewDelegate*>(m_delegate.lock().get()); }
    Weak<Object> m_delegate;
    TabViewType m_type = TabViewType::TopTabsBezelBorder;
    std::vector<Ref<TabViewItem>> m_items;
    Weak<TabViewItem> m_selected;
};

} // namespace NS
