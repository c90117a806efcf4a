#pragma once
// The drawn parts of the help popover's pages.
//
// FWScoutPopoverBox: a soft inset frame, six nested rounded rectangles (radius 8), each one point inside the
// previous, filled with white levels and alphas (1.0, 0.2), (1.0, 0.4), (0.56, 1.0), (0.8, 0.4), (0.8, 0.2),
// (0.8, 0.1).
// FWScoutPopoverView: the popover's content view; with `drawBottomLine` a one-point line at (16, 22) across
// the width less 32 points, grey 0.6 fading in from the ends (alphas 0, 0.5, 0.5, 0.5, 0 at 0, 0.3, 0.5, 0.7, 1).
// FWScoutPopoverLinkButton / FWScoutPopoverLinkButtonCell: a text link (system font 10, blue 39/87/171),
// underlined while the mouse is over it; the title is drawn vertically centred in the button.

#include "appkit/Button.h"
#include "appkit/ButtonCell.h"
#include "appkit/View.h"

class FWScoutPopoverBox : public NS::View {
    NS_OBJECT(FWScoutPopoverBox, NS::View)
public:
    static constexpr double CornerRadius = 8;
    using NS::View::View;
    void drawRect(const NS::Rect& dirtyRect) override;
};

class FWScoutPopoverView : public NS::View {
    NS_OBJECT(FWScoutPopoverView, NS::View)
public:
    using NS::View::View;
    bool drawBottomLine() const { return m_drawBottomLine; }
    void setDrawBottomLine(bool on);
    // The line's rectangle in the view's bounds.
    NS::Rect bottomLineRect() const;
    void drawRect(const NS::Rect& dirtyRect) override;

private:
    bool m_drawBottomLine = false;
};

class FWScoutPopoverLinkButtonCell : public NS::ButtonCell {
    NS_OBJECT(FWScoutPopoverLinkButtonCell, NS::ButtonCell)
public:
    FWScoutPopoverLinkButtonCell();
    static NS::Ref<NS::Color> linkColor();

    bool hover() const { return m_hover; }
    void setHover(bool hover);
    // The title always shows as the link's attributed title; an attributed title keeps only its text.
    void setTitle(const QString& title) override;
    void setAttributedTitle(const NS::AttributedString& title) override;
    void drawWithFrame(const NS::Rect& frame, NS::View* controlView) override;
    NS::ObjectRef copy() const override { return NS::make<FWScoutPopoverLinkButtonCell>(*this); }

private:
    void rebuildTitle();
    bool m_hover = false;
};

class FWScoutPopoverLinkButton : public NS::Button {
    NS_OBJECT(FWScoutPopoverLinkButton, NS::Button)
public:
    explicit FWScoutPopoverLinkButton(const NS::Rect& frame = NS::ZeroRect);
    NS::Ref<NS::Cell> makeCell() const override { return NS::make<FWScoutPopoverLinkButtonCell>(); }
    NS::Ref<FWScoutPopoverLinkButtonCell> linkCell() const;

    // One tracking area over the bounds, replaced at every update.
    void updateTrackingAreas() override;
    NS::Ref<NS::TrackingArea> trackingArea() const { return m_trackingArea; }
    void mouseEntered(const NS::Ref<NS::Event>& event) override;
    void mouseExited(const NS::Ref<NS::Event>& event) override;
    void mouseDown(const NS::Ref<NS::Event>& event) override;

private:
    NS::Ref<NS::TrackingArea> m_trackingArea;
};
