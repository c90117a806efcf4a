#pragma once
// The lines of a text by the platform's rules: LF, CR, CRLF, U+2028 and U+2029 end a line. An empty text has
// no lines, a text ending in a terminator has no empty last line, and "\n" alone is one empty line.

#include "QVEnumerator.h"

#include <QString>

class QVLineEnumerator : public QVEnumerator {
    NS_OBJECT(QVLineEnumerator, QVEnumerator)
public:
    QVLineEnumerator() = default;
    explicit QVLineEnumerator(const QString& string) : m_string(string) {}
    QVariant nextObject() override; // a QString without its terminator, nil at the end
    QString nextLine() { return nextObject().toString(); }

private:
    QString m_string;
    qsizetype m_location = 0;
};
