#include "QVRolloverTextStorage.h"

#include "QVExtendedLayoutManager.h"

using NS::Range;

const QString QVRolloverTokenAttributeName = QStringLiteral("QVRolloverTokenAttributeName");

NS_DEFINE_CLASS(QVRolloverTextStorage, 0)

QVRolloverTextStorage::QVRolloverTextStorage()
    : m_tokenString(NS::make<NS::MutableAttributedString>()),
      m_tokenlessString(NS::make<NS::MutableAttributedString>())
{
    QVExtendedLayoutManager::install();
}

QString QVRolloverTextStorage::string() const { return m_tokenlessString->string(); }

QVariantMap QVRolloverTextStorage::attributesAtIndex(quint64 index, Range* effectiveRange) const
{
    return m_tokenlessString->attributesAtIndex(index, effectiveRange);
}

QVariantMap QVRolloverTextStorage::attributesAtIndex(quint64 index, Range* longestEffectiveRange, Range rangeLimit) const
{
    return m_tokenlessString->attributesAtIndex(index, longestEffectiveRange, rangeLimit);
}

NS::Ref<NS::AttributedString> QVRolloverTextStorage::attributedSubstringFromRange(Range range) const
{
    return m_tokenlessString->attributedSubstringFromRange(range);
}

QVariant QVRolloverTextStorage::attributeWithTokens(const QString& name, quint64 index, Range* longestEffectiveRange,
                                                    Range rangeLimit) const
{
    return m_tokenString->attributeAtIndex(name, index, longestEffectiveRange, rangeLimit);
}

const QVariantMap& QVRolloverTextStorage::withoutToken(const QVariantMap& attributes)
{
    m_tmpDictionary.clear();
    m_tmpDictionary.insert(attributes);
    m_tmpDictionary.remove(QVRolloverTokenAttributeName);
    return m_tmpDictionary;
}

void QVRolloverTextStorage::replaceCharactersInRange(Range range, const QString& string)
{
    checkRange(range, "replaceCharactersInRange:withString:");
    m_tokenString->replaceCharactersInRange(range, string);
    m_tokenlessString->replaceCharactersInRange(range, string);
    edited(NS::TextStorageEditedCharacters, Range{range.location, quint64(string.size())},
           long(string.size()) - long(range.length));
}

void QVRolloverTextStorage::replaceCharactersInRange(Range range, const NS::AttributedString& string)
{
    checkRange(range, "replaceCharactersInRange:withAttributedString:");
    m_tokenString->replaceCharactersInRange(range, string);
    m_tokenlessString->replaceCharactersInRange(range, string);
    m_tokenlessString->removeAttribute(QVRolloverTokenAttributeName, Range{range.location, string.length()});
    edited(NS::TextStorageEditedAttributes | NS::TextStorageEditedCharacters, Range{range.location, string.length()},
           long(string.length()) - long(range.length));
}

void QVRolloverTextStorage::setAttributes(const QVariantMap& attributes, Range range)
{
    checkRange(range, "setAttributes:range:");
    m_tokenString->setAttributes(attributes, range);
    m_tokenlessString->setAttributes(withoutToken(attributes), range);
    edited(NS::TextStorageEditedAttributes, range, 0);
}

void QVRolloverTextStorage::setAttributedString(const NS::AttributedString& string)
{
    replaceCharactersInRange(Range{0, length()}, string);
}

void QVRolloverTextStorage::appendAttributedString(const NS::AttributedString& string)
{
    const quint64 previous = m_tokenString->length();
    m_tokenString->appendAttributedString(string);
    m_tokenlessString->appendAttributedString(string);
    m_tokenlessString->removeAttribute(QVRolloverTokenAttributeName, Range{previous, string.length()});
    edited(NS::TextStorageEditedAttributes | NS::TextStorageEditedCharacters, Range{previous, string.length()},
           long(string.length()));
}

void QVRolloverTextStorage::insertAttributedString(const NS::AttributedString& string, quint64 index)
{
    checkRange(Range{index, 0}, "insertAttributedString:atIndex:");
    m_tokenString->insertAttributedString(string, index);
    m_tokenlessString->insertAttributedString(string, index);
    m_tokenlessString->removeAttribute(QVRolloverTokenAttributeName, Range{index, string.length()});
    edited(NS::TextStorageEditedAttributes | NS::TextStorageEditedCharacters, Range{index, string.length()},
           long(string.length()));
}

void QVRolloverTextStorage::deleteCharactersInRange(Range range)
{
    checkRange(range, "deleteCharactersInRange:");
    m_tokenString->deleteCharactersInRange(range);
    m_tokenlessString->deleteCharactersInRange(range);
    edited(NS::TextStorageEditedAttributes | NS::TextStorageEditedCharacters, Range{range.location, 0},
           -long(range.length));
}

void QVRolloverTextStorage::addAttribute(const QString& name, const QVariant& value, Range range)
{
    checkRange(range, "addAttribute:value:range:");
    m_tokenString->addAttribute(name, value, range);
    if (name != QVRolloverTokenAttributeName)
        m_tokenlessString->addAttribute(name, value, range);
    edited(NS::TextStorageEditedAttributes, range, 0);
}

void QVRolloverTextStorage::addAttributes(const QVariantMap& attributes, Range range)
{
    checkRange(range, "addAttributes:range:");
    m_tokenString->addAttributes(attributes, range);
    m_tokenlessString->addAttributes(withoutToken(attributes), range);
    edited(NS::TextStorageEditedAttributes, range, 0);
}

void QVRolloverTextStorage::removeAttribute(const QString& name, Range range)
{
    checkRange(range, "removeAttribute:range:");
    m_tokenString->removeAttribute(name, range);
    m_tokenlessString->removeAttribute(name, range);
    edited(NS::TextStorageEditedAttributes, range, 0);
}

NS::Ref<NS::AttributedString> QVRolloverTextStorage::tokenString() const
{
    return NS::make<NS::AttributedString>(*m_tokenString);
}

NS::Ref<NS::AttributedString> QVRolloverTextStorage::tokenlessString() const
{
    return NS::make<NS::AttributedString>(*m_tokenlessString);
}
