#include "FWDerivedKVOUserDefault.h"

#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"

NS_DEFINE_CLASS(FWDerivedKVOUserDefault, 0)

FWDerivedKVOUserDefault::FWDerivedKVOUserDefault()
{
    setSetter([this](FWUserDefaults& defaults, const QVariant& value) { defaults.setValueForKey(value, primitiveKey()); });
}

QString FWDerivedKVOUserDefault::primitiveKey() const { return FWPrimitiveKeyPrefix + key(); }

QStringList FWDerivedKVOUserDefault::dependentKeys() const { return m_dependentKeys + QStringList{primitiveKey()}; }
