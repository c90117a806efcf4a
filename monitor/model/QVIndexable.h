#pragma once
// What a collection index reads of its objects: the value of a key property. Object-valued properties are
// given by identity (the address as an unsigned number), so a key compares objects by identity.

#include <QString>
#include <QVariant>

class QVIndexable {
public:
    virtual ~QVIndexable() = default;
    // The value for the key; an invalid QVariant stands for none.
    virtual QVariant indexValueForKey(const QString& key) const = 0;

    template <class T> static QVariant identity(const T* object)
    {
        return object ? QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(object)) : QVariant();
    }
};
