#include "QVTooltipTextField.h"

#include "appkit/ParagraphStyle.h"
#include "appkit/StringDrawing.h"

NS_DEFINE_CLASS(QVTooltipTextField, 0)

void QVTooltipTextField::setStringValue(const QString& value)
{
    m_attributed.reset();
    NS::TextField::setStringValue(value);
    checkForTruncation();
}

void QVTooltipTextField::setObjectValue(const QVariant& value)
{
    m_attributed.reset();
    NS::TextField::setObjectValue(value);
    checkForTruncation();
}

void QVTooltipTextField::setAttributedStringValue(const NS::AttributedString& value)
{
    NS::TextField::setStringValue(value.string());
    m_attributed = value;
    checkForTruncation();
}

void QVTooltipTextField::editedValueDidCommit()
{
    m_attributed.reset();
    if (!m_checkingForTruncation)
        checkForTruncation();
}

NS::AttributedString QVTooltipTextField::attributedStringValue() const
{
    return m_attributed ? *m_attributed : NS::AttributedString(stringValue());
}

void QVTooltipTextField::setFrameSize(const NS::Size& size)
{
    NS::TextField::setFrameSize(size);
    if (!m_checkingForTruncation)
        checkForTruncation();
}

QVariant QVTooltipTextField::valueForKey(const QString& key) const
{
    if (key == u"truncated")
        return m_truncated;
    return NS::TextField::valueForKey(key);
}

void QVTooltipTextField::checkForTruncation()
{
    struct Checking {
        bool& flag;
        explicit Checking(bool& f) : flag(f) { flag = true; }
        ~Checking() { flag = false; }
    } checking(m_checkingForTruncation);

    if (!cell()->usesSingleLineMode())
        return;
    const NS::Rect original = frame();
    if (original.size.width == 0)
        return;
    sizeToFit();
    const NS::Rect fitted = frame();
    setFrame(original);

    const float ratio = float(fitted.size.width) / float(original.size.width);
    float tightening = 0;
    if (m_attributed && m_attributed->length() > 0)
        if (auto style = NS::unwrap<NS::ParagraphStyle>(m_attributed->attributeAtIndex(NS::ParagraphStyleAttributeName, 0)))
            tightening = style->tighteningFactorForTruncation();
    const bool truncated = ratio > 1.0f + tightening;
    setToolTip(truncated ? stringValue() : QString());
    if (truncated != m_truncated) {
        willChangeValueForKey(QStringLiteral("truncated"));
        m_truncated = truncated;
        didChangeValueForKey(QStringLiteral("truncated"));
    }
}
