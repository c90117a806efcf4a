#include "QVSingleton.h"

#include "foundation/Format.h"

#include <QHash>

NS_DEFINE_CLASS(QVSingleton, 0)

namespace {
struct InstanceTable {
    QHash<QString, NS::Ref<QVSingleton>> instances; // class name -> its one instance
    const NS::ClassInfo* cachedClass = nullptr;     // the class that asked last, and its instance
    NS::Ref<QVSingleton> cachedInstance;
};
// Never destroyed: shared instances live as long as the process.
InstanceTable& table()
{
    static InstanceTable* t = new InstanceTable;
    return *t;
}
} // namespace

NS::Ref<QVSingleton> QVSingleton::sharedInstanceOfClass(const NS::ClassInfo& cls,
                                                        const std::function<NS::Ref<QVSingleton>()>& make)
{
    InstanceTable& t = table();
    if (t.cachedClass == &cls && t.cachedInstance)
        return t.cachedInstance;
    NS::Ref<QVSingleton> instance = t.instances.value(cls.name);
    if (!instance) {
        instance = make ? make() : nullptr;
        if (!instance)
            NS::raise(NS::InvalidArgumentException,
                      "*** -[__NSDictionaryM setObject:forKey:]: object cannot be nil (key: %@)", cls.name);
        t.instances.insert(cls.name, instance);
        instance->initSharedInstance();
    }
    t.cachedClass = &cls;
    t.cachedInstance = instance;
    return instance;
}

NS::Ref<QVSingleton> QVSingleton::existingInstanceForClassName(const QString& name)
{
    return table().instances.value(name);
}

void QVSingleton::dealloc() const
{
    NS::raise(NS::InternalInconsistencyException, "-[%@ dealloc] called", className());
}
