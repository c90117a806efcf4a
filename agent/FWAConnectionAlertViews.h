#pragma once
// The connection alert's plain views: the rounded background, the header band, the process icon and the
// header text. They only draw (and the first three take the first click while the agent is inactive);
// the controller owns their content.

#include "appkit/Image.h"
#include "appkit/ImageView.h"
#include "appkit/TextView.h"
#include "appkit/View.h"

// A rounded rectangle (radius 12) in `backgroundColor`, calibrated white 0.94.
class FWAConnectionAlertBackgroundView : public NS::View {
    NS_OBJECT(FWAConnectionAlertBackgroundView, NS::View)
public:
    static constexpr double CornerRadius = 12;
    using NS::View::View;
    static NS::Ref<NS::Color> backgroundColor();
    bool acceptsFirstMouse(const NS::Ref<NS::Event>&) override { return true; }
    void drawRect(const NS::Rect& dirtyRect) override;
};

// Black at alpha 0.05 over the band, then two lines across its bottom edge (white 0.79 at 1.5 points,
// white 0.96 at 0.5 points above the bottom).
class FWAConnectionAlertHeaderView : public NS::View {
    NS_OBJECT(FWAConnectionAlertHeaderView, NS::View)
public:
    using NS::View::View;
    bool acceptsFirstMouse(const NS::Ref<NS::Event>&) override { return true; }
    void drawRect(const NS::Rect& dirtyRect) override;
};

// The process icon: a new image changes the panel's outline, so the window's shadow is recomputed.
class FWAConnectionAlertImageView : public NS::ImageView {
    NS_OBJECT(FWAConnectionAlertImageView, NS::ImageView)
public:
    using NS::ImageView::ImageView;
    bool acceptsFirstMouse(const NS::Ref<NS::Event>&) override { return true; }
    void setIcon(const NS::Ref<NS::Image>& image);
};

// The header text: selectable, never editable, never shows an insertion point; its context menu keeps only
// the items that act at once (no submenus).
class FWAConnectionAlertTextView : public NS::TextView {
    NS_OBJECT(FWAConnectionAlertTextView, NS::TextView)
public:
    explicit FWAConnectionAlertTextView(const NS::Rect& frame);
    NS::Ref<NS::Menu> menuForEvent(const NS::Ref<NS::Event>& event) override;
};
