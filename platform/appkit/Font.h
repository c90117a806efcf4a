#pragma once
// Fonts: immutable objects with a name and a point size, backed by a QFont whose pixel size equals the
// point size (one point is one pixel at a backing scale of 1, as on the platform). Named fonts map to a
// family and weight ("Helvetica-Bold" -> Helvetica, bold); families the system lacks fall back through
// fontconfig to a sans font, so fontWithName never answers nil for a sane name and size.

#include "appkit/Geometry.h"
#include "foundation/Object.h"

#include <memory>

class QFont;

namespace NS {

// Weights as the platform numbers them (-1 ... 1).
namespace FontWeight {
inline constexpr double UltraLight = -0.8, Thin = -0.6, Light = -0.4, Regular = 0.0, Medium = 0.23,
                        Semibold = 0.3, Bold = 0.4, Heavy = 0.56, Black = 0.62;
}

enum class ControlSize { Regular = 0, Small = 1, Mini = 2 };

class Font final : public Object {
    NS_OBJECT(Font, Object)
public:
    Font(QString fontName, CGFloat pointSize, const QFont& font, QString displayName = {});
    ~Font() override;

    static Ref<Font> systemFontOfSize(CGFloat size); // size <= 0: systemFontSize()
    static Ref<Font> boldSystemFontOfSize(CGFloat size);
    static Ref<Font> systemFontOfSize(CGFloat size, double weight);
    static Ref<Font> monospacedDigitSystemFontOfSize(CGFloat size, double weight);
    static Ref<Font> labelFontOfSize(CGFloat size);
    static Ref<Font> titleBarFontOfSize(CGFloat size);
    static Ref<Font> menuFontOfSize(CGFloat size);
    static Ref<Font> userFixedPitchFontOfSize(CGFloat size);
    // Nil only for an empty name or a size that is not a finite number; unknown families fall back.
    static Ref<Font> fontWithName(const QString& name, CGFloat size);
    static CGFloat systemFontSize() { return 13; }
    static CGFloat smallSystemFontSize() { return 11; }
    static CGFloat labelFontSize() { return 10; }
    static CGFloat systemFontSizeForControlSize(ControlSize size);

    QString fontName() const { return m_name; }
    QString familyName() const;
    QString displayName() const { return m_display.isEmpty() ? m_name : m_display; }
    CGFloat pointSize() const { return m_size; }
    bool isBold() const;
    // Metrics in points: ascender above the baseline (positive), descender below it (negative), leading.
    CGFloat ascender() const;
    CGFloat descender() const;
    CGFloat leading() const;
    CGFloat capHeight() const;
    CGFloat xHeight() const;
    CGFloat defaultLineHeight() const; // ascender - descender + leading
    Rect boundingRectForFont() const;
    CGFloat widthOfString(const QString& text) const;

    const QFont& qfont() const;
    Ref<Font> fontWithSize(CGFloat size) const;

    bool isEqual(const Object* other) const override;
    size_t hash() const override;
    ObjectRef copy() const override;
    QString description() const override; // "\"Name 13.00 pt. P [] (0x...) fobj=..., spc=...\"" shortened

private:
    QString m_name;
    QString m_display;
    CGFloat m_size;
    std::unique_ptr<QFont> m_font;
};

} // namespace NS
