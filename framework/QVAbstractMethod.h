#pragma once
// The exception that abstract methods of the framework raise.

#include "foundation/Object.h"

#include <QString>

inline const QString QVAbstractMethodSubclassResponsibilityException =
    QStringLiteral("QVAbstractMethodSubclassResponsibilityException");

// "Abstract mtehod -[Class method] must be implemented in concrete subclass" for an instance method.
[[noreturn]] void QVRaiseAbstractMethodException(const NS::Object* receiver, const QString& selector);
// The same with "+" for a class method sent to a class.
[[noreturn]] void QVRaiseAbstractMethodException(const NS::ClassInfo& receiver, const QString& selector);
