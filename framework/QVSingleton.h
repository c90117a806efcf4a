#pragma once
// The base of a program's shared objects: one instance per class, kept in a table by class name for the
// life of the process. A subclass's instance is its own, distinct from its superclass's.
//
//     class Preferences : public QVSingleton {
//         QV_SINGLETON(Preferences, QVSingleton)
//     protected:
//         void initSharedInstance() override { ... set up ... }
//     };
//     QV_DEFINE_SINGLETON(Preferences, 0)      // in the source file
//
// Preferences::sharedInstance() and Preferences::alloc() answer the one instance, and so does making the
// class by name through the class registry. The table is never destroyed, so a shared instance is never
// deallocated; dealloc() is the refusal that releasing one would meet.

#include "foundation/Exception.h"
#include "foundation/Object.h"

#include <QString>

class QVSingleton : public NS::Object {
    NS_OBJECT(QVSingleton, NS::Object)
public:
    QVSingleton() = default;

    // The instance of the class named by `cls` (a QVSingleton subclass), made with `make` on first use.
    static NS::Ref<QVSingleton> sharedInstanceOfClass(const NS::ClassInfo& cls,
                                                      const std::function<NS::Ref<QVSingleton>()>& make);
    // The shared instance registered under a class name, nil before the class has made one.
    static NS::Ref<QVSingleton> existingInstanceForClassName(const QString& name);

    // Raises NSInternalInconsistencyException "-[Class dealloc] called".
    [[noreturn]] void dealloc() const;

protected:
    // The designated set-up of the shared instance; the base does nothing.
    virtual void initSharedInstance() {}
};

#define QV_SINGLETON(Cls, Super)                                                                               \
    NS_OBJECT(Cls, Super)                                                                                      \
public:                                                                                                        \
    static ::NS::Ref<Cls> sharedInstance()                                                                     \
    {                                                                                                          \
        return std::static_pointer_cast<Cls>(::QVSingleton::sharedInstanceOfClass(                             \
            Cls::classInfo(), [] { return std::static_pointer_cast<::QVSingleton>(std::make_shared<Cls>()); })); \
    }                                                                                                          \
    static ::NS::Ref<Cls> alloc() { return sharedInstance(); }                                                 \
                                                                                                               \
private:

// Registers a singleton class: making it by name answers the shared instance.
#define QV_DEFINE_SINGLETON(Cls, Version)                                                                      \
    const ::NS::ClassInfo& Cls::classInfo()                                                                    \
    {                                                                                                          \
        static const ::NS::ClassInfo* info = ::NS::ClassRegistry::registerClass(                               \
            QStringLiteral(#Cls), &Cls::super::classInfo(), Version,                                           \
            [] { return std::static_pointer_cast<::NS::Object>(Cls::sharedInstance()); });                     \
        return *info;                                                                                          \
    }                                                                                                          \
    [[maybe_unused]] static const ::NS::ClassInfo& Cls##_nsRegistration = Cls::classInfo();
