#pragma once
// The help text a rule shows, from the help text it stores. A stored text is made of sections: a line that
// begins with "#" opens one and lists its names (separated by commas, blanks or tabs); the lines up to the
// next such line are its text. Names are localizations ("en", "de") or "generated", which marks a record of
// the connection the rule was made from (FWCParseGeneratedHelpText); such a record is rendered into sentences
// of table "RuleHelp" in the user's language. The text shown is the one of the user's preferred
// localization among the names; lines before the first section are never shown.

#include "foundation/ValueTransformer.h"

#include <QVariantMap>

class FWCLocalizedHelpTextTransformer : public NS::ValueTransformer {
    NS_OBJECT(FWCLocalizedHelpTextTransformer, NS::ValueTransformer)
public:
    QString transformedValueClass() const override { return QStringLiteral("NSString"); }
    bool allowsReverseTransformation() const override { return false; }
    // The text for the user's languages; nil for a value that is no string and for a text without sections.
    QVariant transformedValue(const QVariant& value) const override;
    // The sentences of a generated record (as FWCParseGeneratedHelpText answers it), at the shared
    // preference RuleDetailLevel.
    static QString _generateLocalizedHelpTextWithDictionary(const QVariantMap& record);
};
