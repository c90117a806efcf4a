#include "QVNonSmoothedTextField.h"

#include "appkit/GraphicsContext.h"

NS_DEFINE_CLASS(QVNonSmoothedTextField, 0)

void QVNonSmoothedTextField::setShouldSmoothFonts(bool on)
{
    if (on == m_smooth)
        return;
    m_smooth = on;
    setNeedsDisplay(true);
}

void QVNonSmoothedTextField::drawRect(const NS::Rect& dirtyRect)
{
    if (auto* context = NS::GraphicsContext::currentContext())
        context->setShouldSmoothFonts(m_smooth);
    NS::TextField::drawRect(dirtyRect);
}
