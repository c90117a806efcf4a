#include "FWCMapImageOverlay.h"

#include "appkit/BezierPath.h"
#include "appkit/Color.h"
#include "appkit/Font.h"
#include "appkit/Image.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/Shadow.h"
#include "appkit/StringDrawing.h"

#include <cmath>

NS_DEFINE_CLASS(FWCMapImageOverlay, 0)

namespace {

// The info button hands its clicks to the overlay that owns it (the overlay is not yet shared while it is
// being made, so it cannot be the button's target).
class OverlayInfoButton : public NS::Button {
public:
    std::function<void(NS::Button*)> clicked;
    bool sendAction(const QString& action, const NS::ObjectRef& target) override
    {
        (void)action, (void)target;
        if (clicked)
            clicked(this);
        return bool(clicked);
    }
};

constexpr unsigned DrawingOptions = NS::StringDrawingUsesLineFragmentOrigin | NS::StringDrawingTruncatesLastVisibleLine;

NS::Rect roundedFrame(const NS::Rect& r)
{
    return NS::Rect{{std::ceil(r.origin.x), std::ceil(r.origin.y)}, {std::round(r.size.width), std::round(r.size.height)}};
}

} // namespace

FWCMapImageOverlay::FWCMapImageOverlay() { commonInit(); }

FWCMapImageOverlay::FWCMapImageOverlay(const NS::Rect& frame) : NS::View(frame) { commonInit(); }

QVariantMap FWCMapImageOverlay::textAttributes()
{
    auto shadow = NS::make<NS::Shadow>();
    shadow->setShadowColor(NS::Color::colorWithCalibratedWhite(0.1, 0.8));
    shadow->setShadowOffset(NS::Size{0, -1});
    shadow->setShadowBlurRadius(1);
    auto style = NS::ParagraphStyle::defaultParagraphStyle()->mutableParagraphStyle();
    style->setLineBreakMode(NS::LineBreakMode::WordWrapping);
    style->setAlignment(NS::TextAlignment::Center);
    return {{NS::ForegroundColorAttributeName, NS::wrap(NS::Color::whiteColor())},
            {NS::FontAttributeName, NS::wrap(NS::Font::systemFontOfSize(NS::Font::systemFontSize()))},
            {NS::ShadowAttributeName, NS::wrap(shadow)},
            {NS::ParagraphStyleAttributeName, NS::wrap(std::static_pointer_cast<NS::ParagraphStyle>(style))}};
}

void FWCMapImageOverlay::commonInit()
{
    auto button = NS::make<OverlayInfoButton>();
    button->setButtonType(NS::ButtonType::MomentaryChange);
    button->setBordered(false);
    button->setImage(NS::Image::imageNamed(QStringLiteral("NoLocationInfoButton")));
    button->setAlternateImage(NS::Image::imageNamed(QStringLiteral("NoLocationInfoButtonH")));
    button->setAction(QStringLiteral("_performButtonAction:"));
    button->clicked = [this](NS::Button* sender) {
        if (auto d = delegate())
            d->overlayViewDidClickButton(this, sender);
    };
    const NS::Ref<NS::Image> image = button->image();
    button->setFrame(NS::Rect{NS::ZeroPoint, image ? image->size() : NS::Size{14, 14}});
    m_button = button;
    addSubview(button);
    setShowButton(true);
}

void FWCMapImageOverlay::setText(const QString& text)
{
    changeValue(QStringLiteral("showButton"), [&] { m_text = NS::AttributedString(text, textAttributes()); });
    updateDrawingFrames();
    setNeedsDisplay(true);
}

void FWCMapImageOverlay::setShowButton(bool on)
{
    changeValue(QStringLiteral("showButton"), [&] { m_showButton = on; });
    updateDrawingFrames();
    setNeedsDisplay(true);
}

void FWCMapImageOverlay::setFrame(const NS::Rect& frame)
{
    NS::View::setFrame(frame);
    updateDrawingFrames();
}

void FWCMapImageOverlay::setFrameSize(const NS::Size& size)
{
    NS::View::setFrameSize(size);
    updateDrawingFrames();
}

void FWCMapImageOverlay::updateDrawingFrames()
{
    // The button shows exactly while showButton reads YES.
    const bool withButton = showButton();
    if (m_button)
        m_button->setHidden(!withButton);
    const NS::Rect B = bounds();
    const NS::Size b = m_button ? m_button->bounds().size : NS::Size{};
    double widthLimit = B.size.width - 16, heightLimit = B.size.height - 16;
    if (withButton)
        widthLimit -= b.width + 5;
    NS::Rect text = NS::attributedStringBoundingRect(m_text, NS::Size{std::max(widthLimit, 1.0), std::max(heightLimit, 1.0)},
                                                     DrawingOptions);
    text = NS::Rect{{text.origin.x - 2, text.origin.y}, {text.size.width + 4, text.size.height}};
    NS::Rect background{{text.origin.x - 8, text.origin.y - 4}, {text.size.width + 16, text.size.height + 8}};
    if (withButton)
        background.size.width += b.width + 5;
    background.origin = {B.origin.x + (B.size.width - background.size.width) / 2,
                         B.origin.y + (B.size.height - background.size.height) / 2};
    text.origin = {background.origin.x + 8, background.origin.y + 4};
    m_backgroundFrame = roundedFrame(background);
    m_textFrame = roundedFrame(text);
    if (m_button) {
        const NS::Ref<NS::Image> image = m_button->image();
        const NS::Size imageSize = image ? image->size() : b;
        m_button->setFrame(NS::Rect{{m_backgroundFrame.origin.x + m_backgroundFrame.size.width - imageSize.width - 8,
                                     m_backgroundFrame.origin.y + m_backgroundFrame.size.height / 2 - imageSize.height / 2},
                                    imageSize});
    }
}

void FWCMapImageOverlay::drawRect(const NS::Rect& dirtyRect)
{
    (void)dirtyRect;
    if (m_text.string().isEmpty())
        return;
    NS::Color::colorWithCalibratedWhite(0.4, 1.0)->setFill();
    NS::BezierPath::bezierPathWithRoundedRect(m_backgroundFrame, 5, 5)->fill();
    NS::drawAttributedStringWithRect(m_text, m_textFrame, DrawingOptions);
}
