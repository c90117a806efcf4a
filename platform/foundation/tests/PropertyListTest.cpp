#include "foundation/Date.h"
#include "foundation/Object.h"
#include "foundation/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <random>

using NS::PropertyList;
using Format = NS::PropertyList::Format;

namespace {

QVariantMap sampleTree()
{
    QVariantMap inner;
    inner["empty array"] = QVariantList{};
    inner["empty dict"] = QVariantMap{};
    inner["empty string"] = QString();
    inner["empty data"] = QByteArray();
    QVariantMap root;
    root["string"] = QString::fromUtf8("Grüße, 世界 🚀");
    root["data"] = QByteArray("\x00\x01\xff binary", 10);
    root["int"] = qint64(42);
    root["negative"] = qint64(-7);
    root["int64 min"] = std::numeric_limits<qint64>::min();
    root["int64 max"] = std::numeric_limits<qint64>::max();
    root["uint64 max"] = std::numeric_limits<quint64>::max();
    root["just above int64"] = quint64(std::numeric_limits<qint64>::max()) + 1;
    root["real"] = 3.25;
    root["negative real"] = -1e-300;
    root["true"] = true;
    root["false"] = false;
    root["date"] = QVariant::fromValue(NS::Date(123456789.5));
    root["date before 2001"] = QVariant::fromValue(NS::Date(-0.25));
    root["list"] = QVariantList{qint64(1), QString("two"), QVariantList{3.5, QVariantMap{{"k", true}}}};
    root["nested"] = inner;
    return root;
}

// Compares two trees, printing the path of the first difference.
void expectSameTree(const QVariant& expected, const QVariant& actual, const QString& path = "/")
{
    ASSERT_EQ(expected.metaType(), actual.metaType()) << path.toStdString() << ": " << expected.typeName()
                                                      << " vs " << actual.typeName();
    if (expected.metaType() == QMetaType::fromType<QVariantMap>()) {
        QVariantMap e = expected.toMap(), a = actual.toMap();
        ASSERT_EQ(e.keys(), a.keys()) << path.toStdString();
        for (auto it = e.cbegin(); it != e.cend(); ++it)
            expectSameTree(it.value(), a.value(it.key()), path + it.key() + "/");
    } else if (expected.metaType() == QMetaType::fromType<QVariantList>()) {
        QVariantList e = expected.toList(), a = actual.toList();
        ASSERT_EQ(e.size(), a.size()) << path.toStdString();
        for (qsizetype i = 0; i < e.size(); ++i)
            expectSameTree(e[i], a[i], path + QString::number(i) + "/");
    } else if (expected.metaType() == QMetaType::fromType<NS::Date>()) {
        EXPECT_DOUBLE_EQ(expected.value<NS::Date>().timeIntervalSinceReferenceDate(),
                         actual.value<NS::Date>().timeIntervalSinceReferenceDate())
            << path.toStdString();
    } else {
        EXPECT_EQ(expected, actual) << path.toStdString();
    }
}

TEST(PropertyList, RoundTripsEveryTypeInBothForms)
{
    const QVariantMap tree = sampleTree();
    for (Format format : {Format::Binary, Format::XML}) {
        SCOPED_TRACE(format == Format::Binary ? "binary" : "xml");
        QString error;
        QByteArray data = PropertyList::write(tree, format, &error);
        ASSERT_FALSE(data.isEmpty()) << error.toStdString();
        EXPECT_EQ(data.startsWith("bplist00"), format == Format::Binary);
        Format detected = format == Format::Binary ? Format::XML : Format::Binary;
        QVariant back = PropertyList::read(data, &error, &detected);
        ASSERT_TRUE(back.isValid()) << error.toStdString();
        EXPECT_EQ(detected, format);
        if (format == Format::XML) {
            // XML dates hold whole seconds only.
            QVariantMap expected = tree;
            expected["date"] = QVariant::fromValue(NS::Date(123456789));
            expected["date before 2001"] = QVariant::fromValue(NS::Date(-1));
            QVariantMap actual = back.toMap();
            EXPECT_NEAR(actual["date before 2001"].value<NS::Date>().timeIntervalSinceReferenceDate(), -0.25, 1.0);
            actual["date before 2001"] = expected["date before 2001"];
            expectSameTree(expected, actual);
        } else {
            expectSameTree(tree, back);
        }
    }
}

TEST(PropertyList, AcceptsOtherNumericTypesOnWrite)
{
    QVariantList in{QVariant(int(-3)), QVariant(uint(4000000000u)), QVariant(qlonglong(-5)),
                    QVariant(qulonglong(6)), QVariant(float(1.5f)), QVariant(QStringList{"a", "b"})};
    QString error;
    QVariant back = PropertyList::read(PropertyList::write(in, Format::Binary, &error), &error);
    ASSERT_TRUE(back.isValid()) << error.toStdString();
    QVariantList out = back.toList();
    ASSERT_EQ(out.size(), 6);
    EXPECT_EQ(out[0], QVariant(qint64(-3)));
    EXPECT_EQ(out[1], QVariant(qint64(4000000000)));
    EXPECT_EQ(out[2], QVariant(qint64(-5)));
    EXPECT_EQ(out[3], QVariant(qint64(6)));
    EXPECT_EQ(out[4], QVariant(1.5));
    EXPECT_EQ(out[5], QVariant(QVariantList{"a", "b"}));
}

TEST(PropertyList, UIDsRoundTripInBothForms)
{
    const QVariant uid = QVariant::fromValue(NS::PropertyListUID{5});
    const QVariantList in{uid, QVariantMap{{"CF$UID", "not a number"}}};
    for (Format format : {Format::Binary, Format::XML}) {
        QString error;
        QVariantList out = PropertyList::read(PropertyList::write(in, format, &error), &error).toList();
        ASSERT_EQ(out.size(), 2) << error.toStdString();
        EXPECT_EQ(out[0].value<NS::PropertyListUID>(), NS::PropertyListUID{5});
        EXPECT_EQ(out[1], in[1]); // only an integer makes a UID
    }
}

TEST(PropertyList, RefusesValuesThatAreNotPropertyLists)
{
    struct Case {
        const char* name;
        QVariant value;
    } cases[] = {
        {"nil", QVariant()},
        {"object", NS::wrap(NS::make<NS::Object>())},
        {"object in array", QVariantList{1, NS::wrap(NS::make<NS::Object>())}},
        {"nil in dictionary", QVariantMap{{"k", QVariant()}}},
        {"date out of range", QVariant::fromValue(NS::Date::distantFuture())},
        {"string with NUL", QString(QChar(0))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_TRUE(PropertyList::write(c.value, Format::Binary, &error).isEmpty());
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_TRUE(PropertyList::isPropertyList(sampleTree()));
    EXPECT_FALSE(PropertyList::isPropertyList(cases[2].value));
    EXPECT_FALSE(PropertyList::isPropertyList(QVariant()));
    EXPECT_FALSE(PropertyList::isPropertyList(QVariant::fromValue(NS::PropertyListUID{1})));
}

TEST(PropertyList, ReadsAPlatformXmlFile)
{
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<!-- a comment with <array> inside -->
	<key>CFBundleIdentifier</key>
	<string>com.example.app &amp; more</string>
	<key>startTimestamp</key>
	<date>2015-03-01T12:00:00Z</date>
	<key>LSMinimumSystemVersion</key>
	<real>10.5</real>
	<key>Count</key>
	<integer>-12</integer>
	<key>Flags</key>
	<array><true/><false/></array>
</dict>
</plist>
)";
    QString error;
    QVariantMap map = PropertyList::read(xml, &error).toMap();
    ASSERT_FALSE(map.isEmpty()) << error.toStdString();
    EXPECT_EQ(map["CFBundleIdentifier"], QVariant(QString("com.example.app & more")));
    EXPECT_EQ(map["startTimestamp"].value<NS::Date>().toQDateTime(),
              QDateTime(QDate(2015, 3, 1), QTime(12, 0), Qt::UTC));
    EXPECT_EQ(map["LSMinimumSystemVersion"], QVariant(10.5));
    EXPECT_EQ(map["Count"], QVariant(qint64(-12)));
    EXPECT_EQ(map["Flags"], QVariant(QVariantList{true, false}));
}

TEST(PropertyList, FilesAreWrittenAtomicallyAndReadBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.plist");
    QString error;
    ASSERT_TRUE(PropertyList::writeFile(path, sampleTree(), Format::XML, &error)) << error.toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"settings.plist"}); // no temporary left
    EXPECT_EQ(PropertyList::readFile(path, &error).toMap()["string"], sampleTree()["string"]);

    // A failed write leaves the old file alone.
    EXPECT_FALSE(PropertyList::writeFile(path, NS::wrap(NS::make<NS::Object>()), Format::XML, &error));
    EXPECT_TRUE(PropertyList::readFile(path, &error).isValid());

    EXPECT_FALSE(PropertyList::readFile(dir.filePath("missing.plist"), &error).isValid());
    EXPECT_TRUE(error.contains("missing.plist"));
}

// --- Untrusted input ------------------------------------------------------------------------------------------

TEST(PropertyList, MalformedInputAnswersAnError)
{
    struct Case {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"empty", QByteArray()},
        {"garbage", QByteArray("hello world")},
        {"binary header only", QByteArray("bplist00")},
        {"other binary version", QByteArray("bplist15") + QByteArray(40, '\0')},
        {"unclosed xml", QByteArray("<plist><dict><key>a</key>")},
        {"xml wrong close", QByteArray("<plist><array></dict></plist>")},
        {"binary zero trailer", QByteArray("bplist00") + QByteArray(1, '\x08') + QByteArray(32, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(PropertyList::read(c.data, &error).isValid());
        EXPECT_FALSE(error.isEmpty());
    }
}

QByteArray binaryPlist(const QByteArray& objectData, const std::vector<quint64>& offsets, quint64 top)
{
    // Assembles a binary list from raw object bytes (placed after the header) and their offsets.
    QByteArray out = "bplist00" + objectData;
    const quint64 tableOffset = quint64(out.size());
    for (quint64 offset : offsets) {
        out.append(char(offset >> 8));
        out.append(char(offset & 0xff));
    }
    QByteArray trailer(32, '\0');
    trailer[6] = 2; // offset size
    trailer[7] = 2; // reference size
    auto put = [&](int at, quint64 v) {
        for (int i = 0; i < 8; ++i)
            trailer[at + i] = char(v >> (56 - 8 * i));
    };
    put(8, offsets.size());
    put(16, top);
    put(24, tableOffset);
    return out + trailer;
}

TEST(PropertyList, DeepNestingAndSharedExpansionAreRefused)
{
    QString error;
    // XML nested far deeper than the limit.
    const int levels = 100000;
    QByteArray xml = "<plist>" + QByteArray("<array>").repeated(levels) + QByteArray("</array>").repeated(levels) + "</plist>";
    EXPECT_FALSE(PropertyList::read(xml, &error).isValid());
    EXPECT_TRUE(error.contains("deeper")) << error.toStdString();

    // Binary: object i is a one-element array holding object i+1.
    {
        QByteArray objects;
        std::vector<quint64> offsets;
        const int n = 20000;
        for (int i = 0; i < n; ++i) {
            offsets.push_back(8 + quint64(objects.size()));
            if (i + 1 < n) {
                objects.append(char(0xA1));
                objects.append(char((i + 1) >> 8));
                objects.append(char((i + 1) & 0xff));
            } else {
                objects.append(char(0x08)); // false
            }
        }
        EXPECT_FALSE(PropertyList::read(binaryPlist(objects, offsets, 0), &error).isValid());
        EXPECT_TRUE(error.contains("deeper")) << error.toStdString();
    }
    // Binary: 64 arrays each referencing the next one twice expand to 2^64 values.
    {
        QByteArray objects;
        std::vector<quint64> offsets;
        const int n = 64;
        for (int i = 0; i < n; ++i) {
            offsets.push_back(8 + quint64(objects.size()));
            if (i + 1 < n) {
                objects.append(char(0xA2));
                for (int k = 0; k < 2; ++k) {
                    objects.append(char(0));
                    objects.append(char(i + 1));
                }
            } else {
                objects.append(char(0x09));
            }
        }
        EXPECT_FALSE(PropertyList::read(binaryPlist(objects, offsets, 0), &error).isValid());
        EXPECT_TRUE(error.contains("values")) << error.toStdString();
    }
    // Binary: an array that contains itself, and one whose count runs past the object table.
    EXPECT_FALSE(PropertyList::read(binaryPlist(QByteArray("\xA1\x00\x00", 3), {8}, 0), &error).isValid());
    EXPECT_TRUE(error.contains("cycle")) << error.toStdString();
    EXPECT_FALSE(PropertyList::read(binaryPlist(QByteArray("\xAF\x13\xff\xff\xff\xff\x00\x00", 8), {8}, 0), &error)
                     .isValid());
    // A bounded shared structure is fine and expands.
    QVariant shared = PropertyList::read(binaryPlist(QByteArray("\xA2\x00\x01\x00\x01\x09", 6), {8, 13}, 0), &error);
    EXPECT_EQ(shared, QVariant(QVariantList{true, true})) << error.toStdString();
}

TEST(PropertyList, TruncatedAndCorruptedInputNeverCrashes)
{
    QVariantMap tree = sampleTree();
    tree.remove("date before 2001");
    std::mt19937 random(20261214);
    for (Format format : {Format::Binary, Format::XML}) {
        const QByteArray valid = PropertyList::write(tree, format);
        ASSERT_FALSE(valid.isEmpty());
        for (qsizetype cut = 0; cut < valid.size(); cut += (format == Format::Binary ? 1 : 7)) {
            QString error;
            QVariant v = PropertyList::read(valid.left(cut), &error);
            if (!v.isValid()) {
                EXPECT_FALSE(error.isEmpty());
            }
        }
        for (int round = 0; round < 3000; ++round) {
            QByteArray broken = valid;
            const int flips = 1 + int(random() % 4);
            for (int i = 0; i < flips; ++i)
                broken[qsizetype(random() % quint32(broken.size()))] = char(random() & 0xff);
            QString error;
            QVariant v = PropertyList::read(broken, &error);
            if (!v.isValid()) {
                EXPECT_FALSE(error.isEmpty());
            }
        }
    }
}

} // namespace
