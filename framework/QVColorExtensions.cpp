#include "QVColorExtensions.h"

#include "appkit/Shadow.h"

NS::Ref<NS::Color> QVControlTextColor(bool enabled)
{
    return enabled ? NS::Color::controlTextColor() : NS::Color::disabledControlTextColor();
}

NS::Ref<NS::Color> QVColorOffsetWithLevel(const NS::Ref<NS::Color>& color, double level)
{
    if (!color || level == 0)
        return color;
    return level > 0 ? color->highlightWithLevel(level) : color->shadowWithLevel(-level);
}

bool QVColorIsDark(const NS::Color& color)
{
    const auto white = color.colorUsingColorSpaceName(NS::CalibratedWhiteColorSpace);
    return white && white->whiteComponent() < 0.5;
}

NS::Ref<NS::Shadow> QVShadowWithColor(const NS::Ref<NS::Color>& color, NS::Size offset, double blurRadius)
{
    auto shadow = NS::make<NS::Shadow>();
    shadow->setShadowColor(color);
    shadow->setShadowOffset(offset);
    shadow->setShadowBlurRadius(blurRadius);
    return shadow;
}

void QVSetShadowWithColor(const NS::Ref<NS::Color>& color, NS::Size offset, double blurRadius)
{
    QVShadowWithColor(color, offset, blurRadius)->set();
}
