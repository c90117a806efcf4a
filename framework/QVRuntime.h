#pragma once
// Methods dispatched by selector name through the class registry, so that a method can be exchanged with
// another or made available under a second selector at start-up, as the object runtime of the platform does.
//
// A class declares such methods once (usually at start-up, next to its registration):
//
//     QVRuntime::addInstanceMethod(Panel::classInfo(), "sendEvent:", [](NS::Object* self, const QVariantList& args) {
//         static_cast<Panel*>(self)->dispatch(args.value(0));
//         return QVariant();
//     });
//
// and sends them with QVRuntime::send(object, "sendEvent:", {event}); the look-up walks the receiver's class
// and its superclasses. Class methods live in a separate table per class (the class's "metaclass") and are
// sent with sendClassMethod(cls, ...); their receiver pointer is nullptr and the class is passed as well.

#include "foundation/Object.h"

#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>

namespace QVRuntime {

// The implementation of a method: the receiver (nullptr for class methods), the class the message was sent
// to, and the arguments.
using Implementation = std::function<QVariant(NS::Object* self, const NS::ClassInfo& cls, const QVariantList& args)>;

struct Method {
    QString selector;
    Implementation implementation;
    QString typeEncoding; // free text describing the signature; travels with the implementation
};

// Adds a method to the class itself; false (and no change) when the class itself already defines it.
bool addInstanceMethod(const NS::ClassInfo& cls, const QString& selector, Implementation implementation,
                       const QString& typeEncoding = {});
bool addClassMethod(const NS::ClassInfo& cls, const QString& selector, Implementation implementation,
                    const QString& typeEncoding = {});

// The method the class answers for the selector (its own or inherited); nullptr when none.
std::shared_ptr<Method> instanceMethod(const NS::ClassInfo& cls, const QString& selector);
std::shared_ptr<Method> classMethod(const NS::ClassInfo& cls, const QString& selector);
// Only the class's own method, not inherited ones.
std::shared_ptr<Method> ownInstanceMethod(const NS::ClassInfo& cls, const QString& selector);
std::shared_ptr<Method> ownClassMethod(const NS::ClassInfo& cls, const QString& selector);

bool instancesRespondToSelector(const NS::ClassInfo& cls, const QString& selector);
bool respondsToSelector(const NS::Object* object, const QString& selector);
bool classRespondsToSelector(const NS::ClassInfo& cls, const QString& selector);

// Sends a message. An unknown selector raises NSInvalidArgumentException
// "-[Class selector]: unrecognized selector sent to instance" ("+[...] ... to class" for class methods).
QVariant send(NS::Object* receiver, const QString& selector, const QVariantList& args = {});
QVariant sendClassMethod(const NS::ClassInfo& cls, const QString& selector, const QVariantList& args = {});

// Replaces the implementations of two methods of one table with each other's (no look-up, no adding).
void exchangeImplementations(const std::shared_ptr<Method>& a, const std::shared_ptr<Method>& b);

} // namespace QVRuntime

// Exchange of a selector O (the one to replace) with a replacement R on class K: when K only inherits O,
// K gets its own O with R's implementation and K's R takes O's implementation, so the superclass keeps its
// behaviour; when K defines O itself, the two implementations are exchanged. Missing methods: nothing.
void QVSwizzleInstanceMethod(const NS::ClassInfo& cls, const QString& original, const QString& replacement);
void QVSwizzleClassMethod(const NS::ClassInfo& cls, const QString& original, const QString& replacement);
// Adds the existing method's implementation under the new selector; nothing when the class itself already
// has the new selector, or when the existing one is missing.
void QVRenameInstanceMethodSelector(const NS::ClassInfo& cls, const QString& existing, const QString& added);
// The same for class methods; the class is found again by its name.
void QVRenameClassMethodSelector(const NS::ClassInfo& cls, const QString& existing, const QString& added);
// Exchanges the implementations of two class methods the class answers (nothing is added).
void QVExchangeClassMethods(const NS::ClassInfo& cls, const QString& a, const QString& b);
