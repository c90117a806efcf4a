#pragma once
// The clip view of a scroll view: it shows a part of its document view; its bounds origin is the scroll
// position (in the document's coordinates), kept inside the document by constrainBoundsRect. It is flipped
// when the document view is.

#include "appkit/View.h"

namespace NS {

class Color;

class ClipView : public View {
    NS_OBJECT(ClipView, View)
public:
    ClipView();
    explicit ClipView(const Rect& frame);
    ~ClipView() override;

    Ref<View> documentView() const { return m_document; }
    void setDocumentView(const Ref<View>& view);
    Rect documentRect() const;        // the document's frame (at least the clip view's size)
    Rect documentVisibleRect() const; // the visible part, in the document's coordinates
    // Scrolls so that `point` (document coordinates) is the bounds origin, constrained to the document.
    void scrollToPoint(const Point& point);
    virtual Rect constrainBoundsRect(const Rect& proposed) const;
    // Scrolls the least amount that shows `rect` (document coordinates); answers whether it scrolled.
    bool scrollRectToVisible(const Rect& rect);

    bool drawsBackground() const { return m_drawsBackground; }
    void setDrawsBackground(bool on) { m_drawsBackground = on; setNeedsDisplay(true); }
    Ref<Color> backgroundColor() const;
    void setBackgroundColor(const Ref<Color>& c) { m_background = c; setNeedsDisplay(true); }
    bool copiesOnScroll() const { return m_copiesOnScroll; }
    void setCopiesOnScroll(bool on) { m_copiesOnScroll = on; }

    bool isFlipped() const override;
    bool isOpaque() const override { return m_drawsBackground; }
    void drawRect(const Rect& dirtyRect) override;
    void setFrameSize(const Size& size) override;
    void viewFrameChanged(); // the document's frame changed: keep the scroll position valid

private:
    Ref<View> m_document;
    bool m_drawsBackground = true, m_copiesOnScroll = true;
    Ref<Color> m_background;
};

} // namespace NS
