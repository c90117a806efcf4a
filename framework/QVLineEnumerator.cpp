#include "QVLineEnumerator.h"

NS_DEFINE_CLASS(QVLineEnumerator, 0)

QVariant QVLineEnumerator::nextObject()
{
    const qsizetype n = m_string.size();
    if (m_location >= n)
        return {};
    qsizetype end = m_location;
    qsizetype next = n;
    for (; end < n; ++end) {
        const char16_t c = m_string.at(end).unicode();
        if (c == u'\n' || c == 0x2028 || c == 0x2029) {
            next = end + 1;
            break;
        }
        if (c == u'\r') {
            next = (end + 1 < n && m_string.at(end + 1) == u'\n') ? end + 2 : end + 1;
            break;
        }
    }
    QString line = m_string.mid(m_location, end - m_location);
    m_location = next;
    return line.isNull() ? QVariant(QStringLiteral("")) : QVariant(line); // an empty line is text, not nil
}
