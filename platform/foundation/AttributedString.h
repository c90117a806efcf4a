#pragma once
// Attributed strings: a UTF-16 string (QString, so indexes and ranges count UTF-16 units) with attribute
// dictionaries over runs of it. Attribute values are QVariants (objects wrapped with NS::wrap); two runs
// with equal attributes (objects compared with isEqual) are one run.
//
// Indexes and ranges out of bounds raise NSRangeException, as the platform does.

#include "foundation/Object.h"
#include "foundation/Range.h"

#include <QString>
#include <QVariantMap>
#include <functional>
#include <vector>

namespace NS {

enum AttributedStringEnumerationOptions : unsigned {
    AttributedStringEnumerationReverse = 1u << 1,
    AttributedStringEnumerationLongestEffectiveRangeNotRequired = 1u << 20,
};

// Equality of attribute dictionaries as runs use it (objects by isEqual).
bool attributesEqual(const QVariantMap& a, const QVariantMap& b);

class MutableAttributedString;

class AttributedString : public Object {
    NS_OBJECT(AttributedString, Object)
public:
    AttributedString() = default;
    explicit AttributedString(const QString& string, const QVariantMap& attributes = {});

    QString string() const { return m_string; }
    quint64 length() const { return quint64(m_string.size()); }

    // The attributes at `index`, and the range of the run holding it (not necessarily the longest).
    QVariantMap attributesAtIndex(quint64 index, Range* effectiveRange = nullptr) const;
    // The same with the longest range of equal attributes inside `rangeLimit`.
    QVariantMap attributesAtIndex(quint64 index, Range* longestEffectiveRange, Range rangeLimit) const;
    QVariant attributeAtIndex(const QString& name, quint64 index, Range* effectiveRange = nullptr) const;
    QVariant attributeAtIndex(const QString& name, quint64 index, Range* longestEffectiveRange, Range rangeLimit) const;

    Ref<AttributedString> attributedSubstringFromRange(Range range) const;
    bool isEqualToAttributedString(const AttributedString& other) const;

    // Calls `block` per run of equal attributes (or of one attribute's value) inside `range`.
    void enumerateAttributesInRange(Range range, unsigned options,
                                    const std::function<void(const QVariantMap&, Range, bool* stop)>& block) const;
    void enumerateAttribute(const QString& name, Range range, unsigned options,
                            const std::function<void(const QVariant&, Range, bool* stop)>& block) const;

    bool isEqual(const Object* other) const override;
    size_t hash() const override;
    ObjectRef copy() const override;
    ObjectRef mutableCopy() const override;
    QString description() const override;

    // The runs (length and attributes), for drawing code that walks them.
    struct Run {
        quint64 length;
        QVariantMap attributes;
    };
    const std::vector<Run>& runs() const { return m_runs; }

protected:
    void checkIndex(quint64 index, const char* method) const;
    void checkRange(Range range, const char* method) const;
    size_t runIndexAt(quint64 index, quint64* runStart) const;

    QString m_string;
    std::vector<Run> m_runs; // cover the string exactly; no empty runs; neighbours differ
};

class MutableAttributedString : public AttributedString {
    NS_OBJECT(MutableAttributedString, AttributedString)
public:
    MutableAttributedString() = default;
    explicit MutableAttributedString(const QString& string, const QVariantMap& attributes = {})
        : AttributedString(string, attributes)
    {
    }
    explicit MutableAttributedString(const AttributedString& other);

    // New characters take the attributes of the first replaced character, or for an insertion those of the
    // character before it (the first character's at index 0; none in an empty string).
    void replaceCharactersInRange(Range range, const QString& string);
    void replaceCharactersInRange(Range range, const AttributedString& string);
    void insertAttributedString(const AttributedString& string, quint64 index);
    void appendAttributedString(const AttributedString& string);
    void deleteCharactersInRange(Range range);
    void setAttributedString(const AttributedString& string);
    void setAttributes(const QVariantMap& attributes, Range range);
    void addAttribute(const QString& name, const QVariant& value, Range range);
    void addAttributes(const QVariantMap& attributes, Range range);
    void removeAttribute(const QString& name, Range range);
    void beginEditing() { ++m_editing; }
    void endEditing() { if (m_editing) --m_editing; }

    ObjectRef copy() const override;

private:
    size_t splitAt(quint64 index); // makes a run start at `index`; answers its run index
    void mergeRuns();
    template <class F> void mutateRuns(Range range, F&& f);
    int m_editing = 0;
};

} // namespace NS
