#include "FWScoutPopoverViews.h"

#include "appkit/BezierPath.h"
#include "appkit/Color.h"
#include "appkit/Font.h"
#include "appkit/Gradient.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/StringDrawing.h"
#include "appkit/TrackingArea.h"

NS_DEFINE_CLASS(FWScoutPopoverBox, 0)
NS_DEFINE_CLASS(FWScoutPopoverView, 0)
NS_DEFINE_CLASS(FWScoutPopoverLinkButtonCell, 0)
NS_DEFINE_CLASS(FWScoutPopoverLinkButton, 0)

void FWScoutPopoverBox::drawRect(const NS::Rect&)
{
    static constexpr double levels[6][2] = {{1.0, 0.2}, {1.0, 0.4}, {0.56, 1.0}, {0.8, 0.4}, {0.8, 0.2}, {0.8, 0.1}};
    NS::Rect r = bounds();
    for (const auto& level : levels) {
        NS::Color::colorWithCalibratedWhite(level[0], level[1])->setFill();
        NS::BezierPath::bezierPathWithRoundedRect(r, CornerRadius, CornerRadius)->fill();
        r = NS::NSInsetRect(r, 1, 1);
    }
}

void FWScoutPopoverView::setDrawBottomLine(bool on)
{
    m_drawBottomLine = on;
    setNeedsDisplay(true);
}

NS::Rect FWScoutPopoverView::bottomLineRect() const { return NS::makeRect(16, 22, bounds().size.width - 32, 1); }

void FWScoutPopoverView::drawRect(const NS::Rect&)
{
    if (!m_drawBottomLine)
        return;
    static const NS::Ref<NS::Gradient> line = NS::Gradient::gradientWithColors(
        {NS::Color::colorWithCalibratedWhite(0.6, 0), NS::Color::colorWithCalibratedWhite(0.6, 0.5),
         NS::Color::colorWithCalibratedWhite(0.6, 0.5), NS::Color::colorWithCalibratedWhite(0.6, 0.5),
         NS::Color::colorWithCalibratedWhite(0.6, 0)},
        {0, 0.3, 0.5, 0.7, 1.0});
    if (line)
        line->drawInRect(bottomLineRect(), 0);
}

FWScoutPopoverLinkButtonCell::FWScoutPopoverLinkButtonCell()
{
    setBordered(false);
    rebuildTitle();
}

NS::Ref<NS::Color> FWScoutPopoverLinkButtonCell::linkColor()
{
    return NS::Color::colorWithCalibratedRed(39 / 255.0, 87 / 255.0, 171 / 255.0, 1);
}

void FWScoutPopoverLinkButtonCell::setHover(bool hover)
{
    if (hover == m_hover)
        return;
    m_hover = hover;
    rebuildTitle();
}

void FWScoutPopoverLinkButtonCell::setTitle(const QString& title)
{
    NS::ButtonCell::setTitle(title);
    rebuildTitle();
}

void FWScoutPopoverLinkButtonCell::setAttributedTitle(const NS::AttributedString& title)
{
    setTitle(title.string());
}

void FWScoutPopoverLinkButtonCell::rebuildTitle()
{
    auto style = NS::make<NS::MutableParagraphStyle>();
    style->setAlignment(alignment());
    QVariantMap attributes{{NS::FontAttributeName, NS::wrap(NS::Font::systemFontOfSize(10))},
                           {NS::ForegroundColorAttributeName, NS::wrap(linkColor())},
                           {NS::UnderlineColorAttributeName, NS::wrap(linkColor())},
                           {NS::ParagraphStyleAttributeName, NS::wrap(std::static_pointer_cast<NS::ParagraphStyle>(style))}};
    if (m_hover)
        attributes.insert(NS::UnderlineStyleAttributeName, 1);
    NS::ButtonCell::setAttributedTitle(NS::AttributedString(title(), attributes));
}

void FWScoutPopoverLinkButtonCell::drawWithFrame(const NS::Rect& frame, NS::View*)
{
    const auto text = attributedTitle();
    if (!text)
        return;
    const double height = NS::attributedStringSize(*text).height;
    NS::Rect r = frame;
    // Vertically centred: down by half the room the title leaves.
    const double room = (frame.size.height - height) / 2;
    r.origin.y += room;
    r.size.height = height;
    NS::drawAttributedStringInRect(*text, r);
}

FWScoutPopoverLinkButton::FWScoutPopoverLinkButton(const NS::Rect& frame) : NS::Button(frame) {}

NS::Ref<FWScoutPopoverLinkButtonCell> FWScoutPopoverLinkButton::linkCell() const
{
    return std::dynamic_pointer_cast<FWScoutPopoverLinkButtonCell>(cell());
}

void FWScoutPopoverLinkButton::updateTrackingAreas()
{
    if (m_trackingArea)
        removeTrackingArea(m_trackingArea);
    m_trackingArea = NS::make<NS::TrackingArea>(bounds(),
                                                NS::TrackingMouseEnteredAndExited | NS::TrackingMouseMoved | NS::TrackingActiveAlways,
                                                std::static_pointer_cast<NS::Responder>(self()));
    addTrackingArea(m_trackingArea);
    NS::Button::updateTrackingAreas();
}

void FWScoutPopoverLinkButton::mouseEntered(const NS::Ref<NS::Event>&)
{
    if (auto c = linkCell())
        c->setHover(true);
    setNeedsDisplay(true);
}

void FWScoutPopoverLinkButton::mouseExited(const NS::Ref<NS::Event>&)
{
    if (auto c = linkCell())
        c->setHover(false);
    setNeedsDisplay(true);
}

void FWScoutPopoverLinkButton::mouseDown(const NS::Ref<NS::Event>& event)
{
    if (auto c = linkCell())
        c->setHover(false);
    NS::Button::mouseDown(event);
}
