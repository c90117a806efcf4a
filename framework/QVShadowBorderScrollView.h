#pragma once
// A scroll view that shows a soft shadow and a thin edge line along its top and bottom borders while content
// continues beyond the visible part.
//
// The shadows are two overlay subviews kept above the clip view (QVTopShadowBorderView, 8 points high, and
// QVBottomShadowBorderView, 10 points high; both QVShadowBorderView). Every resize and scroll lays them out
// again: a shadow is fully shown (alpha 1) while part of the document lies beyond its edge and hidden (alpha 0)
// when the whole document is visible. With automatic hiding a shadow fades out over the last 5 points before
// its end of the document instead. The edge line is 1 point thick, 0.5 on a display of scale above 1.
// The vertical scroller starts 1 point below the top so that it does not cover the top edge line.

#include "appkit/ScrollView.h"

class QVShadowBorderView : public NS::View {
    NS_OBJECT(QVShadowBorderView, NS::View)
public:
    QVShadowBorderView();
    explicit QVShadowBorderView(const NS::Rect& frame);

    bool drawsEdgeLine() const { return m_drawsEdgeLine; }
    void setDrawsEdgeLine(bool on);
    // The overlay's opacity: 0 hidden, 1 full.
    double alpha() const { return m_alpha; }
    void setAlpha(double alpha);
    // 0.5 when the window's backing scale is above 1, else 1.
    double edgeLineThickness() const;

protected:
    // The shadow of a black oval in `oval` (outside the view) thrown into the view, then the edge line at `lineY`.
    void drawShadowAndLine(const NS::Rect& oval, NS::Size offset, double blur, double lineY);

private:
    bool m_drawsEdgeLine = false;
    double m_alpha = 1.0;
};

class QVTopShadowBorderView : public QVShadowBorderView {
    NS_OBJECT(QVTopShadowBorderView, QVShadowBorderView)
public:
    using QVShadowBorderView::QVShadowBorderView;
    void drawRect(const NS::Rect& dirtyRect) override;
};

class QVBottomShadowBorderView : public QVShadowBorderView {
    NS_OBJECT(QVBottomShadowBorderView, QVShadowBorderView)
public:
    using QVShadowBorderView::QVShadowBorderView;
    void drawRect(const NS::Rect& dirtyRect) override;
};

class QVShadowBorderScrollView : public NS::ScrollView {
    NS_OBJECT(QVShadowBorderScrollView, NS::ScrollView)
public:
    QVShadowBorderScrollView();
    explicit QVShadowBorderScrollView(const NS::Rect& frame);

    bool hasTopShadow() const { return m_hasTopShadow; }
    void setHasTopShadow(bool on);
    bool hasBottomShadow() const { return m_hasBottomShadow; }
    void setHasBottomShadow(bool on);
    bool automaticallyHidesTopShadow() const { return m_autoHidesTop; }
    void setAutomaticallyHidesTopShadow(bool on);
    bool automaticallyHidesBottomShadow() const { return m_autoHidesBottom; }
    void setAutomaticallyHidesBottomShadow(bool on);
    bool drawsTopShadowEdgeLine() const { return m_top->drawsEdgeLine(); }
    void setDrawsTopShadowEdgeLine(bool on) { m_top->setDrawsEdgeLine(on); }
    bool drawsBottomShadowEdgeLine() const { return m_bottom->drawsEdgeLine(); }
    void setDrawsBottomShadowEdgeLine(bool on) { m_bottom->setDrawsEdgeLine(on); }

    QVShadowBorderView* topShadowView() const { return m_top.get(); }
    QVShadowBorderView* bottomShadowView() const { return m_bottom.get(); }

    // The overlays' opacity for the current scroll position (0 hidden ... 1 full).
    double topScrollerAlphaValue() const;
    double bottomScrollerAlphaValue() const;
    void layoutShadowViews();

    void setFrame(const NS::Rect& frame) override;
    void setFrameSize(const NS::Size& size) override;
    void setBounds(const NS::Rect& bounds) override;
    void tile() override;
    void reflectScrolledClipView(NS::ClipView* clip) override;

private:
    void commonSetUp();
    // The overlays are subviews; these keep them reachable (the view tree owns them too).
    NS::Ref<QVShadowBorderView> m_top, m_bottom;
    bool m_hasTopShadow = true, m_hasBottomShadow = true;
    bool m_autoHidesTop = false, m_autoHidesBottom = false;
    int m_tileDepth = 0;
};
