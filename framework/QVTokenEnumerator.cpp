#include "QVTokenEnumerator.h"

NS_DEFINE_CLASS(QVTokenEnumerator, 0)

QVTokenEnumerator::QVTokenEnumerator(const QString& string)
    : QVTokenEnumerator(string, QVCharacterSet::whitespaceAndNewlineCharacterSet(), QVTokenEnumeratorUnquote)
{
}

QVTokenEnumerator::QVTokenEnumerator(const QString& string, unsigned options)
    : QVTokenEnumerator(string, QVCharacterSet::whitespaceAndNewlineCharacterSet(), options)
{
}

QVTokenEnumerator::QVTokenEnumerator(const QString& string, const QVCharacterSet& separators, unsigned options)
    : m_options(options)
{
    setUp(string, separators.invertedSet(), separators);
}

namespace {
// Empty quoted text is an empty token, never a null string.
QString nonNull(QString text) { return text.isNull() ? QStringLiteral("") : text; }
} // namespace

QVariant QVTokenEnumerator::nextObject()
{
    const NS::Range r = nextRange();
    if (r.location == quint64(NS::NotFound))
        return {};
    const qsizetype s = qsizetype(r.location);
    const qsizetype e = s + qsizetype(r.length);
    const qsizetype n = m_string.size();
    const bool unquote = m_options & QVTokenEnumeratorUnquote;
    const qsizetype firstQuote = m_string.indexOf(u'"', s);
    if (firstQuote < 0 || firstQuote >= e)
        return m_string.mid(s, e - s);

    auto separatorAfter = [&](qsizetype from) { return QVCharacters::indexOfCharacterFromSet(m_string, m_separatorCharacters, from); };
    auto pastSeparator = [&](qsizetype sep) {
        if (sep < 0)
            return n;
        int width = 1;
        QVCharacters::codePointAt(m_string, sep, &width);
        return sep + width;
    };

    if (firstQuote == s) {
        const qsizetype close = m_string.indexOf(u'"', s + 1);
        if (close < 0) {
            m_location = n;
            return m_string.mid(s);
        }
        if (unquote) {
            m_location = close + 1;
            return nonNull(m_string.mid(s + 1, close - s - 1));
        }
        const qsizetype sep = separatorAfter(close + 1);
        m_location = pastSeparator(sep);
        if (sep == close + 1 || (sep < 0 && close + 1 >= n))
            return nonNull(m_string.mid(s + 1, close - s - 1));
        if (sep > 0)
            return m_string.mid(s, sep - s);
        return m_string.mid(s);
    }

    // A quote inside the component.
    if (unquote) {
        m_location = firstQuote + 1;
        return m_string.mid(s, firstQuote - s);
    }
    const qsizetype next = m_string.indexOf(u'"', firstQuote + 1);
    if (next < 0) {
        m_location = n;
        return m_string.mid(s);
    }
    const qsizetype sep = separatorAfter(next + 1);
    m_location = pastSeparator(sep);
    return sep < 0 ? m_string.mid(s) : m_string.mid(s, sep - s);
}
