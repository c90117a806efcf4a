#include "appkit/ParagraphStyle.h"

#include <algorithm>

namespace NS {

NS_DEFINE_CLASS_NAMED(ParagraphStyle, "NSParagraphStyle", 0)
NS_DEFINE_CLASS_NAMED(MutableParagraphStyle, "NSMutableParagraphStyle", 0)

ParagraphStyle::ParagraphStyle()
{
    for (int i = 1; i <= 12; ++i)
        m_tabStops.push_back({TextAlignment::Left, 28.0 * i});
}

Ref<ParagraphStyle> ParagraphStyle::defaultParagraphStyle()
{
    static const Ref<ParagraphStyle> style = make<ParagraphStyle>();
    return style;
}

bool ParagraphStyle::isEqual(const Object* other) const
{
    auto* o = dynamic_cast<const ParagraphStyle*>(other);
    return o && o->m_alignment == m_alignment && o->m_lineBreakMode == m_lineBreakMode && o->m_tabStops == m_tabStops &&
           o->m_defaultTabInterval == m_defaultTabInterval && o->m_headIndent == m_headIndent &&
           o->m_firstLineHeadIndent == m_firstLineHeadIndent && o->m_tailIndent == m_tailIndent &&
           o->m_lineSpacing == m_lineSpacing && o->m_paragraphSpacing == m_paragraphSpacing &&
           o->m_paragraphSpacingBefore == m_paragraphSpacingBefore && o->m_minimumLineHeight == m_minimumLineHeight &&
           o->m_maximumLineHeight == m_maximumLineHeight && o->m_lineHeightMultiple == m_lineHeightMultiple && o->m_tighteningFactor == m_tighteningFactor;
}

size_t ParagraphStyle::hash() const { return size_t(m_alignment) * 31 + size_t(m_lineBreakMode); }

ObjectRef ParagraphStyle::copy() const
{
    if (isMemberOfClass(ParagraphStyle::classInfo()) && !weak_from_this().expired())
        return std::const_pointer_cast<Object>(self());
    auto out = make<ParagraphStyle>();
    *static_cast<ParagraphStyle*>(out.get()) = *this;
    return out;
}

ObjectRef ParagraphStyle::mutableCopy() const { return mutableParagraphStyle(); }

Ref<MutableParagraphStyle> ParagraphStyle::mutableParagraphStyle() const
{
    auto out = make<MutableParagraphStyle>();
    out->setParagraphStyle(*this);
    return out;
}

void MutableParagraphStyle::setTabStops(std::vector<TextTab> tabs)
{
    std::stable_sort(tabs.begin(), tabs.end(), [](const TextTab& a, const TextTab& b) { return a.location < b.location; });
    m_tabStops = std::move(tabs);
}

void MutableParagraphStyle::addTabStop(const TextTab& tab)
{
    auto tabs = m_tabStops;
    tabs.push_back(tab);
    setTabStops(std::move(tabs));
}

void MutableParagraphStyle::removeTabStop(const TextTab& tab) { std::erase(m_tabStops, tab); }

void MutableParagraphStyle::setParagraphStyle(const ParagraphStyle& o)
{
    m_alignment = o.alignment();
    m_lineBreakMode = o.lineBreakMode();
    m_tabStops = o.tabStops();
    m_defaultTabInterval = o.defaultTabInterval();
    m_headIndent = o.headIndent();
    m_firstLineHeadIndent = o.firstLineHeadIndent();
    m_tailIndent = o.tailIndent();
    m_lineSpacing = o.lineSpacing();
    m_paragraphSpacing = o.paragraphSpacing();
    m_paragraphSpacingBefore = o.paragraphSpacingBefore();
    m_minimumLineHeight = o.minimumLineHeight();
    m_maximumLineHeight = o.maximumLineHeight();
    m_lineHeightMultiple = o.lineHeightMultiple();
    m_tighteningFactor = o.tighteningFactorForTruncation();
}

ObjectRef MutableParagraphStyle::copy() const
{
    auto out = make<ParagraphStyle>();
    static_cast<ParagraphStyle&>(*out) = static_cast<const ParagraphStyle&>(*this);
    return out;
}

} // namespace NS
