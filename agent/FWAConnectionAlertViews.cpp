#include "FWAConnectionAlertViews.h"

#include "appkit/BezierPath.h"
#include "appkit/Color.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/Window.h"

NS_DEFINE_CLASS(FWAConnectionAlertBackgroundView, 0)
NS_DEFINE_CLASS(FWAConnectionAlertHeaderView, 0)
NS_DEFINE_CLASS(FWAConnectionAlertImageView, 0)
NS_DEFINE_CLASS(FWAConnectionAlertTextView, 0)

NS::Ref<NS::Color> FWAConnectionAlertBackgroundView::backgroundColor()
{
    return NS::Color::colorWithCalibratedWhite(0.94, 1.0);
}

void FWAConnectionAlertBackgroundView::drawRect(const NS::Rect&)
{
    backgroundColor()->setFill();
    NS::BezierPath::bezierPathWithRoundedRect(bounds(), CornerRadius, CornerRadius)->fill();
}

void FWAConnectionAlertHeaderView::drawRect(const NS::Rect&)
{
    const NS::Rect b = bounds();
    NS::Color::colorWithCalibratedWhite(0, 0.05)->setFill();
    NS::NSRectFillUsingOperation(b, NS::CompositingOperation::SourceAtop);
    const double bottom = isFlipped() ? NS::NSMaxY(b) : NS::NSMinY(b);
    const double up = isFlipped() ? -1 : 1;
    NS::Color::colorWithCalibratedWhite(0.79, 1)->setStroke();
    NS::BezierPath::strokeLineFromPoint({NS::NSMinX(b), bottom + up * 1.5}, {NS::NSMaxX(b), bottom + up * 1.5});
    NS::Color::colorWithCalibratedWhite(0.96, 1)->setStroke();
    NS::BezierPath::strokeLineFromPoint({NS::NSMinX(b), bottom + up * 0.5}, {NS::NSMaxX(b), bottom + up * 0.5});
}

void FWAConnectionAlertImageView::setIcon(const NS::Ref<NS::Image>& image)
{
    NS::Window* w = window();
    if (w)
        w->disableFlushWindow();
    setImage(image);
    if (w) {
        w->enableFlushWindow();
        w->setHasShadow(w->hasShadow()); // the outline changed: the shadow follows the new shape
    }
}

FWAConnectionAlertTextView::FWAConnectionAlertTextView(const NS::Rect& frame) : NS::TextView(frame)
{
    setEditable(false);
    setSelectable(true);
    setDrawsBackground(false);
    setInsertionPointColor(NS::Color::clearColor());
}

NS::Ref<NS::Menu> FWAConnectionAlertTextView::menuForEvent(const NS::Ref<NS::Event>& event)
{
    NS::Ref<NS::Menu> menu = NS::TextView::menuForEvent(event);
    if (!menu)
        return menu;
    for (long i = menu->numberOfItems() - 1; i >= 0; --i)
        if (menu->itemAtIndex(i)->hasSubmenu())
            menu->removeItemAtIndex(i);
    return menu;
}
