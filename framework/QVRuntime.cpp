#include "QVRuntime.h"

#include "foundation/Exception.h"
#include "foundation/Format.h"

#include <QHash>
#include <mutex>

namespace QVRuntime {

namespace {
struct Tables {
    std::recursive_mutex mutex;
    // Per class: selector -> method, instance and class tables.
    QHash<const NS::ClassInfo*, QHash<QString, std::shared_ptr<Method>>> instance;
    QHash<const NS::ClassInfo*, QHash<QString, std::shared_ptr<Method>>> metaclass;
};
Tables& tables()
{
    static Tables* t = new Tables; // lives as long as the process: methods may be sent during exit
    return *t;
}
using Table = QHash<const NS::ClassInfo*, QHash<QString, std::shared_ptr<Method>>>;

bool addTo(Table& table, const NS::ClassInfo& cls, const QString& selector, Implementation implementation,
           const QString& typeEncoding)
{
    auto& own = table[&cls];
    if (own.contains(selector))
        return false;
    own.insert(selector, std::make_shared<Method>(Method{selector, std::move(implementation), typeEncoding}));
    return true;
}

std::shared_ptr<Method> own(const Table& table, const NS::ClassInfo& cls, const QString& selector)
{
    auto it = table.constFind(&cls);
    return it == table.constEnd() ? nullptr : it->value(selector);
}

std::shared_ptr<Method> lookup(const Table& table, const NS::ClassInfo& cls, const QString& selector)
{
    for (const NS::ClassInfo* c = &cls; c; c = c->superclass)
        if (auto m = own(table, *c, selector))
            return m;
    return nullptr;
}

void swizzle(Table& table, const NS::ClassInfo& cls, const QString& original, const QString& replacement)
{
    auto o = lookup(table, cls, original);
    auto r = lookup(table, cls, replacement);
    if (!o || !r)
        return;
    if (addTo(table, cls, original, r->implementation, r->typeEncoding)) {
        // O was only inherited: K's R takes O's implementation; the defining superclass keeps its own.
        auto& ownTable = table[&cls];
        ownTable.insert(replacement, std::make_shared<Method>(Method{replacement, o->implementation, o->typeEncoding}));
        return;
    }
    exchangeImplementations(o, r);
}

void rename(Table& table, const NS::ClassInfo& cls, const QString& existing, const QString& added)
{
    auto m = lookup(table, cls, existing);
    if (!m)
        return;
    addTo(table, cls, added, m->implementation, m->typeEncoding);
}
} // namespace

bool addInstanceMethod(const NS::ClassInfo& cls, const QString& selector, Implementation implementation,
                       const QString& typeEncoding)
{
    std::lock_guard lock(tables().mutex);
    return addTo(tables().instance, cls, selector, std::move(implementation), typeEncoding);
}

bool addClassMethod(const NS::ClassInfo& cls, const QString& selector, Implementation implementation,
                    const QString& typeEncoding)
{
    std::lock_guard lock(tables().mutex);
    return addTo(tables().metaclass, cls, selector, std::move(implementation), typeEncoding);
}

std::shared_ptr<Method> instanceMethod(const NS::ClassInfo& cls, const QString& selector)
{
    std::lock_guard lock(tables().mutex);
    return lookup(tables().instance, cls, selector);
}

std::shared_ptr<Method> classMethod(const NS::ClassInfo& cls, const QString& selector)
{
    std::lock_guard lock(tables().mutex);
    return lookup(tables().metaclass, cls, selector);
}

std::shared_ptr<Method> ownInstanceMethod(const NS::ClassInfo& cls, const QString& selector)
{
    std::lock_guard lock(tables().mutex);
    return own(tables().instance, cls, selector);
}

std::shared_ptr<Method> ownClassMethod(const NS::ClassInfo& cls, const QString& selector)
{
    std::lock_guard lock(tables().mutex);
    return own(tables().metaclass, cls, selector);
}

bool instancesRespondToSelector(const NS::ClassInfo& cls, const QString& selector)
{
    return instanceMethod(cls, selector) != nullptr;
}

bool respondsToSelector(const NS::Object* object, const QString& selector)
{
    return object && instancesRespondToSelector(object->objectClassInfo(), selector);
}

bool classRespondsToSelector(const NS::ClassInfo& cls, const QString& selector)
{
    return classMethod(cls, selector) != nullptr;
}

QVariant send(NS::Object* receiver, const QString& selector, const QVariantList& args)
{
    if (!receiver)
        return {};
    const NS::ClassInfo& cls = receiver->objectClassInfo();
    Implementation implementation;
    if (auto m = instanceMethod(cls, selector))
        implementation = m->implementation; // copied: an exchange during the call does not pull it away
    if (!implementation)
        NS::raise(NS::InvalidArgumentException, "-[%@ %@]: unrecognized selector sent to instance %p", cls.name,
                  selector, static_cast<const void*>(receiver));
    return implementation(receiver, cls, args);
}

QVariant sendClassMethod(const NS::ClassInfo& cls, const QString& selector, const QVariantList& args)
{
    Implementation implementation;
    if (auto m = classMethod(cls, selector))
        implementation = m->implementation;
    if (!implementation)
        NS::raise(NS::InvalidArgumentException, "+[%@ %@]: unrecognized selector sent to class %p", cls.name, selector,
                  static_cast<const void*>(&cls));
    return implementation(nullptr, cls, args);
}

void exchangeImplementations(const std::shared_ptr<Method>& a, const std::shared_ptr<Method>& b)
{
    if (!a || !b || a == b)
        return;
    std::lock_guard lock(tables().mutex);
    std::swap(a->implementation, b->implementation);
    std::swap(a->typeEncoding, b->typeEncoding);
}

} // namespace QVRuntime

void QVSwizzleInstanceMethod(const NS::ClassInfo& cls, const QString& original, const QString& replacement)
{
    std::lock_guard lock(QVRuntime::tables().mutex);
    QVRuntime::swizzle(QVRuntime::tables().instance, cls, original, replacement);
}

void QVSwizzleClassMethod(const NS::ClassInfo& cls, const QString& original, const QString& replacement)
{
    std::lock_guard lock(QVRuntime::tables().mutex);
    QVRuntime::swizzle(QVRuntime::tables().metaclass, cls, original, replacement);
}

void QVRenameInstanceMethodSelector(const NS::ClassInfo& cls, const QString& existing, const QString& added)
{
    std::lock_guard lock(QVRuntime::tables().mutex);
    QVRuntime::rename(QVRuntime::tables().instance, cls, existing, added);
}

void QVRenameClassMethodSelector(const NS::ClassInfo& cls, const QString& existing, const QString& added)
{
    const NS::ClassInfo* named = NS::ClassRegistry::classNamed(cls.name);
    std::lock_guard lock(QVRuntime::tables().mutex);
    if (!QVRuntime::lookup(QVRuntime::tables().metaclass, cls, existing) || !named)
        return;
    auto m = QVRuntime::lookup(QVRuntime::tables().metaclass, cls, existing);
    QVRuntime::addTo(QVRuntime::tables().metaclass, *named, added, m->implementation, m->typeEncoding);
}

void QVExchangeClassMethods(const NS::ClassInfo& cls, const QString& a, const QString& b)
{
    QVRuntime::exchangeImplementations(QVRuntime::classMethod(cls, a), QVRuntime::classMethod(cls, b));
}
