#include "appkit/Shadow.h"

#include "appkit/Color.h"
#include "appkit/GraphicsContext.h"

namespace NS {

NS_DEFINE_CLASS_NAMED(Shadow, "NSShadow", 0)

Shadow::Shadow() : m_color(Color::colorWithCalibratedWhite(0, 1.0 / 3.0)) {}

void Shadow::setShadowColor(Ref<Color> c) { m_color = c ? std::move(c) : Color::colorWithCalibratedWhite(0, 1.0 / 3.0); }

void Shadow::set() const
{
    if (auto* ctx = GraphicsContext::currentContext())
        ctx->setShadow(std::static_pointer_cast<const Shadow>(copy()));
}

ObjectRef Shadow::copy() const
{
    auto s = make<Shadow>();
    s->m_offset = m_offset;
    s->m_blur = m_blur;
    s->m_color = m_color;
    return s;
}

} // namespace NS
