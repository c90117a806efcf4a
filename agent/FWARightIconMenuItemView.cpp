#include "FWARightIconMenuItemView.h"

#include "appkit/Color.h"
#include "appkit/Font.h"
#include "appkit/Image.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/StringDrawing.h"

#include <cmath>

namespace detail {
NS_DEFINE_CLASS_NAMED(FWARightIconMenuItemView, "_FWARightIconMenuItemView", 0)

void FWARightIconMenuItemView::setTitle(const QString& title)
{
    m_title = title;
    setNeedsDisplay(true);
}

void FWARightIconMenuItemView::setImage(const NS::Ref<NS::Image>& image)
{
    if (image == m_image)
        return;
    m_image = image;
    setNeedsDisplay(true);
}

void FWARightIconMenuItemView::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    setNeedsDisplay(true);
}

QVariantMap FWARightIconMenuItemView::titleAttributes() const
{
    return {{NS::FontAttributeName, NS::wrap(NS::Font::menuFontOfSize(0))},
            {NS::ParagraphStyleAttributeName, NS::wrap(NS::ParagraphStyle::defaultParagraphStyle())},
            {NS::ForegroundColorAttributeName,
             NS::wrap(m_enabled ? NS::Color::blackColor() : NS::Color::disabledControlTextColor())}};
}

NS::Rect FWARightIconMenuItemView::titleRect() const
{
    const NS::Rect b = bounds();
    NS::Rect r = NS::NSInsetRect(b, TitleInset, 0);
    if (m_image) {
        const double titleHeight = NS::stringSizeWithAttributes(m_title, titleAttributes()).height;
        r.size.width -= m_image->size().width + ImageMargin;
        r.size.height = titleHeight;
        r.origin.y = std::ceil((b.size.height - titleHeight) / 2);
    }
    return r;
}

NS::Rect FWARightIconMenuItemView::imageRect() const
{
    if (!m_image)
        return NS::ZeroRect;
    const NS::Rect b = bounds();
    const NS::Size s = m_image->size();
    return NS::Rect{{b.size.width - s.width - ImageMargin, (b.size.height - s.height) / 2 + 1}, s};
}

void FWARightIconMenuItemView::drawRect(const NS::Rect&)
{
    NS::drawAttributedStringInRect(NS::AttributedString(m_title, titleAttributes()), titleRect());
    if (m_image)
        m_image->drawInRect(imageRect(), NS::ZeroRect, NS::CompositingOperation::SourceOver, 1, true);
}

} // namespace detail
