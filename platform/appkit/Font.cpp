#include "appkit/Font.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QMutex>
#include <cmath>

namespace NS {

NS_DEFINE_CLASS_NAMED(Font, "NSFont", 0)

namespace {
// The sans family used for the system font: a family present on every installation we set up, so that
// layouts and tests do not depend on the desktop's font settings.
QString systemFamily()
{
    static const QString family = [] {
        const QStringList preferred{QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                                    QStringLiteral("Noto Sans")};
        const QStringList families = QFontDatabase::families();
        for (const auto& f : preferred)
            if (families.contains(f))
                return f;
        return QStringLiteral("Sans Serif");
    }();
    return family;
}

QFont::Weight qtWeight(double w)
{
    if (w <= -0.7) return QFont::ExtraLight;
    if (w <= -0.5) return QFont::Thin;
    if (w <= -0.2) return QFont::Light;
    if (w < 0.2) return QFont::Normal;
    if (w < 0.27) return QFont::Medium;
    if (w < 0.35) return QFont::DemiBold;
    if (w < 0.5) return QFont::Bold;
    if (w < 0.6) return QFont::ExtraBold;
    return QFont::Black;
}

QFont makeQFont(const QString& family, CGFloat size, QFont::Weight weight, bool italic = false)
{
    QFont f(family);
    f.setPixelSize(std::max(1, int(std::lround(size))));
    f.setWeight(weight);
    f.setItalic(italic);
    f.setStyleHint(QFont::SansSerif);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

bool validSize(CGFloat size) { return std::isfinite(size) && size >= 0 && size < 10000; }
} // namespace

Font::Font(QString fontName, CGFloat pointSize, const QFont& font, QString displayName)
    : m_name(std::move(fontName)), m_display(std::move(displayName)), m_size(pointSize), m_font(std::make_unique<QFont>(font))
{
}

Font::~Font() = default;

Ref<Font> Font::systemFontOfSize(CGFloat size) { return systemFontOfSize(size, FontWeight::Regular); }
Ref<Font> Font::boldSystemFontOfSize(CGFloat size) { return systemFontOfSize(size, FontWeight::Bold); }

Ref<Font> Font::systemFontOfSize(CGFloat size, double weight)
{
    if (!validSize(size) || size == 0)
        size = systemFontSize();
    const QFont::Weight w = qtWeight(weight);
    const QString name = w >= QFont::Bold ? QStringLiteral(".SystemFont-Bold") : QStringLiteral(".SystemFont");
    return make<Font>(name, size, makeQFont(systemFamily(), size, w), QStringLiteral("System Font"));
}

Ref<Font> Font::monospacedDigitSystemFontOfSize(CGFloat size, double weight)
{
    // The sans family has tabular digits already.
    return systemFontOfSize(size, weight);
}

Ref<Font> Font::labelFontOfSize(CGFloat size) { return systemFontOfSize(size > 0 ? size : labelFontSize()); }
Ref<Font> Font::titleBarFontOfSize(CGFloat size) { return systemFontOfSize(size > 0 ? size : systemFontSize()); }
Ref<Font> Font::menuFontOfSize(CGFloat size) { return systemFontOfSize(size > 0 ? size : systemFontSize()); }

Ref<Font> Font::userFixedPitchFontOfSize(CGFloat size)
{
    if (!validSize(size) || size == 0)
        size = 10;
    QFont f = makeQFont(QStringLiteral("DejaVu Sans Mono"), size, QFont::Normal);
    f.setStyleHint(QFont::Monospace);
    return make<Font>(QStringLiteral("Menlo-Regular"), size, f);
}

CGFloat Font::systemFontSizeForControlSize(ControlSize size)
{
    switch (size) {
    case ControlSize::Small: return 11;
    case ControlSize::Mini: return 9;
    case ControlSize::Regular: break;
    }
    return 13;
}

Ref<Font> Font::fontWithName(const QString& name, CGFloat size)
{
    if (name.trimmed().isEmpty() || !validSize(size))
        return nullptr;
    if (size == 0)
        size = systemFontSize();
    // "Family-Style" and "Family Style" names: the style decides weight and slant.
    QString family = name;
    QString style;
    const int dash = name.lastIndexOf(u'-');
    if (dash > 0) {
        family = name.left(dash);
        style = name.mid(dash + 1);
    } else {
        for (const char* s : {" Bold", " Italic", " Light", " Medium", " Regular"}) {
            const QString suffix = QString::fromLatin1(s);
            if (name.endsWith(suffix)) {
                family = name.left(name.size() - suffix.size());
                style = suffix.trimmed();
                break;
            }
        }
    }
    const QString lower = style.toLower();
    QFont::Weight weight = QFont::Normal;
    if (lower.contains(u"bold") || lower.contains(u"heavy") || lower.contains(u"black"))
        weight = QFont::Bold;
    else if (lower.contains(u"medium"))
        weight = QFont::Medium;
    else if (lower.contains(u"light") || lower.contains(u"thin"))
        weight = QFont::Light;
    const bool italic = lower.contains(u"italic") || lower.contains(u"oblique");
    // Families of the other platform map to their nearest installed match; the rest fall back to sans.
    static const QHash<QString, QString> mapped{
        {QStringLiteral("Helvetica"), QStringLiteral("Liberation Sans")},
        {QStringLiteral("Helvetica Neue"), QStringLiteral("Liberation Sans")},
        {QStringLiteral("HelveticaNeue"), QStringLiteral("Liberation Sans")},
        {QStringLiteral("Arial"), QStringLiteral("Liberation Sans")},
        {QStringLiteral("Lucida Grande"), systemFamily()},
        {QStringLiteral("LucidaGrande"), systemFamily()},
        {QStringLiteral("Menlo"), QStringLiteral("DejaVu Sans Mono")},
        {QStringLiteral("Monaco"), QStringLiteral("DejaVu Sans Mono")},
        {QStringLiteral("Courier"), QStringLiteral("Liberation Mono")},
        {QStringLiteral("Times"), QStringLiteral("Liberation Serif")},
    };
    static const QStringList installed = QFontDatabase::families(); // asked once: the list is slow to build
    QString qtFamily = mapped.value(family, family);
    if (!installed.contains(qtFamily))
        qtFamily = systemFamily();
    return make<Font>(name, size, makeQFont(qtFamily, size, weight, italic));
}

QString Font::familyName() const { return m_font->family(); }
bool Font::isBold() const { return m_font->weight() >= QFont::DemiBold; }
CGFloat Font::ascender() const { return QFontMetricsF(*m_font).ascent(); }
CGFloat Font::descender() const { return -QFontMetricsF(*m_font).descent(); }
CGFloat Font::leading() const { return std::max(0.0, QFontMetricsF(*m_font).leading()); }
CGFloat Font::capHeight() const { return QFontMetricsF(*m_font).capHeight(); }
CGFloat Font::xHeight() const { return QFontMetricsF(*m_font).xHeight(); }
CGFloat Font::defaultLineHeight() const { return ascender() - descender() + leading(); }
Rect Font::boundingRectForFont() const
{
    QFontMetricsF fm(*m_font);
    return makeRect(0, -fm.descent(), fm.maxWidth(), fm.ascent() + fm.descent());
}
CGFloat Font::widthOfString(const QString& text) const { return QFontMetricsF(*m_font).horizontalAdvance(text); }
const QFont& Font::qfont() const { return *m_font; }

Ref<Font> Font::fontWithSize(CGFloat size) const
{
    if (!validSize(size) || size == 0)
        size = m_size;
    QFont f = *m_font;
    f.setPixelSize(std::max(1, int(std::lround(size))));
    return make<Font>(m_name, size, f, m_display);
}

bool Font::isEqual(const Object* other) const
{
    auto* o = dynamic_cast<const Font*>(other);
    return o && o->m_name == m_name && o->m_size == m_size && *o->m_font == *m_font;
}
size_t Font::hash() const { return qHash(m_name) ^ qHash(m_size); }
ObjectRef Font::copy() const { return std::const_pointer_cast<Object>(self()); }
QString Font::description() const
{
    return QStringLiteral("\"%1 %2 pt.\"").arg(m_name).arg(m_size, 0, 'f', 2);
}

} // namespace NS
