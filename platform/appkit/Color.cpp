#include "appkit/Color.h"

#include "appkit/GraphicsContext.h"

#include <algorithm>

namespace NS {

NS_DEFINE_CLASS_NAMED(Color, "NSColor", 0)

namespace {
double unit(double v) { return std::clamp(v, 0.0, 1.0); }

Ref<Color> rgb(const QString& space, double r, double g, double b, double a)
{
    return make<Color>(space, unit(r), unit(g), unit(b), unit(a), false);
}
Ref<Color> white(const QString& space, double w, double a)
{
    return make<Color>(space, unit(w), unit(w), unit(w), unit(a), true);
}
Ref<Color> system(double r, double g, double b, double a = 1.0)
{
    return make<Color>(CalibratedRGBColorSpace, r, g, b, a, false, QStringLiteral("System"));
}
Ref<Color> systemWhite(double w, double a = 1.0)
{
    return make<Color>(CalibratedWhiteColorSpace, w, w, w, a, true, QStringLiteral("System"));
}
} // namespace

Color::Color(QString colorSpace, double r, double g, double b, double a, bool isWhite, QString catalogName)
    : m_space(std::move(colorSpace)), m_r(r), m_g(g), m_b(b), m_a(a), m_isWhite(isWhite), m_catalog(std::move(catalogName))
{
}

Ref<Color> Color::colorWithCalibratedRed(double r, double g, double b, double a) { return rgb(CalibratedRGBColorSpace, r, g, b, a); }
Ref<Color> Color::colorWithDeviceRed(double r, double g, double b, double a) { return rgb(DeviceRGBColorSpace, r, g, b, a); }
Ref<Color> Color::colorWithSRGBRed(double r, double g, double b, double a) { return rgb(SRGBColorSpace, r, g, b, a); }
Ref<Color> Color::colorWithCalibratedWhite(double w, double a) { return white(CalibratedWhiteColorSpace, w, a); }
Ref<Color> Color::colorWithDeviceWhite(double w, double a) { return white(DeviceWhiteColorSpace, w, a); }
Ref<Color> Color::colorWithCalibratedHue(double h, double s, double b, double a)
{
    QColor c = QColor::fromHsvF(float(unit(h)), float(unit(s)), float(unit(b)), float(unit(a)));
    return rgb(CalibratedRGBColorSpace, c.redF(), c.greenF(), c.blueF(), c.alphaF());
}
Ref<Color> Color::fromQt(const QColor& c) { return rgb(DeviceRGBColorSpace, c.redF(), c.greenF(), c.blueF(), c.alphaF()); }

#define FW_COLOR(name, expr)                                                                                  \
    Ref<Color> Color::name()                                                                                  \
    {                                                                                                         \
        static const Ref<Color> c = expr;                                                                     \
        return c;                                                                                             \
    }
FW_COLOR(blackColor, white(CalibratedWhiteColorSpace, 0, 1))
FW_COLOR(whiteColor, white(CalibratedWhiteColorSpace, 1, 1))
FW_COLOR(clearColor, white(CalibratedWhiteColorSpace, 0, 0))
FW_COLOR(grayColor, white(CalibratedWhiteColorSpace, 0.5, 1))
FW_COLOR(darkGrayColor, white(CalibratedWhiteColorSpace, 1.0 / 3.0, 1))
FW_COLOR(lightGrayColor, white(CalibratedWhiteColorSpace, 2.0 / 3.0, 1))
FW_COLOR(redColor, rgb(CalibratedRGBColorSpace, 1, 0, 0, 1))
FW_COLOR(greenColor, rgb(CalibratedRGBColorSpace, 0, 1, 0, 1))
FW_COLOR(blueColor, rgb(CalibratedRGBColorSpace, 0, 0, 1, 1))
FW_COLOR(yellowColor, rgb(CalibratedRGBColorSpace, 1, 1, 0, 1))
FW_COLOR(orangeColor, rgb(CalibratedRGBColorSpace, 1, 0.5, 0, 1))
FW_COLOR(cyanColor, rgb(CalibratedRGBColorSpace, 0, 1, 1, 1))
FW_COLOR(magentaColor, rgb(CalibratedRGBColorSpace, 1, 0, 1, 1))
FW_COLOR(purpleColor, rgb(CalibratedRGBColorSpace, 0.5, 0, 0.5, 1))
FW_COLOR(brownColor, rgb(CalibratedRGBColorSpace, 0.6, 0.4, 0.2, 1))
FW_COLOR(controlTextColor, systemWhite(0, 1))
FW_COLOR(disabledControlTextColor, systemWhite(0, 0.25))
FW_COLOR(textColor, systemWhite(0, 1))
FW_COLOR(textBackgroundColor, systemWhite(1, 1))
FW_COLOR(labelColor, systemWhite(0, 0.85))
FW_COLOR(secondaryLabelColor, systemWhite(0, 0.5))
FW_COLOR(tertiaryLabelColor, systemWhite(0, 0.26))
FW_COLOR(controlColor, systemWhite(1, 1))
FW_COLOR(controlBackgroundColor, systemWhite(1, 1))
FW_COLOR(controlHighlightColor, systemWhite(1, 1))
FW_COLOR(controlShadowColor, systemWhite(0.5, 1))
FW_COLOR(controlDarkShadowColor, systemWhite(0, 1))
FW_COLOR(selectedControlColor, system(0.70, 0.84, 1.0))
FW_COLOR(selectedControlTextColor, systemWhite(0, 1))
FW_COLOR(secondarySelectedControlColor, systemWhite(0.86, 1))
FW_COLOR(alternateSelectedControlColor, system(0.0, 0.39, 0.88))
FW_COLOR(alternateSelectedControlTextColor, systemWhite(1, 1))
FW_COLOR(selectedTextBackgroundColor, system(0.70, 0.84, 1.0))
FW_COLOR(selectedTextColor, systemWhite(0, 1))
FW_COLOR(selectedMenuItemColor, system(0.0, 0.39, 0.88))
FW_COLOR(selectedMenuItemTextColor, systemWhite(1, 1))
FW_COLOR(windowBackgroundColor, systemWhite(0.93, 1))
FW_COLOR(windowFrameColor, systemWhite(0.67, 1))
FW_COLOR(windowFrameTextColor, systemWhite(0, 0.85))
FW_COLOR(headerColor, systemWhite(1, 1))
FW_COLOR(headerTextColor, systemWhite(0, 0.85))
FW_COLOR(gridColor, systemWhite(0.8, 1))
FW_COLOR(keyboardFocusIndicatorColor, system(0.23, 0.6, 0.99, 0.5))
FW_COLOR(shadowColor, systemWhite(0, 1))
FW_COLOR(highlightColor, systemWhite(1, 1))
FW_COLOR(scrollBarColor, systemWhite(0.9, 1))
FW_COLOR(knobColor, systemWhite(0.5, 1))
#undef FW_COLOR

QList<Ref<Color>> Color::controlAlternatingRowBackgroundColors()
{
    static const QList<Ref<Color>> colors{systemWhite(1, 1), system(0.957, 0.961, 0.961)};
    return colors;
}

double Color::whiteComponent() const { return m_isWhite ? m_r : 0.3 * m_r + 0.59 * m_g + 0.11 * m_b; }
double Color::hueComponent() const { return std::max(0.0, double(toQt().hsvHueF())); }
double Color::saturationComponent() const { return toQt().hsvSaturationF(); }
double Color::brightnessComponent() const { return toQt().valueF(); }

Ref<Color> Color::colorWithAlphaComponent(double alpha) const
{
    return make<Color>(m_space, m_r, m_g, m_b, unit(alpha), m_isWhite);
}

Ref<Color> Color::colorUsingColorSpaceName(const QString& space) const
{
    if (space == CalibratedWhiteColorSpace || space == DeviceWhiteColorSpace)
        return white(space, whiteComponent(), m_a);
    if (space == CalibratedRGBColorSpace || space == DeviceRGBColorSpace || space == SRGBColorSpace)
        return rgb(space, m_r, m_g, m_b, m_a);
    return nullptr;
}

Ref<Color> Color::blendedColorWithFraction(double fraction, const Ref<Color>& other) const
{
    if (!other)
        return nullptr;
    const double f = unit(fraction), k = 1 - f;
    const bool bothWhite = m_isWhite && other->m_isWhite;
    return make<Color>(bothWhite ? m_space : (m_isWhite ? CalibratedRGBColorSpace : m_space), k * m_r + f * other->m_r,
                       k * m_g + f * other->m_g, k * m_b + f * other->m_b, k * m_a + f * other->m_a, bothWhite);
}

Ref<Color> Color::highlightWithLevel(double level) const { return blendedColorWithFraction(level, whiteColor()); }
Ref<Color> Color::shadowWithLevel(double level) const { return blendedColorWithFraction(level, blackColor()); }

QColor Color::toQt() const { return QColor::fromRgbF(float(m_r), float(m_g), float(m_b), float(m_a)); }

void Color::set() const
{
    if (auto* ctx = GraphicsContext::currentContext()) {
        ctx->setFillColor(std::static_pointer_cast<const Color>(self()));
        ctx->setStrokeColor(std::static_pointer_cast<const Color>(self()));
    }
}
void Color::setFill() const
{
    if (auto* ctx = GraphicsContext::currentContext())
        ctx->setFillColor(std::static_pointer_cast<const Color>(self()));
}
void Color::setStroke() const
{
    if (auto* ctx = GraphicsContext::currentContext())
        ctx->setStrokeColor(std::static_pointer_cast<const Color>(self()));
}

bool Color::isEqual(const Object* other) const
{
    auto* o = dynamic_cast<const Color*>(other);
    return o && o->m_space == m_space && o->m_r == m_r && o->m_g == m_g && o->m_b == m_b && o->m_a == m_a &&
           o->m_isWhite == m_isWhite;
}

size_t Color::hash() const { return qHash(QStringLiteral("%1%2%3%4").arg(m_r).arg(m_g).arg(m_b).arg(m_a)); }

ObjectRef Color::copy() const { return std::const_pointer_cast<Object>(self()); }

QString Color::description() const
{
    if (m_isWhite)
        return QStringLiteral("%1 %2 %3").arg(m_space).arg(m_r).arg(m_a);
    return QStringLiteral("%1 %2 %3 %4 %5").arg(m_space).arg(m_r).arg(m_g).arg(m_b).arg(m_a);
}

} // namespace NS
