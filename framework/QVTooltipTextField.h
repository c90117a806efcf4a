#pragma once
// A text field that offers its whole text as tool tip while the text does not fit.
//
// After every value change and every change of its frame size, a single-line field of non-zero width
// measures the width its content needs (sizing itself to fit and back, so it keeps its frame) and counts
// as truncated when that width is more than its own width times 1 + the tightening factor for truncation
// of the paragraph style at the first character of its attributed value. The tool tip is then the whole
// text, or empty when it fits. `truncated` (KVO key "truncated") follows the result; a multi-line field or
// one of width 0 is not checked.

#include "appkit/TextField.h"
#include "foundation/AttributedString.h"

#include <optional>

class QVTooltipTextField : public NS::TextField {
    NS_OBJECT(QVTooltipTextField, NS::TextField)
public:
    using NS::TextField::TextField;

    // The value setters of the platform field (also reached by bindings, KVC and a plain field pointer).
    void setStringValue(const QString& value) override;
    void setObjectValue(const QVariant& value) override;
    void setAttributedStringValue(const NS::AttributedString& value);
    // The attributed value last set, or the plain string value without attributes.
    NS::AttributedString attributedStringValue() const;
    void setFrameSize(const NS::Size& size) override;

    bool isTruncated() const { return m_truncated; }
    QVariant valueForKey(const QString& key) const override;

protected:
    // Typed text: the attributed value is dropped and the field checked again.
    void editedValueDidCommit() override;

private:
    void checkForTruncation();
    std::optional<NS::AttributedString> m_attributed;
    bool m_truncated = false;
    bool m_checkingForTruncation = false;
};
