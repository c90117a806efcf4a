#include "QVEnumerator.h"

NS_DEFINE_CLASS(QVEnumerator, 0)
NS_DEFINE_CLASS(QVBlockEnumerator, 0)

QVariantList QVEnumerator::allObjects()
{
    QVariantList out;
    for (QVariant v = nextObject(); v.isValid(); v = nextObject())
        out.append(v);
    return out;
}

QVariant QVBlockEnumerator::nextObject()
{
    if (m_done || !m_next)
        return {};
    QVariant v = m_next();
    if (!v.isValid())
        m_done = true;
    return v;
}
