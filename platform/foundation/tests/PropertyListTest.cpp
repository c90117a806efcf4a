#include "foundation/Date.h"
#include "foundation/Object.h"
#include "foundation/PropertyList.h"
#include "foundation/Values.h"

#include <QDir>
#include <QStringEncoder>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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
        {"date out of range", QVariant::fromValue(NS::Date(3124137600.0))}, // 2100
        {"infinite date", QVariant::fromValue(NS::Date(std::numeric_limits<double>::infinity()))},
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

// Programs store the distant past and future as "never"; the writer's library holds only 32-bit seconds.
TEST(PropertyList, DistantDatesSurviveBothForms)
{
    const QVariantMap dates{{"future", QVariant::fromValue(NS::Date::distantFuture())},
                            {"past", QVariant::fromValue(NS::Date::distantPast())},
                            {"ordinary", QVariant::fromValue(NS::Date(123456789.0))}};
    for (Format format : {Format::Binary, Format::XML}) {
        SCOPED_TRACE(format == Format::Binary ? "binary" : "XML");
        QString error;
        const QByteArray bytes = PropertyList::write(dates, format, &error);
        ASSERT_FALSE(bytes.isEmpty()) << error.toStdString();
        const QVariantMap back = PropertyList::read(bytes, &error).toMap();
        ASSERT_EQ(back.size(), 3) << error.toStdString();
        EXPECT_EQ(back["future"].value<NS::Date>(), NS::Date::distantFuture());
        EXPECT_EQ(back["past"].value<NS::Date>(), NS::Date::distantPast());
        EXPECT_EQ(back["ordinary"].value<NS::Date>(), NS::Date(123456789.0));
    }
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

// --- What the reader makes of edge cases of both forms --------------------------------------------------------

namespace {

QByteArray xmlPlist(const QByteArray& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
}

QByteArray utf16Plist(const QByteArray& body, QStringEncoder::Encoding encoding)
{
    QString text = QString::fromUtf8("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<plist version=\"1.0\">" + body +
                                     "</plist>\n");
    QStringEncoder encoder(encoding, QStringEncoder::Flag::WriteBom);
    return encoder(text);
}

// A one-object binary list holding the given object bytes.
QByteArray binaryValue(const QByteArray& object) { return binaryPlist(object, {8}, 0); }

QByteArray bigEndianDouble(double d)
{
    quint64 bits;
    std::memcpy(&bits, &d, sizeof bits);
    QByteArray out;
    for (int i = 7; i >= 0; --i)
        out.append(char(bits >> (8 * i)));
    return out;
}

QVariant dateValue(double t) { return QVariant::fromValue(NS::Date(t)); }

} // namespace

TEST(PropertyList, ReadsTheFormatsValueOrAnError)
{
    const QVariant refused; // an invalid QVariant: the read must fail
    const QString nul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    struct Case {
        const char* name;
        QByteArray data;
        QVariant expected;
    } cases[] = {
        // Binary dates are doubles: read them as stored, refuse what no date can be.
        {"binary date beyond 32-bit seconds", binaryValue("\x33" + bigEndianDouble(5e9)), dateValue(5e9)},
        {"binary date before 1933", binaryValue("\x33" + bigEndianDouble(-3e9)), dateValue(-3e9)},
        {"binary date with a fraction", binaryValue("\x33" + bigEndianDouble(-0.25)), dateValue(-0.25)},
        {"binary date 1e300", binaryValue("\x33" + bigEndianDouble(1e300)), refused},
        {"binary date NaN", binaryValue("\x33" + bigEndianDouble(std::nan(""))), refused},
        // Binary strings.
        {"ASCII string with NUL", binaryValue(QByteArray("\x53" "a\0b", 4)), nul},
        {"ASCII string with 0xFF", binaryValue(QByteArray("\x52" "a\xff", 3)), refused},
        {"UTF-16 pair", binaryValue(QByteArray("\x62\xd8\x3d\xde\x00", 5)), QString::fromUtf8("\xF0\x9F\x98\x80")},
        {"UTF-16 lone high surrogate", binaryValue(QByteArray("\x62\xd8\x3d\x00\x41", 5)), refused},
        {"UTF-16 lone low surrogate", binaryValue(QByteArray("\x61\xde\x00", 3)), refused},
        {"key with NUL", binaryPlist(QByteArray("\xD1\x00\x01\x00\x02\x53" "a\0b" "\x09", 10), {8, 13, 17}, 0),
         QVariantMap{{nul, true}}},
        // Binary integers: 1, 2 and 4 bytes unsigned, 8 signed, 16 when the value fits.
        {"one-byte integer", binaryValue("\x10\xff"), QVariant::fromValue<qint64>(255)},
        {"eight-byte integer", binaryValue(QByteArray("\x13\xff\xff\xff\xff\xff\xff\xff\xfe", 9)),
         QVariant::fromValue<qint64>(-2)},
        {"sixteen-byte unsigned", binaryValue(QByteArray("\x14") + QByteArray(8, '\0') + QByteArray(8, '\xff')),
         QVariant::fromValue(std::numeric_limits<quint64>::max())},
        {"sixteen-byte beyond 64 bits", binaryValue(QByteArray("\x14\x01") + QByteArray(15, '\0')), refused},
        {"null marker", binaryValue(QByteArray(1, '\0')), refused},
        // XML encodings.
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + xmlPlist("<string>x</string>"), QStringLiteral("x")},
        {"UTF-16LE", utf16Plist("<string>\xC3\xA9t\xC3\xA9</string>", QStringEncoder::Utf16LE), QString::fromUtf8("\xC3\xA9t\xC3\xA9")},
        {"UTF-16BE", utf16Plist("<integer>7</integer>", QStringEncoder::Utf16BE), QVariant::fromValue<qint64>(7)},
        {"0xFF byte in UTF-8", xmlPlist("<string>a\xff</string>"), refused},
        {"NUL character reference", xmlPlist("<string>a&#0;</string>"), refused},
        // XML integers: decimal with leading zeros, hexadecimal, a sign, white space; nothing else.
        {"leading zero", xmlPlist("<integer>0123</integer>"), QVariant::fromValue<qint64>(123)},
        {"hexadecimal", xmlPlist("<integer>-0x10</integer>"), QVariant::fromValue<qint64>(-16)},
        {"white space and plus", xmlPlist("<integer> +42\n</integer>"), QVariant::fromValue<qint64>(42)},
        {"largest unsigned", xmlPlist("<integer>18446744073709551615</integer>"),
         QVariant::fromValue(std::numeric_limits<quint64>::max())},
        {"smallest signed", xmlPlist("<integer>-9223372036854775808</integer>"),
         QVariant::fromValue(std::numeric_limits<qint64>::min())},
        {"beyond 64 bits", xmlPlist("<integer>18446744073709551616</integer>"), refused},
        {"below the signed range", xmlPlist("<integer>-9223372036854775809</integer>"), refused},
        {"letter", xmlPlist("<integer>x</integer>"), refused},
        {"trailing letter", xmlPlist("<integer>12a</integer>"), refused},
        {"empty integer", xmlPlist("<integer></integer>"), refused},
        // Other XML values.
        {"real", xmlPlist("<real>-1.5e3</real>"), QVariant(-1500.0)},
        {"real infinity", xmlPlist("<real>+infinity</real>"), QVariant(std::numeric_limits<double>::infinity())},
        {"bad real", xmlPlist("<real>1.5x</real>"), refused},
        {"date after 2038", xmlPlist("<date>2200-01-01T00:00:00Z</date>"), dateValue(6279811200.0)},
        {"date before 1901", xmlPlist("<date>1850-06-15T12:30:05Z</date>"), dateValue(-4750831795.0)},
        {"impossible date", xmlPlist("<date>2001-02-29T00:00:00Z</date>"), refused},
        {"date without zone", xmlPlist("<date>2001-01-01T00:00:00</date>"), refused},
        {"data", xmlPlist("<data>\n  AAEC\n  /w==\n</data>"), QByteArray("\x00\x01\x02\xff", 4)},
        {"bad data", xmlPlist("<data>A*EC</data>"), refused},
        {"entity and CDATA", xmlPlist("<string>&lt;<![CDATA[&]]>&#x41;</string>"), QStringLiteral("<&A")},
        {"bare value", QByteArray("<array><true/><false/></array>"), QVariantList{true, false}},
        // Dictionaries: every key needs a value.
        {"key without value", xmlPlist("<dict><key>a</key></dict>"), refused},
        {"last key without value", xmlPlist("<dict><key>a</key><true/><key>b</key></dict>"), refused},
        {"value without key", xmlPlist("<dict><true/></dict>"), refused},
        {"key outside a dictionary", xmlPlist("<array><key>a</key></array>"), refused},
        {"text in an array", xmlPlist("<array>loose<true/></array>"), refused},
        {"two values", xmlPlist("<true/><false/>"), refused},
        {"empty plist", xmlPlist(""), refused},
        {"unknown element", xmlPlist("<number>1</number>"), refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const QVariant v = PropertyList::read(c.data, &error);
        if (!c.expected.isValid()) {
            EXPECT_FALSE(v.isValid()) << qPrintable(NS::describe(v));
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        ASSERT_TRUE(v.isValid()) << qPrintable(error);
        EXPECT_EQ(v.metaType(), c.expected.metaType()) << v.typeName();
        EXPECT_TRUE(NS::isEqualValue(v, c.expected)) << qPrintable(NS::describe(v));
        if (v.metaType() == QMetaType::fromType<NS::Date>()) {
            EXPECT_EQ(v.value<NS::Date>().timeIntervalSinceReferenceDate(),
                      c.expected.value<NS::Date>().timeIntervalSinceReferenceDate());
        }
    }
}

// --- Large lists ----------------------------------------------------------------------------------------------

namespace {

// The fields of a binary list's trailer.
struct Trailer {
    int offsetSize = 0, refSize = 0;
    quint64 objects = 0;
};

Trailer trailerOf(const QByteArray& data)
{
    Trailer t;
    if (data.size() < 40)
        return t;
    const auto* p = reinterpret_cast<const uchar*>(data.constData()) + data.size() - 32;
    t.offsetSize = p[6];
    t.refSize = p[7];
    for (int i = 0; i < 8; ++i)
        t.objects = (t.objects << 8) | p[8 + i];
    return t;
}

} // namespace

// Snapshot files of a busy machine run to tens of megabytes: a list past the default 64 MiB bound reads back
// whole where the reader raised its limits (and only there), and a value stored twice is stored once.
TEST(PropertyList, BinaryListsLargerThanSixtyFourMebibytesRoundTrip)
{
    QByteArray blob(70 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < blob.size(); i += 4096)
        blob[i] = char(i >> 12);
    const QVariantMap tree{{"blob", blob}, {"again", QVariantList{blob, QString("tail")}}};
    QString error;
    const QByteArray data = PropertyList::write(tree, Format::Binary, &error);
    ASSERT_FALSE(data.isEmpty()) << error.toStdString();
    EXPECT_LT(data.size(), blob.size() + 1024); // the blob once
    EXPECT_EQ(trailerOf(data).offsetSize, 4); // the objects after the blob lie beyond 16 MiB
    EXPECT_FALSE(PropertyList::read(data, &error).isValid()) << "the default limits hold for other readers";
    const QVariant back = PropertyList::read(data, &error, nullptr, {qsizetype(1) << 30, PropertyList::MaxElements});
    ASSERT_TRUE(back.isValid()) << error.toStdString();
    expectSameTree(tree, back);
}

// The bound that stays is far above any real file and its error names it; the file is not read to tell.
TEST(PropertyList, FilesAboveTheSizeLimitAnswerAnErrorNamingIt)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("huge.plist"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.write("bplist00") == 8);
    ASSERT_TRUE(file.resize(PropertyList::MaxInputSize + 1)); // sparse: takes no room on disk
    file.close();
    QString error;
    EXPECT_FALSE(PropertyList::readFile(file.fileName(), &error).isValid());
    EXPECT_TRUE(error.contains(QString::number(PropertyList::MaxInputSize))) << error.toStdString();
}

// Each distinct value is one object, containers are never merged, and references and offsets take the
// narrowest width that holds them.
TEST(PropertyList, BinaryWriterUniquesValuesAndUsesNarrowWidths)
{
    struct Case {
        const char* name;
        QVariant tree;
        quint64 objects;
        int refSize;
    };
    QVariantList repeated, distinct;
    for (int i = 0; i < 300; ++i) {
        repeated << QString("same") << qint64(7) << QVariant(QVariantList{});
        distinct << QString("v%1").arg(i);
    }
    const Case cases[] = {
        // the array, "same", 7, and 300 empty arrays
        {"repeated leaves", repeated, 1 + 2 + 300, 2},
        {"distinct leaves", distinct, 1 + 300, 2},
        {"small dictionary", QVariantMap{{"a", qint64(1)}, {"b", qint64(1)}, {"c", QString("a")}}, 1 + 3 + 1, 1},
        {"integer and real of one value", QVariantList{qint64(1), 1.0, true}, 4, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const QByteArray data = PropertyList::write(c.tree, Format::Binary, &error);
        ASSERT_FALSE(data.isEmpty()) << error.toStdString();
        const Trailer t = trailerOf(data);
        EXPECT_EQ(t.objects, c.objects);
        EXPECT_EQ(t.refSize, c.refSize);
        EXPECT_EQ(t.offsetSize, data.size() < 256 + 40 ? 1 : 2);
        expectSameTree(c.tree, PropertyList::read(data, &error));
    }
}
