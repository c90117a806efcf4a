#pragma once
// The static map of one network: an image view whose two bottom corners can be rounded (the clip follows
// the view's size) and that can lay a soft, rounded border over the picture.
//
// The border is drawn into an image of the view's size once and kept until the size or the backing scale
// changes; on a high-resolution display its rings are half a point wide, so that each is one pixel.

#include "appkit/BezierPath.h"
#include "appkit/Image.h"
#include "appkit/ImageView.h"

class FWCNetworkTriggerMapView : public NS::ImageView {
    NS_OBJECT(FWCNetworkTriggerMapView, NS::ImageView)
public:
    FWCNetworkTriggerMapView();
    explicit FWCNetworkTriggerMapView(const NS::Rect& frame);

    bool showsBorder() const { return m_showsBorder; }
    void setShowsBorder(bool on);
    // Radius of the two bottom corners in points; 0: square corners.
    double bottomRoundedCornerRadius() const { return m_radius; }
    void setBottomRoundedCornerRadius(double radius);

    // The clip of the rounded bottom corners (nil while none is built) and the kept border image (nil while
    // none is kept).
    NS::Ref<NS::BezierPath> clippingPath() const { return m_clippingPath; }
    NS::Ref<NS::Image> cachedBorderImage() const { return m_cachedBorderImage; }
    // The border for the current size and backing scale (made and kept when missing).
    NS::Ref<NS::Image> borderImage();

    // The clip of rounded bottom corners for the rectangle (the view is not flipped: y grows upwards).
    static NS::Ref<NS::BezierPath> bottomRoundedPath(const NS::Rect& rect, double radius);

    void drawRect(const NS::Rect& dirtyRect) override;
    void setFrame(const NS::Rect& frame) override;
    void setFrameSize(const NS::Size& size) override;
    void viewDidChangeBackingProperties() override;

private:
    void sizeWillChange(const NS::Size& newSize);

    bool m_showsBorder = false;
    double m_radius = 0;
    NS::Ref<NS::BezierPath> m_clippingPath;
    NS::Rect m_oldFrame;
    NS::Ref<NS::Image> m_cachedBorderImage;
};
