#include "foundation/Null.h"
#include "foundation/Number.h"

#include "testsupport/QtPrinters.h"

#include <QVariant>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

TEST(NumberParse, IntegersAreReadLeniently)
{
    struct Case {
        const char* text;
        qint32 intValue;
        qint64 longLong;
    } cases[] = {
        {"12", 12, 12},
        {"  \t\n-42abc", -42, -42},
        {"+7", 7, 7},
        {"3.9", 3, 3},
        {"abc", 0, 0},
        {"", 0, 0},
        {"-", 0, 0},
        {"- 5", 0, 0},
        {"0x1f", 0, 0},
        {"12 34", 12, 12},
        {"\u00a0 8", 8, 8}, // no-break space is white space
        {"2147483647", 2147483647, 2147483647LL},
        {"2147483648", 2147483647, 2147483648LL},   // int clamps
        {"-2147483649", -2147483647 - 1, -2147483649LL},
        {"99999999999999999999", 2147483647, std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", -2147483647 - 1, std::numeric_limits<qint64>::min()},
        {"-99999999999999999999", -2147483647 - 1, std::numeric_limits<qint64>::min()},
        {"\u0661\u0662", 0, 0}, // only ASCII digits count
    };
    for (const Case& c : cases) {
        QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(NS::intValue(text), c.intValue) << c.text;
        EXPECT_EQ(NS::longLongValue(text), c.longLong) << c.text;
        EXPECT_EQ(NS::integerValue(QVariant(text)), c.longLong) << c.text;
        EXPECT_EQ(NS::intValue(QVariant(text)), c.intValue) << c.text;
    }
    EXPECT_EQ(NS::unsignedLongLongValue(QStringLiteral("18446744073709551615")), ~quint64(0));
    EXPECT_EQ(NS::unsignedLongLongValue(QStringLiteral("-1")), ~quint64(0));
    EXPECT_EQ(NS::unsignedLongLongValue(QStringLiteral("99999999999999999999999")), ~quint64(0));
}

TEST(NumberParse, DoublesAreReadLeniently)
{
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"1.5", 1.5},       {"  -0.25x", -0.25}, {".5", 0.5},   {"5.", 5.0},     {"1e3", 1000.0},
        {"1e", 1.0},        {"2E-2", 0.02},      {"1,5", 1.0},  {"abc", 0.0},    {".", 0.0},
        {"inf", 0.0},       {"nan", 0.0},        {"0x10", 0.0}, {"+3", 3.0},     {"1e+2zz", 100.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(NS::doubleValue(QString::fromUtf8(c.text)), c.value) << c.text;
    EXPECT_TRUE(std::isinf(NS::doubleValue(QStringLiteral("1e999"))));
    EXPECT_FLOAT_EQ(NS::floatValue(QStringLiteral("0.1")), 0.1f);
}

TEST(NumberParse, BooleansOfStrings)
{
    const char* yes[] = {"YES", "y", "true", "T", "1", "9", "  +0007", "-1", "0001x", "Yellow"};
    const char* no[] = {"NO", "false", "0", "000", "", "   ", "0.5", "-", "n", "x1", "+-1"};
    for (const char* t : yes)
        EXPECT_TRUE(NS::boolValue(QString::fromUtf8(t))) << t;
    for (const char* t : no)
        EXPECT_FALSE(NS::boolValue(QString::fromUtf8(t))) << t;
}

TEST(Number, AccessorsConvertBetweenKinds)
{
    EXPECT_EQ(NS::intValue(QVariant(true)), 1);
    EXPECT_EQ(NS::intValue(QVariant(qint64(0x100000005LL))), 5); // the low 32 bits, as a C cast
    EXPECT_EQ(NS::intValue(QVariant(3.99)), 3);
    EXPECT_EQ(NS::intValue(QVariant(-3.99)), -3);
    EXPECT_EQ(NS::intValue(QVariant(1e20)), std::numeric_limits<qint32>::max()); // saturates
    EXPECT_EQ(NS::longLongValue(QVariant(std::nan(""))), 0);
    EXPECT_EQ(NS::unsignedLongLongValue(QVariant(qint64(-1))), ~quint64(0));
    EXPECT_EQ(NS::longLongValue(QVariant(~quint64(0))), -1);
    EXPECT_DOUBLE_EQ(NS::doubleValue(QVariant(quint64(1) << 63)), 9223372036854775808.0);
    EXPECT_TRUE(NS::boolValue(QVariant(0.5)));
    EXPECT_FALSE(NS::boolValue(QVariant(0)));

    // Non-numbers read as 0.
    for (const QVariant& v : {QVariant(), NS::null(), QVariant(QByteArray("12")), QVariant(QVariantList{1})}) {
        EXPECT_EQ(NS::intValue(v), 0);
        EXPECT_FALSE(NS::boolValue(v));
        EXPECT_EQ(NS::doubleValue(v), 0.0);
        EXPECT_EQ(NS::stringValue(v), "");
        EXPECT_FALSE(NS::isNumber(v));
    }
    EXPECT_FALSE(NS::isNumber(QVariant(QStringLiteral("1"))));
    EXPECT_TRUE(NS::isNumber(QVariant(false)));
    EXPECT_TRUE(NS::isBoolNumber(QVariant(false)));
    EXPECT_FALSE(NS::isBoolNumber(QVariant(0)));
}

TEST(Number, StringValues)
{
    struct Case {
        QVariant value;
        const char* text;
    } cases[] = {
        {QVariant(true), "1"},
        {QVariant(false), "0"},
        {QVariant(-42), "-42"},
        {QVariant(~quint64(0)), "18446744073709551615"},
        {QVariant(0.1), "0.1"},
        {QVariant(3.0), "3"},
        {QVariant(-2.5), "-2.5"},
        {QVariant(1e15), "1000000000000000"},
        {QVariant(1e20), "1e+20"},
        {QVariant(1.5e-7), "1.5e-07"},
        {QVariant(0.0001), "0.0001"},
        {QVariant(123456.789), "123456.789"},
        {QVariant(0.1f), "0.1"},
        {QVariant(std::numeric_limits<double>::infinity()), "inf"},
        {QVariant(QStringLiteral("text")), "text"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NS::stringValue(c.value), QString::fromUtf8(c.text)) << c.text;
}

TEST(Number, EqualityComparisonAndHashAcrossKinds)
{
    const double nan = std::nan("");
    struct Case {
        QVariant a, b;
        NS::ComparisonResult order;
    } cases[] = {
        {QVariant(5), QVariant(5.0), NS::OrderedSame},
        {QVariant(true), QVariant(1), NS::OrderedSame},
        {QVariant(qint64(-1)), QVariant(~quint64(0)), NS::OrderedAscending},
        {QVariant(~quint64(0)), QVariant(qint64(-1)), NS::OrderedDescending},
        {QVariant(quint64(1) << 63), QVariant(9223372036854775807LL), NS::OrderedDescending},
        {QVariant(9007199254740993LL), QVariant(9007199254740992.0), NS::OrderedDescending}, // no rounding
        {QVariant(1.5), QVariant(2), NS::OrderedAscending},
        {QVariant(nan), QVariant(nan), NS::OrderedSame},
        {QVariant(nan), QVariant(-1e300), NS::OrderedAscending},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NS::compareNumbers(c.a, c.b), c.order) << NS::stringValue(c.a).toStdString() << " vs "
                                                         << NS::stringValue(c.b).toStdString();
        EXPECT_EQ(NS::isEqualToNumber(c.a, c.b), c.order == NS::OrderedSame);
        if (c.order == NS::OrderedSame) {
            EXPECT_EQ(NS::hashNumber(c.a), NS::hashNumber(c.b));
        }
    }
    EXPECT_FALSE(NS::isEqualToNumber(QVariant(1), QVariant(QStringLiteral("1"))));
    EXPECT_EQ(NS::hashNumber(QVariant(quint64(7))), NS::hashNumber(QVariant(7.0)));
}

TEST(Null, IsOneSharedMarkerDistinctFromNil)
{
    QVariant a = NS::null(), b = NS::null();
    EXPECT_TRUE(NS::isNull(a));
    EXPECT_EQ(NS::unwrapObject(a), NS::unwrapObject(b));
    EXPECT_FALSE(NS::isNull(QVariant()));
    EXPECT_TRUE(NS::isNilOrNull(QVariant()));
    EXPECT_FALSE(NS::isNull(QVariant(0)));
    EXPECT_EQ(NS::Null::null()->className(), "NSNull");
    EXPECT_EQ(NS::Null::null()->description(), "<null>");
    EXPECT_EQ(NS::Null::null()->copy(), NS::Null::null());
    // One made by class name (as a decoder does) is still the null marker.
    NS::ObjectRef made = NS::ClassRegistry::instantiate("NSNull");
    ASSERT_TRUE(made);
    EXPECT_TRUE(NS::isNull(NS::wrap(made)));
    EXPECT_TRUE(made->isEqual(NS::Null::null().get()));
}

} // namespace
