#include "QVAbstractMethod.h"

#include "foundation/Exception.h"
#include "foundation/Format.h"

namespace {
[[noreturn]] void raiseAbstract(QChar marker, const QString& className, const QString& selector)
{
    NS::raise(QVAbstractMethodSubclassResponsibilityException,
              "Abstract mtehod %C[%@ %@] must be implemented in concrete subclass", marker, className, selector);
}
} // namespace

void QVRaiseAbstractMethodException(const NS::Object* receiver, const QString& selector)
{
    raiseAbstract(u'-', receiver ? receiver->className() : QStringLiteral("nil"), selector);
}

void QVRaiseAbstractMethodException(const NS::ClassInfo& receiver, const QString& selector)
{
    raiseAbstract(u'+', receiver.name, selector);
}
