#pragma once
// Split views: subviews side by side (vertical dividers, isVertical) or stacked (horizontal dividers), with
// a divider between neighbours that the user drags. The delegate constrains where a divider may go
// (constrainMinCoordinate / constrainMaxCoordinate / constrainSplitPosition), which subviews may collapse
// (canCollapseSubview; a divider dragged past half of a collapsible subview's minimum collapses it), which
// take size changes (shouldAdjustSizeOfSubview) or lays them out itself (resizeSubviewsWithOldSize), hides
// dividers, and widens their effective (draggable) rects. A double click on a divider collapses the subview
// the delegate names. A collapsed subview is hidden and takes no room; a collapsed subview that is shown
// again by other code is no longer collapsed. Collapsing lays the subviews out as a resize does (through the
// delegate when it lays them out itself).
//
// The mouse reaches a divider through the window's hit testing: a point in a divider's effective rect, or in
// the extra rect the delegate adds for it, hits the split view itself, even where a subview lies under it.
// A divider the delegate hides is not drawn; it can still be dragged while both its neighbours are shown
// (next to a collapsed subview it is out of the way and takes no clicks).
//
// Divider thickness: 9 for the thick style, 1 for thin and pane splitter (the platform's values).

#include "appkit/View.h"
#include "foundation/Notification.h"

#include <optional>

namespace NS {

class Color;
class SplitView;

inline const QString SplitViewWillResizeSubviewsNotification = QStringLiteral("NSSplitViewWillResizeSubviewsNotification");
inline const QString SplitViewDidResizeSubviewsNotification = QStringLiteral("NSSplitViewDidResizeSubviewsNotification");

enum class SplitViewDividerStyle { Thick = 1, Thin = 2, PaneSplitter = 3 };

class SplitViewDelegate {
public:
    virtual ~SplitViewDelegate() = default;
    virtual std::optional<double> constrainMinCoordinate(SplitView* split, double proposedMin, long dividerIndex)
    {
        (void)split, (void)proposedMin, (void)dividerIndex;
        return std::nullopt;
    }
    virtual std::optional<double> constrainMaxCoordinate(SplitView* split, double proposedMax, long dividerIndex)
    {
        (void)split, (void)proposedMax, (void)dividerIndex;
        return std::nullopt;
    }
    virtual std::optional<double> constrainSplitPosition(SplitView* split, double proposed, long dividerIndex)
    {
        (void)split, (void)proposed, (void)dividerIndex;
        return std::nullopt;
    }
    virtual std::optional<bool> canCollapseSubview(SplitView* split, View* subview) { (void)split, (void)subview; return std::nullopt; }
    virtual std::optional<bool> shouldCollapseSubviewForDoubleClickOnDivider(SplitView* split, View* subview, long dividerIndex)
    {
        (void)split, (void)subview, (void)dividerIndex;
        return std::nullopt;
    }
    virtual std::optional<bool> shouldAdjustSizeOfSubview(SplitView* split, View* subview) { (void)split, (void)subview; return std::nullopt; }
    // Answers true when it laid the subviews out itself.
    virtual std::optional<bool> resizeSubviewsWithOldSize(SplitView* split, const Size& oldSize)
    {
        (void)split, (void)oldSize;
        return std::nullopt;
    }
    virtual std::optional<bool> shouldHideDividerAtIndex(SplitView* split, long dividerIndex) { (void)split, (void)dividerIndex; return std::nullopt; }
    virtual std::optional<Rect> effectiveRectForDrawnRect(SplitView* split, const Rect& proposedEffective, const Rect& drawn, long dividerIndex)
    {
        (void)split, (void)proposedEffective, (void)drawn, (void)dividerIndex;
        return std::nullopt;
    }
    virtual std::optional<Rect> additionalEffectiveRectOfDividerAtIndex(SplitView* split, long dividerIndex)
    {
        (void)split, (void)dividerIndex;
        return std::nullopt;
    }
    virtual void splitViewWillResizeSubviews(const Notification& note) { (void)note; }
    virtual void splitViewDidResizeSubviews(const Notification& note) { (void)note; }
};

class SplitView : public View {
    NS_OBJECT(SplitView, View)
public:
    SplitView();
    explicit SplitView(const Rect& frame);

    ObjectRef delegate() const { return m_delegate.lock(); }
    void setDelegate(const ObjectRef& d) { m_delegate = d; }
    SplitViewDelegate* splitDelegate() const { return dynamic_cast<SplitViewDelegate*>(m_delegate.lock().get()); }

    bool isVertical() const { return m_vertical; } // true: subviews side by side
    void setVertical(bool on);
    SplitViewDividerStyle dividerStyle() const { return m_style; }
    void setDividerStyle(SplitViewDividerStyle s);
    virtual double dividerThickness() const;
    Ref<Color> dividerColor() const;
    void setDividerColor(const Ref<Color>& c) { m_dividerColor = c; setNeedsDisplay(true); }

    // The rect of a divider (between subview i and i + 1) and its effective (mouse) rect.
    Rect rectOfDividerAtIndex(long dividerIndex) const;
    Rect effectiveRectOfDividerAtIndex(long dividerIndex);
    long dividerIndexAtPoint(const Point& point);
    // The position of a divider: its left (top) edge.
    double positionOfDividerAtIndex(long dividerIndex) const;
    // Moves a divider within what the delegate allows, resizing its neighbours; collapses as the user
    // would when the position passes half of a collapsible neighbour's minimum.
    void setPositionOfDividerAtIndex(double position, long dividerIndex);
    bool isSubviewCollapsed(const View* subview) const;
    void setSubviewCollapsed(View* subview, bool collapsed);
    // Lays the subviews out along the split axis (keeping their sizes, the last absorbing the difference).
    void adjustSubviews();
    bool arrangesAllSubviews() const { return true; }

    bool isFlipped() const override { return true; }
    View* hitTest(const Point& point) override;
    void drawRect(const Rect& dirtyRect) override;
    virtual void drawDividerInRect(const Rect& rect);
    void mouseDown(const Ref<Event>& event) override;
    void resizeSubviewsWithOldSize(const Size& oldSize) override;
    void didAddSubview(View* subview) override;

private:
    double along(const Rect& r) const { return m_vertical ? r.size.width : r.size.height; }
    double start(const Rect& r) const { return m_vertical ? r.origin.x : r.origin.y; }
    void place(View* v, double position, double length);
    void postResize(bool did);
    double minimumFor(View* v) const;
    bool isDividerHidden(long dividerIndex) const;
    bool isDividerNextToCollapsed(long dividerIndex) const;

    Weak<Object> m_delegate;
    bool m_vertical = false;
    SplitViewDividerStyle m_style = SplitViewDividerStyle::Thick;
    Ref<Color> m_dividerColor;
    std::vector<Weak<View>> m_collapsed;
    bool m_laying = false;
};

} // namespace NS
