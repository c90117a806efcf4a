#pragma once
// A shadow for the drawing that follows Shadow::set(): offset in the base coordinate space (y up, not
// affected by the current transform), blur radius in points, colour (default black with alpha 1/3).

#include "appkit/Geometry.h"
#include "foundation/Object.h"

namespace NS {

class Color;

class Shadow final : public Object {
    NS_OBJECT(Shadow, Object)
public:
    Shadow();
    Size shadowOffset() const { return m_offset; }
    void setShadowOffset(Size s) { m_offset = s; }
    CGFloat shadowBlurRadius() const { return m_blur; }
    void setShadowBlurRadius(CGFloat r) { m_blur = r < 0 ? 0 : r; }
    Ref<Color> shadowColor() const { return m_color; }
    void setShadowColor(Ref<Color> c); // nil: the default colour
    // Makes this the shadow of the current graphics context (a copy: later changes do not apply).
    void set() const;
    ObjectRef copy() const override;

private:
    Size m_offset;
    CGFloat m_blur = 0;
    Ref<Color> m_color;
};

} // namespace NS
