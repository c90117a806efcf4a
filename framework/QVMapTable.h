#pragma once
// A map table whose keys are objects compared by identity (their address) and held strongly, as are its
// values. Model objects change their equality and hash with their values, so maps keyed by them use this.
// Enumeration follows insertion order.

#include "foundation/Object.h"

#include <QVariant>
#include <unordered_map>
#include <vector>

class QVMapTable : public NS::Object {
    NS_OBJECT(QVMapTable, NS::Object)
public:
    static NS::Ref<QVMapTable> objectPointersToStrongObjectsMapTable() { return NS::make<QVMapTable>(); }

    qsizetype count() const { return qsizetype(m_entries.size()); }
    QVariant objectForKey(const NS::Object* key) const; // nil when absent
    bool containsKey(const NS::Object* key) const;
    void setObject(const QVariant& value, const NS::ObjectRef& key); // a nil value removes the key
    void removeObjectForKey(const NS::Object* key);
    void removeAllObjects()
    {
        m_entries.clear();
        m_index.clear();
    }
    QList<NS::ObjectRef> keys() const;

    QString description() const override;

private:
    std::vector<std::pair<NS::ObjectRef, QVariant>> m_entries;
    std::unordered_map<const NS::Object*, size_t> m_index; // key -> position in m_entries
};
