#include "FWCProcessIconView.h"

#include "appkit/GraphicsContext.h"
#include "appkit/Image.h"
#include "appkit/Menu.h"

NS_DEFINE_CLASS(FWCProcessIconView, 0)

NS::Point FWCProcessIconView::triangleOrigin(const NS::Rect& bounds, NS::Size triangle, bool flipped)
{
    const double x = bounds.origin.x + bounds.size.width - triangle.width - 9;
    // 9 points above the bottom edge, whichever way the view counts.
    const double y = flipped ? bounds.origin.y + bounds.size.height - 9 - triangle.height : bounds.origin.y + 9;
    return NS::Point{x, y};
}

void FWCProcessIconView::drawRect(const NS::Rect& dirtyRect)
{
    NS::ImageView::drawRect(dirtyRect);
    auto triangle = NS::Image::imageNamed(QStringLiteral("PullDownTriangle"));
    if (!triangle)
        return;
    const NS::Size size = triangle->size();
    const NS::Point origin = triangleOrigin(bounds(), size, isFlipped());
    triangle->drawInRect(NS::Rect{origin, size}, NS::Rect{}, NS::CompositingOperation::SourceOver, 1.0, isFlipped());
}

void FWCProcessIconView::mouseDown(const NS::Ref<NS::Event>& event)
{
    if (auto m = menu())
        NS::Menu::popUpContextMenu(m, event, this);
}
