#include "FWCInspectorBackgroundView.h"

#include "appkit/Color.h"
#include "appkit/GraphicsContext.h"

NS_DEFINE_CLASS(FWCInspectorBackgroundView, 0)

void FWCInspectorBackgroundView::drawRect(const NS::Rect& dirtyRect)
{
    NS::Color::windowBackgroundColor()->set();
    NS::NSRectFill(dirtyRect);
}
