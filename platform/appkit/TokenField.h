#pragma once
// A token field: a text field whose value is an array of represented objects, each shown as a token
// (TokenAttachmentCell) by its display string. Text typed in the field is split at the tokenizing
// characters (default ","), each part trimmed and turned into a represented object by the delegate (the
// part itself without one); the delegate may filter what is added. While the field is edited its tokens
// show as their editing strings separated by the first tokenizing character and a space.

#include "appkit/TextField.h"
#include "appkit/TextFieldCell.h"
#include "appkit/TokenAttachmentCell.h"

#include <QVariantList>
#include <functional>
#include <optional>
#include <vector>

namespace NS {

class TokenField;

class TokenFieldDelegate {
public:
    virtual ~TokenFieldDelegate() = default;
    virtual std::optional<QString> displayStringForRepresentedObject(TokenField* field, const QVariant& object)
    {
        (void)field, (void)object;
        return std::nullopt;
    }
    virtual std::optional<QString> editingStringForRepresentedObject(TokenField* field, const QVariant& object)
    {
        (void)field, (void)object;
        return std::nullopt;
    }
    virtual std::optional<QVariant> representedObjectForEditingString(TokenField* field, const QString& string)
    {
        (void)field, (void)string;
        return std::nullopt;
    }
    // The tokens to add at `index` (nullopt: all of them).
    virtual std::optional<QVariantList> shouldAddObjects(TokenField* field, const QVariantList& tokens, long index)
    {
        (void)field, (void)tokens, (void)index;
        return std::nullopt;
    }
    virtual std::optional<TokenStyle> styleForRepresentedObject(TokenField* field, const QVariant& object)
    {
        (void)field, (void)object;
        return std::nullopt;
    }
};

class TokenFieldCell : public TextFieldCell {
    NS_OBJECT(TokenFieldCell, TextFieldCell)
public:
    TokenFieldCell();

    QString tokenizingCharacterSet() const { return m_tokenizing; } // the characters that end a token
    void setTokenizingCharacterSet(const QString& chars) { m_tokenizing = chars.isEmpty() ? QStringLiteral(",") : chars; }
    TokenStyle tokenStyle() const { return m_style; }
    void setTokenStyle(TokenStyle style) { m_style = style; rebuild(); }

    // The represented objects (an array); a string is tokenized.
    QVariant objectValue() const override { return m_objects; }
    void setObjectValue(const QVariant& value) override;
    // The editing strings joined by the first tokenizing character and a space.
    QString stringValue() const override;
    void setStringValue(const QString& s) override { setObjectValue(s); }
    const std::vector<Ref<TokenAttachmentCell>>& tokenCells() const { return m_cells; }
    // The tokens' frames laid out left to right in `bounds` (a gap of 2 points between them).
    std::vector<Rect> tokenFramesForBounds(const Rect& bounds) const;
    Size cellSize() const override;
    void drawInteriorWithFrame(const Rect& cellFrame, View* controlView) override;
    ObjectRef copy() const override;

    // How the field turns strings into objects and objects into strings (set by TokenField).
    struct Conversions {
        std::function<QVariant(const QString&)> objectForEditingString;
        std::function<QString(const QVariant&)> displayString, editingString;
        std::function<QVariantList(const QVariantList&, long)> filterAdded;
        std::function<std::optional<TokenStyle>(const QVariant&)> style;
    };
    void setConversions(Conversions c) { m_conversions = std::move(c); rebuild(); }
    // Splits at the tokenizing characters into trimmed, non-empty parts.
    QStringList tokenizedParts(const QString& text) const;

private:
    void rebuild();
    QString m_tokenizing = QStringLiteral(",");
    TokenStyle m_style = TokenStyle::Default;
    QVariantList m_objects;
    std::vector<Ref<TokenAttachmentCell>> m_cells;
    Conversions m_conversions;
};

class TokenField : public TextField {
    NS_OBJECT(TokenField, TextField)
public:
    TokenField();
    explicit TokenField(const Rect& frame);

    Ref<Cell> makeCell() const override;
    Ref<TokenFieldCell> tokenFieldCell() const { return std::dynamic_pointer_cast<TokenFieldCell>(cell()); }
    QString tokenizingCharacterSet() const { return tokenFieldCell()->tokenizingCharacterSet(); }
    void setTokenizingCharacterSet(const QString& chars) { tokenFieldCell()->setTokenizingCharacterSet(chars); }
    TokenStyle tokenStyle() const { return tokenFieldCell()->tokenStyle(); }
    void setTokenStyle(TokenStyle style) { tokenFieldCell()->setTokenStyle(style); }
    double completionDelay() const { return m_completionDelay; }
    void setCompletionDelay(double d) { m_completionDelay = d; }

private:
    TokenFieldDelegate* tokenDelegate() const;
    void installConversions();
    double m_completionDelay = 0;
};

} // namespace NS
