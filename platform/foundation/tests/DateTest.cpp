#include "foundation/Archiver.h"
#include "foundation/Date.h"
#include "foundation/Exception.h"
#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/PropertyList.h"
#include "foundation/Unarchiver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct EdgeCase {
    const char* name;
    double interval;
    bool valid;
};

const EdgeCase edgeCases[] = {
    {"reference date", 0.0, true},
    {"negative zero", -0.0, true},
    {"distant past", NS::Date::distantPast().timeIntervalSinceReferenceDate(), true},
    {"distant future", NS::Date::distantFuture().timeIntervalSinceReferenceDate(), true},
    {"beyond 32-bit seconds", 5e9, true},
    {"largest", NS::Date::MaxTimeInterval, true},
    {"smallest", -NS::Date::MaxTimeInterval, true},
    {"just too late", std::nextafter(NS::Date::MaxTimeInterval, inf), false},
    {"just too early", std::nextafter(-NS::Date::MaxTimeInterval, -inf), false},
    {"huge", 1e300, false},
    {"largest double", std::numeric_limits<double>::max(), false},
    {"beyond 64-bit milliseconds", 1e17, false},
    {"infinity", inf, false},
    {"minus infinity", -inf, false},
    {"NaN", nan, false},
    {"negative NaN", -nan, false},
};

// The archive with the first occurrence of `from`'s eight bytes (in either byte order) replaced by `to`'s.
QByteArray replaceDouble(QByteArray data, double from, double to)
{
    for (bool swap : {false, true}) {
        char a[8], b[8];
        std::memcpy(a, &from, 8);
        std::memcpy(b, &to, 8);
        if (swap) {
            std::reverse(a, a + 8);
            std::reverse(b, b + 8);
        }
        const qsizetype at = data.indexOf(QByteArray(a, 8));
        if (at >= 0) {
            data.replace(at, 8, QByteArray(b, 8));
            return data;
        }
    }
    ADD_FAILURE() << "no double " << from << " in the archive";
    return data;
}

} // namespace

TEST(Date, EdgeValuesAreValidOrRefusedAndNeverMisconverted)
{
    for (const EdgeCase& c : edgeCases) {
        SCOPED_TRACE(c.name);
        const NS::Date date(c.interval);
        EXPECT_EQ(NS::Date::isValidTimeInterval(c.interval), c.valid);
        EXPECT_EQ(date.isValid(), c.valid);
        // The conversions are defined for every value.
        EXPECT_EQ(date.toQDateTime().isValid(), c.valid);
        EXPECT_EQ(date.description() == QLatin1String("(invalid date)"), !c.valid) << qPrintable(date.description());
        if (c.valid) {
            EXPECT_EQ(NS::Date::dateWithCheckedTimeInterval(c.interval).timeIntervalSinceReferenceDate(), c.interval);
        } else {
            EXPECT_THROW(NS::Date::dateWithCheckedTimeInterval(c.interval, "expiry"), NS::Exception);
        }
    }
    EXPECT_EQ(NS::Date(0).description(), "2001-01-01 00:00:00 +0000");
    EXPECT_EQ(NS::Date(5e9).toQDateTime().date().year(), 2159);
    EXPECT_EQ(NS::Date::distantFuture().description(), "4001-01-01 00:00:00 +0000");
}

TEST(Date, DecodersRefuseInvalidDates)
{
    // The keyed archive's date entry and the sequential stream's date tag.
    const QList<const NS::ClassInfo*> none;
    const double marker = 1234.56789; // not a float, so stored in eight bytes
    const QByteArray keyed = NS::KeyedArchiver::archivedDataWithRootObject(QVariant::fromValue(NS::Date(marker)));
    const QByteArray sequential = NS::Archiver::archivedDataWithRootObject(QVariant::fromValue(NS::Date(marker)));
    ASSERT_FALSE(keyed.isEmpty());
    ASSERT_FALSE(sequential.isEmpty());
    for (const EdgeCase& c : edgeCases) {
        SCOPED_TRACE(c.name);
        QString why;
        const QVariant fromKeyed =
            NS::KeyedUnarchiver::unarchivedObjectOfClasses(none, replaceDouble(keyed, marker, c.interval), &why);
        EXPECT_EQ(fromKeyed.isValid(), c.valid) << qPrintable(why);
        const QVariant fromStream =
            NS::Unarchiver::unarchivedObjectOfClasses(none, replaceDouble(sequential, marker, c.interval), &why);
        EXPECT_EQ(fromStream.isValid(), c.valid) << qPrintable(why);
        if (c.valid) {
            EXPECT_EQ(fromKeyed.value<NS::Date>().timeIntervalSinceReferenceDate(), c.interval);
            EXPECT_EQ(fromStream.value<NS::Date>().timeIntervalSinceReferenceDate(), c.interval);
        }
        // A date inside a value that must be a property list.
        EXPECT_EQ(NS::isPropertyList(QVariantList{QVariant::fromValue(NS::Date(c.interval))}), c.valid);
    }
}
