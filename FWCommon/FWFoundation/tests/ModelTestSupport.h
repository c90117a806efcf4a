#pragma once
// Helpers the model tests share: decoding archives as the model's readers do, and catching what a call raises.

#include "FWDistributedObject.h"
#include "foundation/Exception.h"
#include "foundation/KeyedUnarchiver.h"

#include <QByteArray>
#include <QString>

// Archives are decoded with every model class allowed, as the model's readers do.
template <class T> NS::Ref<T> unarchived(const QByteArray& data, QString* error)
{
    return NS::unwrap<T>(NS::KeyedUnarchiver::unarchivedObjectOfClasses({&FWDistributedObject::classInfo()}, data, error));
}

// The reason of the exception `f` raises (its name into `name`), or "<nothing raised>".
template <class F> QString raisedReason(F&& f, QString* name = nullptr)
{
    try {
        f();
    } catch (const NS::Exception& e) {
        if (name)
            *name = e.name();
        return e.reason();
    }
    return QStringLiteral("<nothing raised>");
}
