#pragma once
// A derived preference stored under its primitive key ("Primitive_" + key) and computed from it and from
// other preferences. Writing stores the value under the primitive key through FWUserDefaults' ordinary
// write path (batched to the daemon, with the primitive key's change notifications). The dependent keys
// and the primitive key are the key paths that affect the derived key, so its observers hear of every
// change of an input.

#include "FWDerivedUserDefault.h"

#include <QStringList>

class FWDerivedKVOUserDefault : public FWDerivedUserDefault {
    NS_OBJECT(FWDerivedKVOUserDefault, FWDerivedUserDefault)
public:
    FWDerivedKVOUserDefault(); // installs the setter that stores the primitive key

    QString primitiveKey() const;
    // The stored dependent keys followed by the primitive key.
    QStringList dependentKeys() const;
    void setDependentKeys(const QStringList& keys) { m_dependentKeys = keys; }

private:
    QStringList m_dependentKeys;
};
