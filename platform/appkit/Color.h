#pragma once
// Colours: immutable objects holding RGBA or white components in a named colour space, and the system
// colours. Components are not clamped on creation beyond [0, 1] for alpha. Device and calibrated spaces are
// the same here (no colour management); the space name is kept for code that asks for it.

#include "foundation/Object.h"

#include <QColor>

namespace NS {

inline const QString CalibratedRGBColorSpace = QStringLiteral("NSCalibratedRGBColorSpace");
inline const QString DeviceRGBColorSpace = QStringLiteral("NSDeviceRGBColorSpace");
inline const QString CalibratedWhiteColorSpace = QStringLiteral("NSCalibratedWhiteColorSpace");
inline const QString DeviceWhiteColorSpace = QStringLiteral("NSDeviceWhiteColorSpace");
inline const QString SRGBColorSpace = QStringLiteral("sRGB");

class Color final : public Object {
    NS_OBJECT(Color, Object)
public:
    Color(QString colorSpace, double r, double g, double b, double a, bool isWhite, QString catalogName = {});

    static Ref<Color> colorWithCalibratedRed(double r, double g, double b, double a);
    static Ref<Color> colorWithDeviceRed(double r, double g, double b, double a);
    static Ref<Color> colorWithSRGBRed(double r, double g, double b, double a);
    static Ref<Color> colorWithRed(double r, double g, double b, double a) { return colorWithSRGBRed(r, g, b, a); }
    static Ref<Color> colorWithGenericRed(double r, double g, double b, double a) { return colorWithCalibratedRed(r, g, b, a); }
    static Ref<Color> colorWithCalibratedWhite(double white, double a);
    static Ref<Color> colorWithDeviceWhite(double white, double a);
    static Ref<Color> colorWithWhite(double white, double a) { return colorWithCalibratedWhite(white, a); }
    static Ref<Color> colorWithCalibratedHue(double h, double s, double b, double a);
    static Ref<Color> fromQt(const QColor& c);

    // Plain colours.
    static Ref<Color> blackColor();
    static Ref<Color> whiteColor();
    static Ref<Color> clearColor();
    static Ref<Color> grayColor();      // 0.5
    static Ref<Color> darkGrayColor();  // 1/3
    static Ref<Color> lightGrayColor(); // 2/3
    static Ref<Color> redColor();
    static Ref<Color> greenColor();
    static Ref<Color> blueColor();
    static Ref<Color> yellowColor();
    static Ref<Color> orangeColor();
    static Ref<Color> cyanColor();
    static Ref<Color> magentaColor();
    static Ref<Color> purpleColor();
    static Ref<Color> brownColor();
    // System colours (catalog "System"). Fixed light-appearance values.
    static Ref<Color> controlTextColor();
    static Ref<Color> disabledControlTextColor();
    static Ref<Color> textColor();
    static Ref<Color> textBackgroundColor();
    static Ref<Color> labelColor();
    static Ref<Color> secondaryLabelColor();
    static Ref<Color> tertiaryLabelColor();
    static Ref<Color> controlColor();
    static Ref<Color> controlBackgroundColor();
    static Ref<Color> controlHighlightColor();
    static Ref<Color> controlShadowColor();
    static Ref<Color> controlDarkShadowColor();
    static Ref<Color> selectedControlColor();
    static Ref<Color> selectedControlTextColor();
    static Ref<Color> secondarySelectedControlColor();
    static Ref<Color> alternateSelectedControlColor();
    static Ref<Color> alternateSelectedControlTextColor();
    static Ref<Color> selectedTextBackgroundColor();
    static Ref<Color> selectedTextColor();
    static Ref<Color> selectedMenuItemColor();
    static Ref<Color> selectedMenuItemTextColor();
    static Ref<Color> windowBackgroundColor();
    static Ref<Color> windowFrameColor();
    static Ref<Color> windowFrameTextColor();
    static Ref<Color> headerColor();
    static Ref<Color> headerTextColor();
    static Ref<Color> gridColor();
    static Ref<Color> keyboardFocusIndicatorColor();
    static Ref<Color> shadowColor();
    static Ref<Color> highlightColor();
    static Ref<Color> scrollBarColor();
    static Ref<Color> knobColor();
    static QList<Ref<Color>> controlAlternatingRowBackgroundColors();

    QString colorSpaceName() const { return m_space; }
    QString catalogNameComponent() const { return m_catalog; } // "System" for system colours, else empty
    double redComponent() const { return m_r; }
    double greenComponent() const { return m_g; }
    double blueComponent() const { return m_b; }
    double alphaComponent() const { return m_a; }
    // White: the component for white colours; for RGB colours the luminance (0.3 r + 0.59 g + 0.11 b), as a
    // conversion to a white space gives.
    double whiteComponent() const;
    double hueComponent() const;
    double saturationComponent() const;
    double brightnessComponent() const;
    bool isWhite() const { return m_isWhite; }

    // The same colour with another alpha / in another space (nil for an unknown space name).
    Ref<Color> colorWithAlphaComponent(double alpha) const;
    Ref<Color> colorUsingColorSpaceName(const QString& space) const;
    // (1 - fraction) * this + fraction * other, per component including alpha; nil when other is nil.
    Ref<Color> blendedColorWithFraction(double fraction, const Ref<Color>& other) const;
    Ref<Color> highlightWithLevel(double level) const; // blended toward white
    Ref<Color> shadowWithLevel(double level) const;    // blended toward black

    QColor toQt() const;

    // Make this the current fill and stroke colour (or one of them) of the current graphics context.
    void set() const;
    void setFill() const;
    void setStroke() const;

    bool isEqual(const Object* other) const override;
    size_t hash() const override;
    ObjectRef copy() const override;
    QString description() const override;

private:
    QString m_space;
    double m_r, m_g, m_b, m_a;
    bool m_isWhite;
    QString m_catalog;
};

} // namespace NS
