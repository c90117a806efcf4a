#include "FWMKeyedAttributedString.h"

NS_DEFINE_CLASS(FWMKeyedAttributedString, 0)

FWMKeyedAttributedString::FWMKeyedAttributedString(const NS::Ref<NS::MutableAttributedString>& string,
                                                   const QStringList& blocks, const QVariantMap& globalAttributes)
    : m_attributedString(string ? string : NS::make<NS::MutableAttributedString>())
    , m_blocksOrdering(blocks)
    , m_globalAttributes(globalAttributes)
{
    FWMClearStringAndAttributes(*m_attributedString);
    m_attributedString->setAttributes(m_globalAttributes, NS::Range{0, 0});
    for (const QString& name : m_blocksOrdering)
        m_subStringRanges.insert(name, NS::Range{0, 0});
}

FWMKeyedAttributedString::FWMKeyedAttributedString(const QStringList& blocks, const QVariantMap& globalAttributes)
    : FWMKeyedAttributedString(nullptr, blocks, globalAttributes)
{
}

QString FWMKeyedAttributedString::stringOfBlock(const QString& name) const
{
    const NS::Range range = rangeOfBlock(name);
    return m_attributedString->string().mid(qsizetype(range.location), qsizetype(range.length));
}

bool FWMKeyedAttributedString::prepareReplacement(const QString& name, const QString& characters, NS::Range* range)
{
    if (characters.isNull() || !m_subStringRanges.contains(name))
        return false;
    *range = m_subStringRanges.value(name);
    if (stringOfBlock(name) == characters)
        return false;
    if (!m_modified) {
        m_attributedString->beginEditing();
        m_modified = true;
    }
    return true;
}

void FWMKeyedAttributedString::finishReplacement(const QString& name, NS::Range oldRange, quint64 newLength)
{
    m_subStringRanges.insert(name, NS::Range{oldRange.location, newLength});
    // Every later block keeps its length and moves to where its predecessor now ends.
    quint64 next = oldRange.location + newLength;
    for (qsizetype i = m_blocksOrdering.indexOf(name) + 1; i < m_blocksOrdering.size(); ++i) {
        const QString& later = m_blocksOrdering.at(i);
        NS::Range r = m_subStringRanges.value(later);
        r.location = next;
        m_subStringRanges.insert(later, r);
        next += r.length;
    }
}

void FWMKeyedAttributedString::replaceBlock(const QString& name, const QString& string, const QVariantMap& attributes)
{
    NS::Range range;
    if (!prepareReplacement(name, string, &range))
        return;
    m_attributedString->replaceCharactersInRange(range, string);
    const NS::Range newRange{range.location, quint64(string.size())};
    if (!attributes.isEmpty() && newRange.length)
        m_attributedString->addAttributes(attributes, newRange);
    finishReplacement(name, range, newRange.length);
}

void FWMKeyedAttributedString::replaceBlock(const QString& name, const NS::AttributedString* string,
                                            bool ignoreGlobalAttributes)
{
    NS::Range range;
    // An empty attributed string is a text (it empties the block), unlike a null plain string.
    if (!string || !prepareReplacement(name, string->length() ? string->string() : QStringLiteral(""), &range))
        return;
    m_attributedString->replaceCharactersInRange(range, *string);
    const NS::Range newRange{range.location, string->length()};
    if (!ignoreGlobalAttributes && !m_globalAttributes.isEmpty() && newRange.length)
        m_attributedString->addAttributes(m_globalAttributes, newRange);
    finishReplacement(name, range, newRange.length);
}

bool FWMKeyedAttributedString::modified()
{
    if (!m_modified)
        return false;
    m_attributedString->endEditing();
    m_modified = false;
    return true;
}

void FWMClearStringAndAttributes(NS::MutableAttributedString& string)
{
    string.deleteCharactersInRange(NS::Range{0, string.length()});
}

void FWMAppendString(NS::MutableAttributedString& string, const QString& text, const QVariantMap& attributes)
{
    if (text.isNull())
        return;
    const quint64 start = string.length();
    string.replaceCharactersInRange(NS::Range{start, 0}, text);
    if (!attributes.isEmpty() && !text.isEmpty())
        string.setAttributes(attributes, NS::Range{start, quint64(text.size())});
}
