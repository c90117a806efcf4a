#pragma once
// Scroll views: a clip view showing part of a document view, optional vertical and horizontal scrollers
// (legacy: beside the clip view; overlay: over it), a border. A table document's header view stands above
// the clip view in a header clip view of the header's height that follows the clip view sideways, with the
// table's corner view above the vertical scroller. tile() lays the parts out; the scrollers and the header
// follow the clip view through reflectScrolledClipView; the scroll wheel scrolls. Overlay scrollers lie over
// the clip view out of sight until the content scrolls or flashScrollers shows them, and fade out again.

#include "appkit/ClipView.h"
#include "appkit/Scroller.h"
#include "foundation/Timer.h"

namespace NS {

enum class BorderType { NoBorder = 0, LineBorder = 1, BezelBorder = 2, GrooveBorder = 3 };
enum class ScrollElasticity { Automatic = 0, None = 1, Allowed = 2 };

class ScrollView : public View {
    NS_OBJECT(ScrollView, View)
public:
    ScrollView();
    explicit ScrollView(const Rect& frame);
    ~ScrollView() override;

    Ref<ClipView> contentView() const;
    void setContentView(const Ref<ClipView>& clip);
    Ref<View> documentView() const { return contentView()->documentView(); }
    void setDocumentView(const Ref<View>& view);
    Rect documentVisibleRect() const { return contentView()->documentVisibleRect(); }
    Size contentSize() const;

    bool hasVerticalScroller() const { return m_hasVertical; }
    void setHasVerticalScroller(bool on);
    bool hasHorizontalScroller() const { return m_hasHorizontal; }
    void setHasHorizontalScroller(bool on);
    bool autohidesScrollers() const { return m_autohides; }
    void setAutohidesScrollers(bool on);
    Ref<Scroller> verticalScroller() const { return m_vertical; }
    void setVerticalScroller(const Ref<Scroller>& s);
    Ref<Scroller> horizontalScroller() const { return m_horizontal; }
    void setHorizontalScroller(const Ref<Scroller>& s);
    ScrollerStyle scrollerStyle() const { return m_style; }
    void setScrollerStyle(ScrollerStyle s);
    ScrollerKnobStyle scrollerKnobStyle() const { return m_knobStyle; }
    void setScrollerKnobStyle(ScrollerKnobStyle s);
    BorderType borderType() const { return m_border; }
    void setBorderType(BorderType b);
    bool drawsBackground() const { return contentView()->drawsBackground(); }
    void setDrawsBackground(bool on) { contentView()->setDrawsBackground(on); }
    Ref<Color> backgroundColor() const { return contentView()->backgroundColor(); }
    void setBackgroundColor(const Ref<Color>& c) { contentView()->setBackgroundColor(c); }
    double lineScroll() const { return m_lineScroll; }
    void setLineScroll(double v) { m_lineScroll = v; }
    double pageScroll() const { return m_pageScroll; }
    void setPageScroll(double v) { m_pageScroll = v; }
    ScrollElasticity verticalScrollElasticity() const { return m_vElasticity; }
    void setVerticalScrollElasticity(ScrollElasticity e) { m_vElasticity = e; }
    ScrollElasticity horizontalScrollElasticity() const { return m_hElasticity; }
    void setHorizontalScrollElasticity(ScrollElasticity e) { m_hElasticity = e; }
    // Shows the overlay scrollers that have something to scroll at once; they stay for
    // OverlayScrollerShowTime and then fade out over OverlayScrollerFadeTime (a new flash starts again).
    // Legacy scrollers always show: flashing them changes nothing.
    void flashScrollers();
    static constexpr double OverlayScrollerShowTime = 1.0;
    static constexpr double OverlayScrollerFadeTime = 0.3;

    // The scroll view whose document view contains `view` (the view itself counts); nil when none.
    static ScrollView* enclosingScrollView(const View* view);
    // Scrolls the enclosing clip view so that `rect` (in `view`'s coordinates) shows; answers whether it
    // scrolled.
    static bool scrollRectToVisible(View* view, const Rect& rect);

    // The clip view showing the document's header (nil while the document shows none) and the corner
    // view beside it.
    Ref<ClipView> headerClipView() const;
    Ref<View> cornerView() const;

    // Lays out the header, the clip view and the scrollers in the bounds.
    virtual void tile();
    // Updates the scrollers from the clip view's position and the document's size.
    virtual void reflectScrolledClipView(ClipView* clip);

    bool isFlipped() const override { return true; }
    void setFrame(const Rect& frame) override;
    void setFrameSize(const Size& size) override;
    void drawRect(const Rect& dirtyRect) override;
    void scrollWheel(const Ref<Event>& event) override;
    ActionHandler actionHandler(const QString& action) override;

private:
    void scrollerMoved(const ObjectRef& sender);
    // An overlay scroller rests out of sight, a legacy one shows.
    void restScroller(const Ref<Scroller>& scroller);
    void tileIfNeeded();
    // The header the document asks this view to show (nil: none) and the height it takes.
    Ref<View> documentHeader() const;
    double headerHeight() const;
    // Puts the header into the header clip view over the area's first clipWidth points and the corner
    // view into the rest when it is shown; without a header both leave.
    void tileHeader(const Ref<View>& header, const Rect& area, double clipWidth, bool cornerShown);
    Ref<ClipView> m_clip, m_headerClip;
    Ref<View> m_corner;
    Ref<Scroller> m_vertical, m_horizontal;
    bool m_hasVertical = false, m_hasHorizontal = false, m_autohides = false;
    ScrollerStyle m_style = ScrollerStyle::Legacy;
    ScrollerKnobStyle m_knobStyle = ScrollerKnobStyle::Default;
    BorderType m_border = BorderType::NoBorder;
    double m_lineScroll = 10, m_pageScroll = 10;
    ScrollElasticity m_vElasticity = ScrollElasticity::Automatic, m_hElasticity = ScrollElasticity::Automatic;
    bool m_tiling = false;
    Ref<Timer> m_flashTimer;
};

} // namespace NS
