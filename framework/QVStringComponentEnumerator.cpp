#include "QVStringComponentEnumerator.h"

NS_DEFINE_CLASS(QVStringComponentEnumerator, 0)

NS::Ref<QVStringComponentEnumerator> QVStringComponentEnumerator::withSeparatorCharacters(
    const QString& string, const QVCharacterSet& separators)
{
    auto e = NS::make<QVStringComponentEnumerator>();
    e->setUp(string, separators.invertedSet(), separators);
    return e;
}

NS::Ref<QVStringComponentEnumerator> QVStringComponentEnumerator::withComponentCharacters(
    const QString& string, const QVCharacterSet& components)
{
    auto e = NS::make<QVStringComponentEnumerator>();
    e->setUp(string, components, components.invertedSet());
    return e;
}

void QVStringComponentEnumerator::setUp(const QString& string, const QVCharacterSet& components,
                                        const QVCharacterSet& separators)
{
    m_string = string;
    m_componentCharacters = components;
    m_separatorCharacters = separators;
    m_location = 0;
}

NS::Range QVStringComponentEnumerator::nextRange()
{
    const qsizetype n = m_string.size();
    if (m_location < n) {
        const qsizetype start = QVCharacters::indexOfCharacterFromSet(m_string, m_componentCharacters, m_location);
        if (start >= 0) {
            qsizetype end = QVCharacters::indexOfCharacterFromSet(m_string, m_separatorCharacters, start + 1);
            if (end < 0)
                end = n;
            m_location = end;
            return NS::makeRange(quint64(start), quint64(end - start));
        }
    }
    m_location = n;
    return NS::makeRange(quint64(NS::NotFound), 0);
}

QVariant QVStringComponentEnumerator::nextObject()
{
    const NS::Range r = nextRange();
    if (r.location == quint64(NS::NotFound))
        return {};
    return m_string.mid(qsizetype(r.location), qsizetype(r.length));
}
