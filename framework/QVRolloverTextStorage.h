#pragma once
// A text storage that carries rollover tokens. A run of characters stands for a token when it carries the
// attribute QVRolloverTokenAttributeName, whose value is the QVRolloverToken itself (NS::wrap). The storage
// keeps two copies of its text: one with every attribute (read with attributeWithTokens) and one without the
// token attribute, which is all the text system ever reads. So token objects never split attribute runs,
// never force glyph regeneration and are never drawn; only the layout manager's token pass looks them up.
//
// Every edit goes to both copies and is reported once with edited(); the storage does not group edits itself
// (callers use beginEditing/endEditing).

#include "appkit/TextStorage.h"
#include "foundation/AttributedString.h"

#include <QString>
#include <QVariantMap>

extern const QString QVRolloverTokenAttributeName;

class QVRolloverTextStorage : public NS::TextStorage {
    NS_OBJECT(QVRolloverTextStorage, NS::TextStorage)
public:
    QVRolloverTextStorage();

    // --- reads: the text without the token attribute ---
    QString string() const override;
    QVariantMap attributesAtIndex(quint64 index, NS::Range* effectiveRange = nullptr) const override;
    QVariantMap attributesAtIndex(quint64 index, NS::Range* longestEffectiveRange, NS::Range rangeLimit) const;
    NS::Ref<NS::AttributedString> attributedSubstringFromRange(NS::Range range) const override;
    // The named attribute of the full text (token attribute included), with its longest effective range
    // inside `rangeLimit`.
    QVariant attributeWithTokens(const QString& name, quint64 index, NS::Range* longestEffectiveRange,
                                 NS::Range rangeLimit) const;

    // --- writes: both copies ---
    void replaceCharactersInRange(NS::Range range, const QString& string) override;
    void replaceCharactersInRange(NS::Range range, const NS::AttributedString& string) override;
    void setAttributes(const QVariantMap& attributes, NS::Range range) override;
    void setAttributedString(const NS::AttributedString& string) override;
    void appendAttributedString(const NS::AttributedString& string) override;
    void insertAttributedString(const NS::AttributedString& string, quint64 index) override;
    void deleteCharactersInRange(NS::Range range) override;
    void addAttribute(const QString& name, const QVariant& value, NS::Range range) override;
    void addAttributes(const QVariantMap& attributes, NS::Range range) override;
    void removeAttribute(const QString& name, NS::Range range) override;

    // Copies of the two texts (for inspection).
    NS::Ref<NS::AttributedString> tokenString() const;
    NS::Ref<NS::AttributedString> tokenlessString() const;

private:
    // The given attributes without the token entry (built in the scratch dictionary).
    const QVariantMap& withoutToken(const QVariantMap& attributes);

    NS::Ref<NS::MutableAttributedString> m_tokenString;
    NS::Ref<NS::MutableAttributedString> m_tokenlessString;
    QVariantMap m_tmpDictionary;
};
