#include "QVObjectAssociation.h"
#include "QVRuntime.h"
#include "QVSingleton.h"
#include "foundation/Exception.h"

#include <gtest/gtest.h>

namespace {
class Shared : public QVSingleton {
    QV_SINGLETON(Shared, QVSingleton)
public:
    int setUps = 0;

protected:
    void initSharedInstance() override { ++setUps; }
};
QV_DEFINE_SINGLETON(Shared, 0)

class SharedChild : public Shared {
    QV_SINGLETON(SharedChild, Shared)
};
QV_DEFINE_SINGLETON(SharedChild, 0)

class Base : public NS::Object {
    NS_OBJECT(Base, NS::Object)
};
NS_DEFINE_CLASS(Base, 0)
class Derived : public Base {
    NS_OBJECT(Derived, Base)
};
NS_DEFINE_CLASS(Derived, 0)

QVRuntime::Implementation answer(const QString& text)
{
    return [text](NS::Object*, const NS::ClassInfo&, const QVariantList&) { return QVariant(text); };
}
QString sendText(const NS::ObjectRef& o, const QString& selector) { return QVRuntime::send(o.get(), selector).toString(); }

// Method tables live as long as the process: a test that exchanges methods names them afresh on each run, so
// that a repeated run does not start from the previous run's exchanges.
struct FreshSelectors {
    QString suffix = QStringLiteral("_%1").arg(++runs);
    QString operator()(const char* name) const { return QLatin1String(name) + suffix; }
    static inline int runs = 0;
};
} // namespace

TEST(QVSingleton, OneInstancePerClass)
{
    auto x = Shared::sharedInstance();
    EXPECT_EQ(Shared::alloc(), x);
    EXPECT_EQ(NS::ClassRegistry::instantiate("Shared"), x);
    EXPECT_EQ(x->setUps, 1);
    auto y = SharedChild::sharedInstance();
    EXPECT_NE(std::static_pointer_cast<Shared>(y), x);
    for (int i = 0; i < 3; ++i) { // the one-entry cache is replaced, not confused
        EXPECT_EQ(Shared::sharedInstance(), x);
        EXPECT_EQ(SharedChild::sharedInstance(), y);
    }
    EXPECT_EQ(y->setUps, 1);
    EXPECT_EQ(QVSingleton::existingInstanceForClassName("SharedChild"), y);
    try {
        x->dealloc();
        FAIL();
    } catch (const NS::Exception& e) {
        EXPECT_EQ(e.name(), NS::InternalInconsistencyException);
        EXPECT_EQ(e.reason(), "-[Shared dealloc] called");
    }
}

TEST(QVRuntime, ExchangeOfAnInheritedMethodStaysOnTheSubclass)
{
    const FreshSelectors sel;
    const QString describe = sel("describe"), fancyDescribe = sel("fancyDescribe");
    QVRuntime::addInstanceMethod(Base::classInfo(), describe, answer("base"));
    QVRuntime::addInstanceMethod(Derived::classInfo(), fancyDescribe,
                                 [fancyDescribe](NS::Object* self, const NS::ClassInfo&, const QVariantList&) {
                                     // The replacement calls the previous implementation under its own name.
                                     return QVariant("fancy " + QVRuntime::send(self, fancyDescribe).toString());
                                 });
    QVSwizzleInstanceMethod(Derived::classInfo(), describe, fancyDescribe);
    EXPECT_EQ(sendText(NS::make<Derived>(), describe), "fancy base");
    EXPECT_EQ(sendText(NS::make<Base>(), describe), "base");
    // Missing methods: nothing happens.
    QVSwizzleInstanceMethod(Derived::classInfo(), describe, sel("noSuchMethod"));
    EXPECT_EQ(sendText(NS::make<Derived>(), describe), "fancy base");
    EXPECT_THROW(QVRuntime::send(NS::make<Base>().get(), fancyDescribe), NS::Exception);
}

TEST(QVRuntime, ExchangeOfOwnMethodsAndClassMethods)
{
    const FreshSelectors sel;
    const QString a = sel("a"), b = sel("b"), make = sel("make"), betterMake = sel("betterMake");
    QVRuntime::addInstanceMethod(Base::classInfo(), a, answer("A"));
    QVRuntime::addInstanceMethod(Base::classInfo(), b, answer("B"));
    QVSwizzleInstanceMethod(Base::classInfo(), a, b);
    EXPECT_EQ(sendText(NS::make<Base>(), a), "B");
    EXPECT_EQ(sendText(NS::make<Derived>(), b), "A");

    QVRuntime::addClassMethod(Base::classInfo(), make, answer("made"));
    QVRuntime::addClassMethod(Base::classInfo(), betterMake, answer("better"));
    QVSwizzleClassMethod(Base::classInfo(), make, betterMake);
    EXPECT_EQ(QVRuntime::sendClassMethod(Base::classInfo(), make).toString(), "better");
    EXPECT_FALSE(QVRuntime::instancesRespondToSelector(Base::classInfo(), make));
    QVExchangeClassMethods(Base::classInfo(), make, betterMake);
    EXPECT_EQ(QVRuntime::sendClassMethod(Base::classInfo(), make).toString(), "made");
}

TEST(QVRuntime, RenameAddsOnlyMissingSelectors)
{
    QVRuntime::addInstanceMethod(Base::classInfo(), "first", answer("first"));
    QVRuntime::addInstanceMethod(Base::classInfo(), "taken", answer("taken"));
    QVRenameInstanceMethodSelector(Base::classInfo(), "first", "taken");
    EXPECT_EQ(sendText(NS::make<Base>(), "taken"), "taken");
    QVRenameInstanceMethodSelector(Base::classInfo(), "first", "firstObject");
    EXPECT_EQ(sendText(NS::make<Base>(), "firstObject"), "first");
    QVRenameInstanceMethodSelector(Base::classInfo(), "missing", "alsoMissing");
    EXPECT_FALSE(QVRuntime::instancesRespondToSelector(Base::classInfo(), "alsoMissing"));

    QVRuntime::addClassMethod(Base::classInfo(), "classFirst", answer("cf"));
    QVRenameClassMethodSelector(Base::classInfo(), "classFirst", "classAlias");
    EXPECT_EQ(QVRuntime::sendClassMethod(Derived::classInfo(), "classAlias").toString(), "cf");
}

TEST(QVObjectAssociation, Policies)
{
    static char retainedKey, weakKey, copyKey;
    auto owner = NS::make<NS::Object>();
    auto value = NS::make<NS::Object>();
    std::weak_ptr<NS::Object> watch = value;
    QVObjectAssociation::setWeaklyAssociatedObject(owner.get(), &weakKey, NS::wrap(value));
    QVObjectAssociation::setAssociatedCopyOfObject(owner.get(), &copyKey, QString("text"));
    EXPECT_EQ(NS::unwrapObject(QVObjectAssociation::associatedObjectForStaticKey(owner.get(), &weakKey)), value);
    value.reset();
    EXPECT_TRUE(watch.expired()); // not retained

    auto kept = NS::make<NS::Object>();
    watch = kept;
    QVObjectAssociation::setAssociatedObject(owner.get(), &retainedKey, NS::wrap(kept));
    kept.reset();
    EXPECT_FALSE(watch.expired());
    QVObjectAssociation::removeAssociatedObjectForStaticKey(owner.get(), &retainedKey);
    EXPECT_FALSE(QVObjectAssociation::associatedObjectForStaticKey(owner.get(), &retainedKey).isValid());
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(QVObjectAssociation::associatedObjectForStaticKey(owner.get(), &copyKey), "text");
    QVObjectAssociation::removeAllAssociatedObjects(owner.get());
    EXPECT_FALSE(QVObjectAssociation::associatedObjectForStaticKey(owner.get(), &copyKey).isValid());

    const NS::Object* classOwner = QVObjectAssociation::classOwner(Base::classInfo());
    QVObjectAssociation::setAssociatedObject(classOwner, &retainedKey, 5);
    EXPECT_EQ(QVObjectAssociation::associatedObjectForStaticKey(QVObjectAssociation::classOwner(Base::classInfo()),
                                                                 &retainedKey),
              5);
}
