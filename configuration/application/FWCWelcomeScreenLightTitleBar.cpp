#include "FWCWelcomeScreenLightTitleBar.h"

#include "appkit/BezierPath.h"
#include "appkit/Color.h"
#include "appkit/Font.h"
#include "appkit/Shadow.h"
#include "appkit/StringDrawing.h"
#include "appkit/Window.h"

NS_DEFINE_CLASS(FWCWelcomeScreenLightTitleBar, 0)

void FWCWelcomeScreenLightTitleBar::setTitle(const QString& title)
{
    m_title = title;
    setNeedsDisplay(true);
}

void FWCWelcomeScreenLightTitleBar::drawBackground()
{
    const NS::Rect b = bounds();
    // Only the top corners are round: a rounded rectangle joined with a square one over all but the top 5.
    NS::Color::whiteColor()->setFill();
    NS::BezierPath::bezierPathWithRoundedRect(b, 5, 5)->fill();
    NS::BezierPath::fillRect(NS::Rect{{0, 0}, {b.size.width, b.size.height - 5}});
    NS::Color::colorWithCalibratedWhite(0.85, 1)->setFill();
    NS::BezierPath::fillRect(NS::Rect{{0, 0}, {b.size.width, 1}});
}

QVariantMap& FWCWelcomeScreenLightTitleBar::titleAttributes(bool active)
{
    if (m_titleAttributes.isEmpty())
        m_titleAttributes.insert(NS::FontAttributeName, NS::wrap(NS::Font::titleBarFontOfSize(NS::Font::systemFontSize())));
    if (active) {
        auto shadow = NS::make<NS::Shadow>();
        shadow->setShadowColor(NS::Color::whiteColor());
        shadow->setShadowOffset(NS::Size{0, -1});
        shadow->setShadowBlurRadius(1);
        m_titleAttributes.insert(NS::ShadowAttributeName, NS::wrap(shadow));
        m_titleAttributes.insert(NS::ForegroundColorAttributeName, NS::wrap(NS::Color::controlTextColor()));
    } else {
        m_titleAttributes.remove(NS::ShadowAttributeName);
        m_titleAttributes.insert(NS::ForegroundColorAttributeName, NS::wrap(NS::Color::disabledControlTextColor()));
    }
    return m_titleAttributes;
}

NS::Rect FWCWelcomeScreenLightTitleBar::titleRect(bool active)
{
    const NS::Size size = NS::stringSizeWithAttributes(m_title, titleAttributes(active));
    const NS::Rect b = bounds();
    return backingAlignedRect(NS::Rect{{(b.size.width - size.width) / 2, (b.size.height - size.height) / 2}, size});
}

void FWCWelcomeScreenLightTitleBar::drawTitle(bool active)
{
    const NS::Rect rect = titleRect(active);
    NS::drawStringInRect(m_title, rect, titleAttributes(active));
}

void FWCWelcomeScreenLightTitleBar::drawRect(const NS::Rect&)
{
    drawBackground();
    NS::Window* w = window();
    drawTitle(w && (w->isKeyWindow() || w->isMainWindow()));
}
