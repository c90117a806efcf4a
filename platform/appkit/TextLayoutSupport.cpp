#include "appkit/TextLayoutSupport.h"

#include "appkit/Font.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/StringDrawing.h"

namespace NS::detail {

Ref<Font> defaultFont()
{
    static const Ref<Font> font = Font::fontWithName(QStringLiteral("Helvetica"), 12);
    return font;
}

Ref<Font> fontOf(const QVariantMap& attrs)
{
    auto f = unwrap<Font>(attrs.value(FontAttributeName));
    return f ? f : defaultFont();
}

Ref<ParagraphStyle> styleOf(const QVariantMap& attrs)
{
    auto s = unwrap<ParagraphStyle>(attrs.value(ParagraphStyleAttributeName));
    return s ? s : ParagraphStyle::defaultParagraphStyle();
}

QTextOption textOptionFor(const ParagraphStyle& style, bool wrap, double fallbackTabInterval)
{
    QTextOption o;
    switch (style.alignment()) {
    case TextAlignment::Right: o.setAlignment(Qt::AlignRight | Qt::AlignAbsolute); break;
    case TextAlignment::Center: o.setAlignment(Qt::AlignHCenter); break;
    case TextAlignment::Justified: o.setAlignment(Qt::AlignJustify); break;
    case TextAlignment::Left:
    case TextAlignment::Natural: o.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute); break;
    }
    const LineBreakMode mode = style.lineBreakMode();
    if (!wrap || (mode != LineBreakMode::ByWordWrapping && mode != LineBreakMode::ByCharWrapping))
        o.setWrapMode(QTextOption::NoWrap);
    else
        o.setWrapMode(mode == LineBreakMode::ByCharWrapping ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
    QList<QTextOption::Tab> tabs;
    for (const TextTab& t : style.tabStops()) {
        QTextOption::TabType type = QTextOption::LeftTab;
        if (t.alignment == TextAlignment::Right)
            type = QTextOption::RightTab;
        else if (t.alignment == TextAlignment::Center)
            type = QTextOption::CenterTab;
        tabs.append(QTextOption::Tab(t.location, type));
    }
    o.setTabs(tabs);
    if (style.defaultTabInterval() > 0)
        o.setTabStopDistance(style.defaultTabInterval());
    else if (fallbackTabInterval > 0)
        o.setTabStopDistance(fallbackTabInterval);
    return o;
}

} // namespace NS::detail
