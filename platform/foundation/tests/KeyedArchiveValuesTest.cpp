// Value classes of keyed archives in the platform's layout: range values and the platform's mutable data.

#include "foundation/KeyedArchiver.h"
#include "foundation/KeyedUnarchiver.h"
#include "foundation/PropertyList.h"
#include "foundation/Range.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// A keyed archive in XML whose root is object 1; `objects` are the entries after "$null".
QByteArray archive(const QByteArray& objects)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
           "<key>$archiver</key><string>NSKeyedArchiver</string>"
           "<key>$version</key><integer>100000</integer>"
           "<key>$top</key><dict><key>root</key><dict><key>CF$UID</key><integer>1</integer></dict></dict>"
           "<key>$objects</key><array><string>$null</string>" +
           objects + "</array></dict></plist>";
}

QByteArray classEntry(const char* name, const char* base = "NSObject")
{
    return QByteArray("<dict><key>$classname</key><string>") + name + "</string><key>$classes</key><array><string>" +
           name + "</string><string>" + base + "</string></array></dict>";
}

QByteArray uidXml(int n) { return "<dict><key>CF$UID</key><integer>" + QByteArray::number(n) + "</integer></dict>"; }

QVariant decode(const QByteArray& data, QString* why) { return NS::KeyedUnarchiver::unarchivedObjectOfClasses({}, data, why); }

} // namespace

TEST(KeyedArchiveValues, RangeValuesRoundTripInThePlatformLayout)
{
    for (NS::Range range : {NS::Range{22, 1}, NS::Range{0, 65536},
                            NS::Range{std::numeric_limits<quint64>::max(), std::numeric_limits<quint64>::max()}}) {
        QString why;
        const QByteArray data = NS::KeyedArchiver::archivedDataWithRootObject(
            QVariantMap{{QStringLiteral("ports"), QVariant::fromValue(range)}}, &why);
        ASSERT_FALSE(data.isEmpty()) << qPrintable(why);
        const QVariant back = decode(data, &why).toMap().value(QStringLiteral("ports"));
        ASSERT_EQ(back.metaType(), QMetaType::fromType<NS::Range>()) << qPrintable(why);
        EXPECT_EQ(back.value<NS::Range>(), range);

        // The layout: an NSValue entry with "NS.special" 4 and the two numbers as references to integers.
        const QVariantList objects = NS::PropertyList::read(data).toMap().value(QStringLiteral("$objects")).toList();
        bool found = false;
        for (const QVariant& entry : objects) {
            const QVariantMap dict = entry.toMap();
            if (!dict.contains(QStringLiteral("NS.special")))
                continue;
            found = true;
            EXPECT_EQ(dict.value(QStringLiteral("NS.special")).toLongLong(), 4);
            const auto location = dict.value(QStringLiteral("NS.rangeval.location")).value<NS::PropertyListUID>();
            const auto length = dict.value(QStringLiteral("NS.rangeval.length")).value<NS::PropertyListUID>();
            EXPECT_EQ(objects.value(qsizetype(location.value)).toULongLong(), range.location);
            EXPECT_EQ(objects.value(qsizetype(length.value)).toULongLong(), range.length);
            const QVariantMap cls = objects.value(qsizetype(dict.value(QStringLiteral("$class")).value<NS::PropertyListUID>().value)).toMap();
            EXPECT_EQ(cls.value(QStringLiteral("$classname")).toString(), "NSValue");
        }
        EXPECT_TRUE(found);
    }
}

TEST(KeyedArchiveValues, RangeValuesAndMutableDataOfOtherWriters)
{
    struct Case {
        const char* name;
        QByteArray objects;
        QVariant expected; // invalid: refused
    } cases[] = {
        {"range, numbers as references",
         "<dict><key>NS.special</key><integer>4</integer><key>NS.rangeval.location</key>" + uidXml(3) +
             "<key>NS.rangeval.length</key>" + uidXml(4) + "<key>$class</key>" + uidXml(2) + "</dict>" +
             classEntry("NSValue") + "<integer>8000</integer><integer>10</integer>",
         QVariant::fromValue(NS::Range{8000, 10})},
        {"range, inline numbers",
         "<dict><key>NS.special</key><integer>4</integer><key>NS.rangeval.location</key><integer>7</integer>"
         "<key>NS.rangeval.length</key><integer>0</integer><key>$class</key>" + uidXml(2) + "</dict>" + classEntry("NSValue"),
         QVariant::fromValue(NS::Range{7, 0})},
        {"point value",
         "<dict><key>NS.special</key><integer>1</integer><key>NS.pointval</key><string>{1, 2}</string>"
         "<key>$class</key>" + uidXml(2) + "</dict>" + classEntry("NSValue"),
         QVariant()},
        {"negative location",
         "<dict><key>NS.special</key><integer>4</integer><key>NS.rangeval.location</key><integer>-1</integer>"
         "<key>NS.rangeval.length</key><integer>1</integer><key>$class</key>" + uidXml(2) + "</dict>" + classEntry("NSValue"),
         QVariant()},
        {"range without length",
         "<dict><key>NS.special</key><integer>4</integer><key>NS.rangeval.location</key><integer>1</integer>"
         "<key>$class</key>" + uidXml(2) + "</dict>" + classEntry("NSValue"),
         QVariant()},
        {"range with a text length",
         "<dict><key>NS.special</key><integer>4</integer><key>NS.rangeval.location</key><integer>1</integer>"
         "<key>NS.rangeval.length</key>" + uidXml(3) + "<key>$class</key>" + uidXml(2) + "</dict>" + classEntry("NSValue") +
             "<string>5</string>",
         QVariant()},
        {"mutable data, inline bytes",
         "<dict><key>NS.data</key><data>AAEC</data><key>$class</key>" + uidXml(2) + "</dict>" +
             classEntry("NSMutableData", "NSData"),
         QByteArray("\x00\x01\x02", 3)},
        {"mutable data, referenced bytes",
         "<dict><key>NS.data</key>" + uidXml(3) + "<key>$class</key>" + uidXml(2) + "</dict>" +
             classEntry("NSMutableData", "NSData") + "<data>/w==</data>",
         QByteArray("\xff", 1)},
        {"mutable data without bytes",
         "<dict><key>$class</key>" + uidXml(2) + "</dict>" + classEntry("NSMutableData", "NSData"), QVariant()},
        {"mutable data referring to itself",
         "<dict><key>NS.data</key>" + uidXml(1) + "<key>$class</key>" + uidXml(2) + "</dict>" +
             classEntry("NSMutableData", "NSData"),
         QVariant()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString why;
        const QVariant v = decode(archive(c.objects), &why);
        if (!c.expected.isValid()) {
            EXPECT_FALSE(v.isValid());
            EXPECT_FALSE(why.isEmpty());
            continue;
        }
        ASSERT_TRUE(v.isValid()) << qPrintable(why);
        EXPECT_EQ(v.metaType(), c.expected.metaType());
        EXPECT_EQ(v, c.expected);
    }
}
