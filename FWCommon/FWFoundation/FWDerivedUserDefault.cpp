#include "FWDerivedUserDefault.h"

NS_DEFINE_CLASS(FWDerivedUserDefault, 0)

void FWDerivedUserDefault::callSetterWithUserDefaults(FWUserDefaults& defaults, const QVariant& value)
{
    if (m_setter)
        m_setter(defaults, value);
}

QVariant FWDerivedUserDefault::callGetterWithUserDefaults(FWUserDefaults& defaults)
{
    return m_getter ? m_getter(defaults) : QVariant();
}
