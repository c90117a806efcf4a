#include "QVDividerBox.h"

#include "appkit/Color.h"
#include "appkit/GraphicsContext.h"

NS_DEFINE_CLASS(QVDividerBox, 0)

void QVDividerBox::drawRect(const NS::Rect& dirty)
{
    NS::Color::colorWithCalibratedWhite(0.7, 1)->set();
    NS::NSRectFill(NS::makeRect(dirty.origin.x, 1, dirty.size.width, 1));
}
