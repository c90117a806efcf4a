#pragma once
// A mutable attributed string divided into named blocks that lie one after another in a fixed order, so
// that one part of a text (one line of an inspector section) can be replaced without rebuilding the rest.
// The blocks always tile the string from index 0 in the order given at creation. Replacing a block with
// the characters it already holds changes nothing (attributes are not compared). The first effective
// replacement opens an edit batch on the string; modified() closes it and answers whether there was one.

#include "foundation/AttributedString.h"

#include <QHash>
#include <QStringList>
#include <QVariantMap>

class FWMKeyedAttributedString : public NS::Object {
    NS_OBJECT(FWMKeyedAttributedString, NS::Object)
public:
    // Keeps `string` (a new one when nil) and empties it; every block starts as the empty range at 0.
    FWMKeyedAttributedString(const NS::Ref<NS::MutableAttributedString>& string, const QStringList& blocks,
                             const QVariantMap& globalAttributes);
    FWMKeyedAttributedString(const QStringList& blocks, const QVariantMap& globalAttributes);

    const NS::Ref<NS::MutableAttributedString>& attributedString() const { return m_attributedString; }
    const QStringList& blocksOrdering() const { return m_blocksOrdering; }
    const QVariantMap& globalAttributes() const { return m_globalAttributes; }
    // The block's range now (the empty range at 0 for a name that is no block).
    NS::Range rangeOfBlock(const QString& name) const { return m_subStringRanges.value(name, NS::Range{0, 0}); }
    QString stringOfBlock(const QString& name) const;

    // A null string or an unknown name does nothing. The plain form adds `attributes` (not the global ones).
    void replaceBlock(const QString& name, const QString& string, const QVariantMap& attributes);
    // Unless `ignoreGlobalAttributes`, the global attributes are added over the new text.
    void replaceBlock(const QString& name, const NS::AttributedString* string, bool ignoreGlobalAttributes = true);

    bool modified();

private:
    bool prepareReplacement(const QString& name, const QString& characters, NS::Range* range);
    void finishReplacement(const QString& name, NS::Range oldRange, quint64 newLength);

    NS::Ref<NS::MutableAttributedString> m_attributedString;
    QHash<QString, NS::Range> m_subStringRanges;
    QStringList m_blocksOrdering;
    QVariantMap m_globalAttributes;
    bool m_modified = false;
};

// Mutable attributed string helpers.
void FWMClearStringAndAttributes(NS::MutableAttributedString& string);
// A null string does nothing; given attributes replace those of the appended range, otherwise the appended
// text takes the attributes the string gives to inserted text.
void FWMAppendString(NS::MutableAttributedString& string, const QString& text, const QVariantMap& attributes = {});
