#pragma once
// A search field that understands field prefixes: the text is split into words (white space separates them;
// a quoted phrase counts as one word, quotes of any kind removed from its value), and a word that begins with
// one of the owner's token strings and a colon ("host:example.com") becomes a token entry, compared without
// case. The parsed words follow every keystroke; the field shows its styled text (recognised prefixes in a
// small bold face in the token colour, their values in bold) whenever the field editor is not over it.
//
// Every route to the value parses it: setStringValue and setObjectValue (bindings, KVC and plain field
// pointers come through them), typing (each keystroke) and the end of editing.

#include "appkit/SearchField.h"
#include "appkit/TextFieldCell.h"
#include "foundation/AttributedString.h"
#include "foundation/Range.h"

#include <QStringList>

namespace NS {
class Color;
}

class QVSearchTokenData : public NS::Object {
    NS_OBJECT(QVSearchTokenData, NS::Object)
public:
    QVSearchTokenData() = default;
    // A null token is a plain word; its token range is (0, 0).
    QString token() const { return m_token; }
    QString value() const { return m_value; }
    NS::Range tokenRange() const { return m_tokenRange; }
    NS::Range valueRange() const { return m_valueRange; }
    QString description() const override;

    // The words of a text, recognising the given token strings.
    static std::vector<NS::Ref<QVSearchTokenData>> parse(const QString& text, const QStringList& validTokenStrings);

private:
    QString m_token, m_value;
    NS::Range m_tokenRange, m_valueRange;
};

// The cell of a token search field: it draws the field's styled text where the platform cell draws its plain
// text (in the title rect, one line centred vertically, clipped). Empty text (the placeholder) and the field
// editor's time are the platform's. A cell that draws the field's frame its own way derives from it.
class QVTokenSearchFieldCell : public NS::TextFieldCell {
    NS_OBJECT(QVTokenSearchFieldCell, NS::TextFieldCell)
public:
    using NS::TextFieldCell::TextFieldCell;
    explicit QVTokenSearchFieldCell(const NS::TextFieldCell& plain) : NS::TextFieldCell(plain) {}
    NS::ObjectRef copy() const override { return NS::make<QVTokenSearchFieldCell>(*this); }
    void drawInteriorWithFrame(const NS::Rect& frame, NS::View* controlView) override;
};

class QVTokenSearchField : public NS::SearchField {
    NS_OBJECT(QVTokenSearchField, NS::SearchField)
public:
    QVTokenSearchField();
    explicit QVTokenSearchField(const NS::Rect& frame);

    QStringList validTokenStrings() const { return m_validTokenStrings; }
    void setValidTokenStrings(const QStringList& strings) { m_validTokenStrings = strings; }
    // Nil: light gray.
    NS::Ref<NS::Color> tokenColor() const { return m_tokenColor; }
    void setTokenColor(const NS::Ref<NS::Color>& color) { m_tokenColor = color; }

    // Parses and styles the text, then shows it.
    void setStringValue(const QString& string) override;
    void setObjectValue(const QVariant& value) override;
    const std::vector<NS::Ref<QVSearchTokenData>>& parsedString() const { return m_parsed; }
    const NS::AttributedString& attributedStringValue() const { return m_styled; }
    void textDidChange(const NS::Notification& note) override;
    // A text field cell that draws the field's styled text.
    NS::Ref<NS::Cell> makeCell() const override;

protected:
    void editedValueDidCommit() override;

private:
    void adoptStylingCell();
    void parseAndStyle(const QString& string);
    QStringList m_validTokenStrings;
    NS::Ref<NS::Color> m_tokenColor;
    std::vector<NS::Ref<QVSearchTokenData>> m_parsed;
    NS::AttributedString m_styled;
};
