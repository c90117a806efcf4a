#pragma once
// The soft shadow of the monitor's borderless windows, drawn by the window itself: a layer-hosting view
// that covers the whole window frame and holds the window body (a layer filled with the body colour,
// inset 13 points on every side) with eight image slices around it that end at the view's edges. The
// body's bottom edge can be moved up with a 0.5-second animation (a shrinking window first shrinks its
// visible body, then loses the same height from its frame when the animation has finished).
//
// The frame of a window body's content rectangle is that rectangle grown by 5 points left and right, 7
// below and 3 above; contentRectForFrameRect reverses it.

#include "appkit/View.h"

#include <QColor>
#include <array>

namespace CA {
class Animation;
class Layer;
}

class FWMShadowView : public NS::View {
    NS_OBJECT(FWMShadowView, NS::View)
public:
    FWMShadowView();
    explicit FWMShadowView(const NS::Rect& frame);

    static NS::Rect frameRectForContentRect(const NS::Rect& content);
    static NS::Rect contentRectForFrameRect(const NS::Rect& frame);
    // "shadow%@%@" from the row ("_bottom", "", "_top") and the column ("_left", "", "_right").
    static QString sliceImageName(int row, int column);

    // Builds the body and slice layers (once).
    void awakeFromNib();

    // Moves the body's bottom edge up by `offset` (its top stays), animated over 0.5 seconds or at once.
    void setShadowBottomOffset(double offset, bool animate);
    double shadowBottomOffset() const;
    // Whether the body's height follows the view's (otherwise it keeps its height at the top).
    void setShadowFollowsFrame(bool follows);
    bool shadowFollowsFrame() const;
    // Whether the slices around the body show. Without a compositing window manager nothing shows through
    // a translucent window, so the window leaves its shadow out and only the body is drawn.
    void setDrawsShadow(bool draws);
    bool drawsShadow() const { return m_drawsShadow; }
    // The colour the body is filled with (the inner edge of the right slice).
    QColor bodyColor() const;

    CA::Layer* frameLayer() const { return m_frameLayer.get(); }
    // Row 0 bottom .. 2 top, column 0 left .. 2 right; the centre is empty.
    CA::Layer* imageLayer(int row, int column) const { return m_imageLayers[size_t(row)][size_t(column)].get(); }

    // The end of a bottom-edge animation: when it ran to its end with an offset beyond 0.1 point, the
    // window's frame loses that height at the bottom and the offset is 0 again.
    void animationDidStop(bool finished);

    void setFrame(const NS::Rect& frame) override;
    void resetCursorRects() override;

private:
    void initLayers();
    void syncLayerBounds();

    NS::Ref<CA::Layer> m_frameLayer;
    std::array<std::array<NS::Ref<CA::Layer>, 3>, 3> m_imageLayers;
    bool m_drawsShadow = true;
};

// The window side of the shadow view: its resize zones get their cursors from the window.
class FWMShadowViewHosting {
public:
    virtual ~FWMShadowViewHosting() = default;
    virtual void resetCursorRectsForShadowView(NS::View* view) = 0;
};
