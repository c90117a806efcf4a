#include "FWMTrafficGraphWidgets.h"

#include "FWMDrawnControls.h"

#include "appkit/Application.h"
#include "appkit/BezierPath.h"
#include "appkit/Color.h"
#include "appkit/Event.h"
#include "appkit/Gradient.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/Shadow.h"
#include "appkit/StringDrawing.h"

#include <algorithm>
#include <cmath>

NS_DEFINE_CLASS(FWMTrafficViewToolTipView, 0)
NS_DEFINE_CLASS(FWMTrafficDetailsTextFieldCell, 0)
NS_DEFINE_CLASS(FWMDarkSliderCell, 0)
NS_DEFINE_CLASS(FWMTrafficViewContainer, 0)
NS_DEFINE_CLASS(FWMPreventWindowOrderingButton, 0)

namespace {
} // namespace

// --- tool tip ---

FWMTrafficViewToolTipView::FWMTrafficViewToolTipView() : FWMTrafficViewToolTipView(NS::ZeroRect) {}

FWMTrafficViewToolTipView::FWMTrafficViewToolTipView(const NS::Rect& frame)
    : NS::View(frame), m_text(NS::make<NS::AttributedString>()),
      m_background(NS::Color::colorWithCalibratedRed(0.5, 0.5, 0.5, 0.5)),
      m_border(NS::Color::colorWithCalibratedRed(0.5, 0.5, 0.5, 0.8))
{
}

void FWMTrafficViewToolTipView::setToolTipText(const NS::AttributedString& text)
{
    m_text = NS::make<NS::AttributedString>(text);
}

void FWMTrafficViewToolTipView::setFrame(const NS::Rect& f)
{
    NS::View::setFrame(NS::makeRect(f.origin.x - 4, f.origin.y - 2, f.size.width + 8, f.size.height + 4));
    setNeedsDisplay(true);
}

void FWMTrafficViewToolTipView::drawRect(const NS::Rect&)
{
    auto path = NS::BezierPath::bezierPathWithRoundedRect(bounds(), 9, 9);
    path->setLineWidth(1);
    m_background->setFill();
    path->fill();
    m_border->setStroke();
    path->stroke();
    if (m_text)
        NS::drawAttributedStringInRect(*m_text, NS::NSInsetRect(bounds(), 4, 2));
}

// --- statistics field cell ---

FWMTrafficDetailsTextFieldCell::FWMTrafficDetailsTextFieldCell() { setUp(); }
FWMTrafficDetailsTextFieldCell::FWMTrafficDetailsTextFieldCell(const QString& text) : NS::TextFieldCell(text) { setUp(); }

void FWMTrafficDetailsTextFieldCell::setUp()
{
    m_leftTextMargin = 0;
    setDrawsBackground(false);
    setBordered(false);
    setBezeled(false);
    setEditable(false);
}

NS::Rect FWMTrafficDetailsTextFieldCell::textRect(const NS::Rect& f, double textHeight) const
{
    return NS::makeRect(f.origin.x + m_leftTextMargin, f.origin.y + (f.size.height - textHeight) / 2,
                        f.size.width - m_leftTextMargin, textHeight);
}

NS::Ref<NS::AttributedString> FWMTrafficDetailsTextFieldCell::attributedStringValue() const
{
    return NS::unwrap<NS::AttributedString>(objectValue());
}

QString FWMTrafficDetailsTextFieldCell::stringValue() const
{
    if (const auto text = attributedStringValue())
        return text->string();
    return NS::TextFieldCell::stringValue();
}

void FWMTrafficDetailsTextFieldCell::drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView)
{
    if (m_backgroundImage)
        m_backgroundImage->drawInRect(cellFrame, NS::ZeroRect, NS::CompositingOperation::SourceOver, 1.0);
    if (const auto text = attributedStringValue()) {
        const NS::Rect rect = textRect(cellFrame, NS::attributedStringSize(*text).height);
        NS::drawAttributedStringInRect(*NS::truncatedAttributedString(*text, rect.size.width, lineBreakMode()), rect);
        return;
    }
    drawInteriorWithFrame(textRect(cellFrame, cellSize().height), controlView);
}

// --- dark slider ---

FWMDarkSliderCell::FWMDarkSliderCell() = default;

FWMDarkSliderCell::Bar FWMDarkSliderCell::barRects(const NS::Rect& rect, bool flipped)
{
    const NS::Rect inset = NS::NSInsetRect(rect, 1, 1);
    const double y = std::round(rect.origin.y + (rect.size.height - 4) / 2);
    const double o = flipped ? -0.5 : 0.5;
    return {NS::makeRect(inset.origin.x, y - o, inset.size.width, 4), NS::makeRect(inset.origin.x, y, inset.size.width, 4)};
}

NS::Rect FWMDarkSliderCell::knobSquare(const NS::Rect& k)
{
    const double side = std::min(k.size.width, k.size.height);
    return NS::makeRect(k.origin.x + (k.size.width - side) / 2, k.origin.y + (k.size.height - side) / 2, side, side);
}

void FWMDarkSliderCell::drawBarInside(const NS::Rect& rect, bool flipped)
{
    const Bar bar = barRects(rect, flipped);
    FWMWhite(0.38, 0.5)->setStroke();
    NS::BezierPath::bezierPathWithRoundedRect(bar.outline, 2, 2)->stroke();
    auto gradient = NS::Gradient::gradientWithColors({FWMWhite(0.0), FWMWhite(0.106), FWMWhite(0.122)}, {0.0, 0.75, 1.0});
    gradient->drawInBezierPath(*NS::BezierPath::bezierPathWithRoundedRect(bar.fill, 2, 2), flipped ? 90 : -90);
}

void FWMDarkSliderCell::drawKnob(const NS::Rect& knobRect)
{
    const NS::Rect square = knobSquare(knobRect);
    NS::GraphicsContext::saveGraphicsState();
    NS::Shadow shadow;
    shadow.setShadowOffset(NS::makeSize(0, -1.5));
    shadow.setShadowBlurRadius(1.5);
    shadow.setShadowColor(NS::Color::blackColor());
    shadow.set();
    NS::Color::blackColor()->setFill();
    NS::BezierPath::bezierPathWithOvalInRect(NS::NSInsetRect(square, 1, 1))->fill();
    NS::GraphicsContext::restoreGraphicsState();
    const double h = isHighlighted() ? 0.05 : 0;
    auto oval = NS::BezierPath::bezierPathWithOvalInRect(NS::NSInsetRect(square, 2, 2));
    auto gradient = NS::Gradient::gradientWithColors({FWMWhite(0.4 + h), FWMWhite(0.3 + h), FWMWhite(0.85 + h)}, {0.0, 0.3, 1.0});
    gradient->drawInBezierPath(*oval, -90);
    oval->setLineWidth(1.3);
    FWMWhite(1.0, 0.35 + h)->setStroke();
    oval->stroke();
}

void FWMDarkSliderCell::drawWithFrame(const NS::Rect& cellFrame, NS::View* controlView)
{
    drawBarInside(cellFrame, controlView && controlView->isFlipped());
    drawKnob(knobRectInFrame(cellFrame));
}

// --- container ---

FWMTrafficViewContainer::FWMTrafficViewContainer() = default;
FWMTrafficViewContainer::FWMTrafficViewContainer(const NS::Rect& frame) : NS::View(frame) {}

void FWMTrafficViewContainer::drawRect(const NS::Rect&)
{
    NS::Color::colorWithCalibratedRed(1, 1, 1, 0.2)->setStroke();
    const double h = bounds().size.height;
    NS::BezierPath::strokeLineFromPoint(NS::makePoint(0, h), NS::makePoint(bounds().size.width, h));
}

// --- button ---

FWMPreventWindowOrderingButton::FWMPreventWindowOrderingButton() = default;
FWMPreventWindowOrderingButton::FWMPreventWindowOrderingButton(const NS::Rect& frame) : NS::Button(frame) {}

bool FWMPreventWindowOrderingButton::shouldDelayWindowOrderingForEvent(const NS::Ref<NS::Event>& event)
{
    return event && event->type() == NS::EventType::LeftMouseDown;
}

void FWMPreventWindowOrderingButton::mouseDown(const NS::Ref<NS::Event>& event)
{
    if (auto app = NS::Application::sharedApplicationIfExists())
        app->preventWindowOrdering();
    NS::Button::mouseDown(event);
}
