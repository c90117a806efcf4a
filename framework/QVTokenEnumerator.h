#pragma once
// Tokens of a text: components in which double-quoted text may hold separators. Option bit 0
// (QVTokenEnumeratorUnquote) answers a quoted token without its quotes and starts a new token after a closing
// quote; the plain creations set it. Without bit 0, a quoted token whose closing quote ends the text is
// answered without its quotes, like one followed by a separator.

#include "QVStringComponentEnumerator.h"

enum : unsigned { QVTokenEnumeratorUnquote = 1 };

class QVTokenEnumerator : public QVStringComponentEnumerator {
    NS_OBJECT(QVTokenEnumerator, QVStringComponentEnumerator)
public:
    QVTokenEnumerator() = default;
    // White space and newlines separate; options 1.
    explicit QVTokenEnumerator(const QString& string);
    QVTokenEnumerator(const QString& string, unsigned options);
    QVTokenEnumerator(const QString& string, const QVCharacterSet& separators, unsigned options);

    unsigned options() const { return m_options; }
    QVariant nextObject() override;

private:
    unsigned m_options = QVTokenEnumeratorUnquote;
};
