#include "foundation/Date.h"
#include "foundation/Exception.h"
#include "foundation/Object.h"

#include <gtest/gtest.h>

namespace {

class Point : public NS::Object {
    NS_OBJECT(Point, NS::Object)
public:
    int x = 0;
    int y = 0;
    bool isEqual(const NS::Object* other) const override
    {
        auto* p = dynamic_cast<const Point*>(other);
        return p && p->x == x && p->y == y;
    }
    size_t hash() const override { return size_t(x * 31 + y); }
    NS::ObjectRef copy() const override { return std::const_pointer_cast<NS::Object>(self()); }
};
NS_DEFINE_CLASS(Point, 3)

class Point3 : public Point {
    NS_OBJECT(Point3, Point)
};
NS_DEFINE_CLASS_NAMED(Point3, "_Point3", 1)

struct Tracked : NS::Object {
    static inline int alive = 0;
    Tracked() { ++alive; }
    ~Tracked() override { --alive; }
};

TEST(ClassRegistry, RegistersByNameWithSuperclassAndVersion)
{
    const NS::ClassInfo* info = NS::ClassRegistry::classNamed("_Point3");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info, &Point3::classInfo());
    EXPECT_EQ(info->superclass, &Point::classInfo());
    EXPECT_EQ(NS::ClassRegistry::versionForClassName("Point"), 3);
    EXPECT_EQ(NS::ClassRegistry::versionForClassName("NoSuchClass"), -1);
    EXPECT_EQ(NS::ClassRegistry::classNamed("NoSuchClass"), nullptr);

    NS::ObjectRef made = NS::ClassRegistry::instantiate("_Point3");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->className(), "_Point3");
    EXPECT_TRUE(made->isKindOfClass(Point::classInfo()));
    EXPECT_TRUE(made->isKindOfClass(NS::Object::classInfo()));
    EXPECT_FALSE(made->isMemberOfClass(Point::classInfo()));
}

TEST(Object, EqualityIsSeparateFromIdentity)
{
    auto a = NS::make<Point>();
    auto b = NS::make<Point>();
    EXPECT_TRUE(NS::isEqual(a, b));
    EXPECT_NE(a.get(), b.get());
    b->x = 1;
    EXPECT_FALSE(NS::isEqual(a, b));
    EXPECT_EQ(a->copy().get(), a.get()); // immutable values answer themselves

    auto plain = NS::make<NS::Object>();
    EXPECT_FALSE(NS::isEqual(plain, NS::make<NS::Object>()));
    EXPECT_TRUE(plain->description().startsWith("<NSObject: 0x"));
    EXPECT_THROW(plain->copy(), NS::Exception);
}

TEST(Object, WrapsInVariants)
{
    auto p = NS::make<Point>();
    QVariant v = NS::wrap(p);
    EXPECT_TRUE(NS::holdsObject(v));
    EXPECT_EQ(NS::unwrap<Point>(v).get(), p.get());
    EXPECT_FALSE(NS::unwrap<Point3>(v));
    EXPECT_FALSE(NS::wrap(NS::ObjectRef()).isValid());
    EXPECT_FALSE(NS::unwrapObject(QVariant(5)));
}

TEST(AssociatedObjects, PoliciesAndReleaseWithOwner)
{
    static const char retainKey = 0, assignKey = 0, copyKey = 0;
    {
        auto owner = NS::make<Point>();
        auto value = NS::make<Tracked>();
        NS::setAssociatedObject(owner.get(), &retainKey, NS::wrap(value), NS::AssociationPolicy::Retain);
        NS::setAssociatedObject(owner.get(), &assignKey, NS::wrap(NS::make<Tracked>()), NS::AssociationPolicy::Assign);
        NS::setAssociatedObject(owner.get(), &copyKey, NS::wrap(owner), NS::AssociationPolicy::CopyNonatomic);
        value.reset();
        EXPECT_EQ(Tracked::alive, 1); // retained one lives, assigned one is gone
        EXPECT_TRUE(NS::associatedObject(owner.get(), &retainKey).isValid());
        EXPECT_FALSE(NS::associatedObject(owner.get(), &assignKey).isValid());

        NS::setAssociatedObject(owner.get(), &copyKey, QVariant(), NS::AssociationPolicy::Retain);
        NS::setAssociatedObject(owner.get(), &retainKey, QVariant(42), NS::AssociationPolicy::Retain);
        EXPECT_EQ(Tracked::alive, 0);
        EXPECT_EQ(NS::associatedObject(owner.get(), &retainKey).toInt(), 42);
        NS::setAssociatedObject(owner.get(), &retainKey, NS::wrap(NS::make<Tracked>()), NS::AssociationPolicy::Retain);
        EXPECT_EQ(Tracked::alive, 1);
    }
    EXPECT_EQ(Tracked::alive, 0); // released with the owner
}

TEST(Date, ReferenceDateAndConversions)
{
    EXPECT_EQ(NS::Date().description(), "2001-01-01 00:00:00 +0000");
    EXPECT_EQ(NS::Date::distantFuture().description(), "4001-01-01 00:00:00 +0000");
    EXPECT_LT(NS::Date::distantPast(), NS::Date::dateWithTimeIntervalSince1970(-62135596800.0)); // before year 1
    EXPECT_DOUBLE_EQ(NS::Date::dateWithTimeIntervalSince1970(0).timeIntervalSinceReferenceDate(), -978307200.0);
    NS::Date d(86400.5);
    EXPECT_EQ(d.toQDateTime().toString(Qt::ISODateWithMs), "2001-01-02T00:00:00.500Z");
    EXPECT_EQ(NS::Date::fromQDateTime(d.toQDateTime()), d);
    EXPECT_EQ(NS::Date(-0.5).description(), "2000-12-31 23:59:59 +0000");
    EXPECT_LT(NS::Date(1), NS::Date(2));
}

TEST(Exception, CarriesNameReasonAndUserInfo)
{
    try {
        NS::Exception::raise(NS::InvalidArgumentException, "bad", {{"k", 1}});
        FAIL();
    } catch (const NS::Exception& e) {
        EXPECT_EQ(e.name(), "NSInvalidArgumentException");
        EXPECT_EQ(e.reason(), "bad");
        EXPECT_EQ(e.userInfo().value("k").toInt(), 1);
        EXPECT_STREQ(e.what(), "NSInvalidArgumentException: bad");
    }
}

} // namespace
