#pragma once
// What a model-object context reads from and writes to. Reading is required; the write operations are
// optional, and a store tells which it implements (implementedOperations). A store that answers
// saveObjects is written with it alone; otherwise it must answer all three of insert, update and delete to
// be written at all; a store that does neither is read-only.

#include "QVModelObject.h"

#include <QList>

class QVModelObjectStore {
public:
    enum Operation : unsigned {
        InsertObjects = 1u << 0,
        UpdateObjects = 1u << 1,
        DeleteObjects = 1u << 2,
        SaveObjects = 1u << 3,
    };
    using Objects = QList<NS::Ref<QVModelObject>>;

    virtual ~QVModelObjectStore() = default;

    // The store's current contents as new objects.
    virtual Objects readObjectsFromStore() = 0;

    // The optional operations this store answers (a mask of Operation); default none.
    virtual unsigned implementedOperations() const { return 0; }
    // Writes new objects; the store may give them new identifiers.
    virtual void insertObjects(const Objects& objects) { (void)objects; }
    virtual void updateObjects(const Objects& objects) { (void)objects; }
    virtual void deleteObjects(const Objects& objects) { (void)objects; }
    // Writes the complete contents at once (every registered object).
    virtual void saveObjects(const Objects& objects) { (void)objects; }
};
