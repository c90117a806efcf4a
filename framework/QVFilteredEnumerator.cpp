#include "QVFilteredEnumerator.h"

NS_DEFINE_CLASS(QVFilteredEnumerator, 0)

QVariant QVFilteredEnumerator::nextObject()
{
    if (!m_enumerator)
        return {};
    for (QVariant next = m_enumerator->nextObject(); next.isValid(); next = m_enumerator->nextObject()) {
        if (m_class) {
            auto object = NS::unwrapObject(next);
            if (!object || !object->isKindOfClass(*m_class))
                continue;
        }
        if (m_predicate && !m_predicate(next))
            continue;
        return next;
    }
    m_enumerator.reset();
    return {};
}
