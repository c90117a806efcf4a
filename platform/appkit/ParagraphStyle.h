#pragma once
// Paragraph styles: alignment, line-break mode (wrapping, clipping, truncation at the head, middle or
// tail), tab stops, indents and spacing, and the tightening factor for truncation (how far text may be
// tightened before it counts as truncated; 0 by default). ParagraphStyle is immutable; MutableParagraphStyle
// has setters.

#include "appkit/Geometry.h"
#include "foundation/Object.h"

#include <vector>

#include "appkit/TextAlignment.h"

namespace NS {


struct TextTab {
    TextAlignment alignment = TextAlignment::Left;
    CGFloat location = 0;
    friend bool operator==(const TextTab&, const TextTab&) = default;
};

class MutableParagraphStyle;

class ParagraphStyle : public Object {
    NS_OBJECT(ParagraphStyle, Object)
public:
    ParagraphStyle();
    static Ref<ParagraphStyle> defaultParagraphStyle(); // natural alignment, word wrap, 12 left tabs every 28 pt

    TextAlignment alignment() const { return m_alignment; }
    LineBreakMode lineBreakMode() const { return m_lineBreakMode; }
    const std::vector<TextTab>& tabStops() const { return m_tabStops; }
    CGFloat defaultTabInterval() const { return m_defaultTabInterval; }
    CGFloat headIndent() const { return m_headIndent; }
    CGFloat firstLineHeadIndent() const { return m_firstLineHeadIndent; }
    CGFloat tailIndent() const { return m_tailIndent; }
    CGFloat lineSpacing() const { return m_lineSpacing; }
    CGFloat paragraphSpacing() const { return m_paragraphSpacing; }
    CGFloat paragraphSpacingBefore() const { return m_paragraphSpacingBefore; }
    CGFloat minimumLineHeight() const { return m_minimumLineHeight; }
    CGFloat maximumLineHeight() const { return m_maximumLineHeight; }
    CGFloat lineHeightMultiple() const { return m_lineHeightMultiple; }
    float tighteningFactorForTruncation() const { return m_tighteningFactor; }

    bool isEqual(const Object* other) const override;
    size_t hash() const override;
    ObjectRef copy() const override;
    ObjectRef mutableCopy() const override;
    Ref<MutableParagraphStyle> mutableParagraphStyle() const;

protected:
    TextAlignment m_alignment = TextAlignment::Natural;
    LineBreakMode m_lineBreakMode = LineBreakMode::ByWordWrapping;
    std::vector<TextTab> m_tabStops;
    CGFloat m_defaultTabInterval = 0;
    CGFloat m_headIndent = 0, m_firstLineHeadIndent = 0, m_tailIndent = 0;
    CGFloat m_lineSpacing = 0, m_paragraphSpacing = 0, m_paragraphSpacingBefore = 0;
    CGFloat m_minimumLineHeight = 0, m_maximumLineHeight = 0, m_lineHeightMultiple = 0;
    float m_tighteningFactor = 0;
};

class MutableParagraphStyle final : public ParagraphStyle {
    NS_OBJECT(MutableParagraphStyle, ParagraphStyle)
public:
    MutableParagraphStyle() = default;
    void setAlignment(TextAlignment a) { m_alignment = a; }
    void setLineBreakMode(LineBreakMode m) { m_lineBreakMode = m; }
    void setTabStops(std::vector<TextTab> tabs);
    void addTabStop(const TextTab& tab);
    void removeTabStop(const TextTab& tab);
    void setDefaultTabInterval(CGFloat v) { m_defaultTabInterval = v; }
    void setHeadIndent(CGFloat v) { m_headIndent = v; }
    void setFirstLineHeadIndent(CGFloat v) { m_firstLineHeadIndent = v; }
    void setTailIndent(CGFloat v) { m_tailIndent = v; }
    void setLineSpacing(CGFloat v) { m_lineSpacing = v; }
    void setParagraphSpacing(CGFloat v) { m_paragraphSpacing = v; }
    void setParagraphSpacingBefore(CGFloat v) { m_paragraphSpacingBefore = v; }
    void setMinimumLineHeight(CGFloat v) { m_minimumLineHeight = v; }
    void setMaximumLineHeight(CGFloat v) { m_maximumLineHeight = v; }
    void setLineHeightMultiple(CGFloat v) { m_lineHeightMultiple = v; }
    void setTighteningFactorForTruncation(float v) { m_tighteningFactor = v; }
    void setParagraphStyle(const ParagraphStyle& other);
    ObjectRef copy() const override;
};

} // namespace NS
