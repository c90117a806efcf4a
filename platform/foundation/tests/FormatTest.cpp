#include "foundation/Date.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/IndexSet.h"
#include "foundation/Null.h"
#include "foundation/Range.h"

#include "testsupport/QtPrinters.h"

#include <gtest/gtest.h>
#include <string>

namespace {

class Thing : public NS::Object {
public:
    QString description() const override { return QStringLiteral("a thing"); }
};

TEST(Format, IntegerConversions)
{
    struct Case {
        QString got;
        const char* expected;
    } cases[] = {
        {NS::format("%d", 42), "42"},
        {NS::format("%i|%5d|%-5d|%05d", -7, 42, 42, 42), "-7|   42|42   |00042"},
        {NS::format("%+d % d", 3, 3), "+3  3"},
        {NS::format("%u", 4000000000u), "4000000000"},
        {NS::format("%u", -1), "4294967295"},                  // a C int read as unsigned
        {NS::format("%d", qint64(0x100000005LL)), "5"},        // no length modifier: 32 bits
        {NS::format("%ld %lld %qd", qint64(-5000000000LL), qint64(-5000000000LL), qint64(1) << 40),
         "-5000000000 -5000000000 1099511627776"},
        {NS::format("%lu %llu", ~quint64(0), quint64(1) << 63), "18446744073709551615 9223372036854775808"},
        {NS::format("%zu", size_t(17)), "17"},
        {NS::format("%hhd %hd", 300, 70000), "44 4464"},
        {NS::format("%x %X %02x %02x %#x", 255, 255, 5, 0x1ff, 255), "ff FF 05 1ff 0xff"},
        {NS::format("%08lx", 0xbeefLL), "0000beef"},
        {NS::format("%o", 8), "10"},
        {NS::format("%.3d", 7), "007"},
        {NS::format("%*d|%-*d", 4, 1, 3, 2), "   1|2  "},
        {NS::format("%d", true), "1"},
        {NS::format("%d", 'A'), "65"},
        {NS::format("%d", QVariant(12)), "12"},
        {NS::format("%d", QStringLiteral(" 12abc")), "12"}, // a numeric string reads leniently
        {NS::format("%lu", 3.9), "3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, QString::fromUtf8(c.expected));
}

TEST(Format, FloatingPointConversions)
{
    struct Case {
        QString got;
        const char* expected;
    } cases[] = {
        {NS::format("%f", 1.5), "1.500000"},
        {NS::format("%lf", 1.5), "1.500000"},
        {NS::format("%.2f", 3.14159), "3.14"},
        {NS::format("%8.3f|", -2.0), "  -2.000|"},
        {NS::format("%e", 12345.678), "1.234568e+04"},
        {NS::format("%g %g", 0.0001, 1e20), "0.0001 1e+20"},
        {NS::format("%.0f", 2.5), "2"},
        {NS::format("%f", 3), "3.000000"}, // an integer given for %f prints its value
        {NS::format("%f", 1.0f), "1.000000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, QString::fromUtf8(c.expected));
}

TEST(Format, ObjectsStringsAndCharacters)
{
    auto thing = std::make_shared<Thing>();
    const Thing* raw = thing.get();
    NS::ObjectRef nil;
    std::string stdText = "std";
    struct Case {
        QString got;
        const char* expected;
    } cases[] = {
        {NS::format("%@", QStringLiteral("Grüße")), "Grüße"},
        {NS::format("<%@>", thing), "<a thing>"},
        {NS::format("<%@>", raw), "<a thing>"},
        {NS::format("%@", nil), "(null)"},
        {NS::format("%@", QVariant()), "(null)"},
        {NS::format("%@", NS::wrap(thing)), "a thing"},
        {NS::format("%@", NS::null()), "<null>"},
        {NS::format("%@", QVariant(true)), "1"},
        {NS::format("%@ %@", 42, 0.5), "42 0.5"},
        {NS::format("%@", NS::Date()), "2001-01-01 00:00:00 +0000"},
        {NS::format("%@", NS::Range{2, 3}), "NSRange: {2, 3}"},
        {NS::format("[%10@][%-4@]", QStringLiteral("right"), QStringLiteral("l")), "[     right][l   ]"},
        {NS::format("%.3@", QStringLiteral("abcdef")), "abc"},
        {NS::format("%s", "Grüße"), "Grüße"},
        {NS::format("%s|%s|%s", stdText, QByteArray("bytes"), QStringLiteral("qstring")), "std|bytes|qstring"},
        {NS::format("%s", static_cast<const char*>(nullptr)), "(null)"},
        {NS::format("%.2s|%4s", "abc", "x"), "ab|   x"},
        {NS::format("%S", u"utf16"), "utf16"},
        {NS::format("%c%c", 'o', 'k'), "ok"},
        {NS::format("%C", char16_t(0xF704)), "\uF704"},
        {NS::format("%C", 0x20AC), "€"},
        {NS::format("%C", QChar(u'ß')), "ß"},
        {NS::format("100%%"), "100%"},
        {NS::format("A profile named “%@” exists already.", QStringLiteral("Work")),
         "A profile named “Work” exists already."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, QString::fromUtf8(c.expected));
}

TEST(Format, PointersAndIntegersInPointerFormat)
{
    EXPECT_EQ(NS::format("<%@: %p>", QStringLiteral("Id"), 42), "<Id: 0x2a>");
    EXPECT_EQ(NS::format("%p", quint64(0xdeadbeef)), "0xdeadbeef");
    EXPECT_EQ(NS::format("%p", nullptr), "0x0");
    int x = 0;
    EXPECT_EQ(NS::format("%p", &x), QStringLiteral("0x%1").arg(quintptr(&x), 0, 16));
    auto thing = std::make_shared<Thing>();
    EXPECT_EQ(NS::format("%p", thing), QStringLiteral("0x%1").arg(quintptr(thing.get()), 0, 16));
    EXPECT_EQ(NS::format("%p", NS::wrap(thing)), QStringLiteral("0x%1").arg(quintptr(thing.get()), 0, 16));
}

TEST(Format, PositionalArguments)
{
    EXPECT_EQ(NS::format("%2$@ %1$@", QStringLiteral("world"), QStringLiteral("hello")), "hello world");
    EXPECT_EQ(NS::format("%1$d-%1$d", 7), "7-7");
    EXPECT_EQ(NS::format("%2$lu of %1$@", QStringLiteral("all"), 3u), "3 of all");
}

TEST(Format, MismatchedOrMissingArgumentsNeverCrash)
{
    struct Case {
        QString got;
        const char* expected;
    } cases[] = {
        {NS::format("%@ and %@", QStringLiteral("one")), "one and (null)"},
        {NS::format("[%d][%f][%p][%c][%x]"), "[][][][][]"},
        {NS::format("%s"), "(null)"},
        {NS::format("%5$@", 1), "(null)"},
        {NS::format("%", 1), "%"},
        {NS::format("50%"), "50%"},
        {NS::format("%l", 1), "%l"},
        {NS::format("%k|%d", 1), "%k|1"}, // an unknown conversion takes no argument
        {NS::format("%n%d", 5, 6), "6"},    // %n never writes
        {NS::format("%d", QVariantList{1}), "0"},
        {NS::format("%99999999999d", 1).trimmed(), "1"}, // absurd widths are capped, not honoured
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, QString::fromUtf8(c.expected));
    EXPECT_LE(NS::format("%99999999999d", 1).size(), 65536);
    EXPECT_EQ(NS::format("%.*f", 2, 1.0), "1.00");
    EXPECT_EQ(NS::format("%*d", -3, 1), "1  "); // a negative width left-justifies
}

TEST(Format, RaiseTakesAFormattedReason)
{
    try {
        NS::raise(NS::RangeException, "index %lu beyond bounds [0 .. %lu]", 5u, 3u);
        FAIL() << "did not raise";
    } catch (const NS::Exception& e) {
        EXPECT_EQ(e.name(), "NSRangeException");
        EXPECT_EQ(e.reason(), "index 5 beyond bounds [0 .. 3]");
    }
}

TEST(DateDescription, PrintsWholeSecondsInUtc)
{
    struct Case {
        NS::Date date;
        const char* expected;
    } cases[] = {
        {NS::Date(), "2001-01-01 00:00:00 +0000"},
        {NS::Date(0.999), "2001-01-01 00:00:00 +0000"},
        {NS::Date(-0.5), "2000-12-31 23:59:59 +0000"}, // truncated towards the past
        {NS::Date::dateWithTimeIntervalSince1970(0), "1970-01-01 00:00:00 +0000"},
        {NS::Date::dateWithTimeIntervalSince1970(1797240601.25), "2026-12-14 09:30:01 +0000"},
        {NS::Date::distantFuture(), "4001-01-01 00:00:00 +0000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NS::format("%@", c.date), QString::fromUtf8(c.expected));
}

} // namespace
