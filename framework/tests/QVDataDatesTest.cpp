#include "QVAbstractMethod.h"
#include "QVAutoreleaseObjectReference.h"
#include "QVDataEncode.h"
#include "QVDateExtensions.h"
#include "QVDateFormatter.h"
#include "foundation/Bundle.h"
#include "foundation/Clock.h"
#include "foundation/Exception.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <utmpx.h>

using namespace QVDataEncode;

TEST(QVDataEncode, StandardAlphabetMatchesUnpaddedBase64)
{
    for (const QByteArray& data : {QByteArray(), QByteArray("f"), QByteArray("fo"), QByteArray("foo"),
                                   QByteArray("foob"), QByteArray("\xff\x00\x80\x7f", 4)}) {
        QByteArray standard = data.toBase64();
        while (standard.endsWith('='))
            standard.chop(1);
        const QString encoded = base64EncodeUsingTable(data);
        EXPECT_EQ(encoded, QString::fromLatin1(standard));
        EXPECT_FALSE(encoded.isNull());
        EXPECT_EQ(dataWithBase64EncodedString(encoded), data);
    }
    EXPECT_EQ(base64EncodeUsingTable("a").size(), 2);
    EXPECT_EQ(base64EncodeUsingTable("ab").size(), 3);
    EXPECT_EQ(base64EncodeUsingTable("abc").size(), 4);
    EXPECT_EQ(dataWithBase64EncodedString(""), QByteArray());
    EXPECT_EQ(dataWithBase64EncodedString("Zm8="), std::nullopt);
    EXPECT_EQ(dataWithBase64EncodedString("Zm 8"), std::nullopt);
    EXPECT_EQ(dataWithBase64EncodedString(QString("Zm") + QChar(0xE9)), std::nullopt);
}

TEST(QVDataEncode, ChosenAlphabet)
{
    // A shuffled alphabet: the same bits, other characters.
    QByteArray alphabet = StandardBase64Alphabet;
    std::reverse(alphabet.begin(), alphabet.end());
    const QByteArray data("\x00\x01\x02\xfc", 4);
    const QString encoded = base64EncodeUsingTable(data, alphabet);
    EXPECT_EQ(encoded.at(0), QChar('/')); // value 0 is the alphabet's first character
    EXPECT_NE(encoded, base64EncodeUsingTable(data));
    EXPECT_EQ(dataWithBase64EncodedString(encoded, alphabet), data);
    EXPECT_EQ(dataWithBase64EncodedString("A", alphabet), QByteArray()); // too few bits for a byte
    EXPECT_TRUE(base64EncodeUsingTable(data, "short").isNull());
    EXPECT_EQ(dataWithBase64EncodedString("AA", "short"), std::nullopt);
}

TEST(QVAbstractMethod, ReasonNamesMarkerClassAndSelector)
{
    auto object = NS::make<NS::Object>();
    try {
        QVRaiseAbstractMethodException(object.get(), "propertyKeys");
        FAIL();
    } catch (const NS::Exception& e) {
        EXPECT_EQ(e.name(), QVAbstractMethodSubclassResponsibilityException);
        EXPECT_EQ(e.reason(), "Abstract mtehod -[NSObject propertyKeys] must be implemented in concrete subclass");
    }
    try {
        QVRaiseAbstractMethodException(NS::Object::classInfo(), "propertyKeys");
        FAIL();
    } catch (const NS::Exception& e) {
        EXPECT_EQ(e.reason(), "Abstract mtehod +[NSObject propertyKeys] must be implemented in concrete subclass");
    }
}

class QVDatesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }
    void TearDown() override { NS::Clock::useRealTime(); }
    static NS::Date at(const char* text) { return *QVDateExtensions::dateFromISODateString(text); }
};

TEST_F(QVDatesTest, ParsesTheFixedFormat)
{
    EXPECT_EQ(at("2001-01-01 00:00:00 +0000"), NS::Date(0));
    EXPECT_EQ(at("2001-01-01 01:00:00 +0100"), NS::Date(0));
    EXPECT_EQ(at("2000-12-31 23:30:00 -0030"), NS::Date(0));
    for (const char* bad : {"", "2001-01-01 00:00:00", "2001-13-01 00:00:00 +0000", "2001-01-01T00:00:00 +0000",
                            "2001-01-01 00:00:00 +0000 ", "2001-02-30 00:00:00 +0000"})
        EXPECT_EQ(QVDateExtensions::dateFromISODateString(bad), std::nullopt) << bad;
}

TEST_F(QVDatesTest, SameDayInLocalTime)
{
    EXPECT_FALSE(QVDateExtensions::isOnSameDayAsDate(at("2014-03-03 23:59:00 +0100"), at("2014-03-04 00:01:00 +0100")));
    EXPECT_TRUE(QVDateExtensions::isOnSameDayAsDate(at("2014-03-03 00:01:00 +0100"), at("2014-03-03 23:59:00 +0100")));
    // 23:30 UTC is already the next day in Berlin.
    EXPECT_TRUE(QVDateExtensions::isOnSameDayAsDate(at("2014-03-03 23:30:00 +0000"), at("2014-03-04 08:00:00 +0100")));
    EXPECT_FALSE(QVDateExtensions::isOnSameDayAsDate(at("2014-03-03 12:00:00 +0000"), std::nullopt));
}

TEST_F(QVDatesTest, RelativeStringsFollowTheClock)
{
    NS::Clock::useVirtualTime(at("2014-03-05 12:00:00 +0100").timeIntervalSinceReferenceDate());
    QVDateFormatter formatter;
    formatter.setLocaleIdentifier("en_US");
    formatter.setDateStyle(QVDateFormatter::MediumStyle);
    formatter.setDoesRelativeDateFormatting(true);
    bool relative = false;
    EXPECT_EQ(formatter.stringFromDate(at("2014-03-05 08:00:00 +0100"), true, &relative), "Today");
    EXPECT_TRUE(relative);
    EXPECT_EQ(formatter.stringFromDate(at("2014-03-05 08:00:00 +0100"), false, &relative), "today");
    EXPECT_EQ(formatter.stringFromDate(at("2014-03-04 08:00:00 +0100"), false, &relative), "yesterday");
    EXPECT_EQ(formatter.stringFromDate(at("2014-03-03 08:00:00 +0100"), false, &relative), "Mar 3, 2014");
    EXPECT_FALSE(relative);
    EXPECT_TRUE(formatter.doesRelativeDateFormatting());

    formatter.setLocaleIdentifier("de");
    EXPECT_EQ(formatter.stringFromDate(at("2014-03-06 08:00:00 +0100")), "Morgen");

    // Moving the clock a day on turns today into yesterday.
    NS::Clock::advance(86400);
    formatter.setLocaleIdentifier("en_US");
    EXPECT_EQ(formatter.stringFromDate(at("2014-03-05 08:00:00 +0100")), "Yesterday");
}

TEST_F(QVDatesTest, RelativeWordsInThePreferredLocalization)
{
    NS::Clock::useVirtualTime(at("2014-03-05 12:00:00 +0100").timeIntervalSinceReferenceDate());
    // A bundle localized in English and German; the user prefers German.
    NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(QDir(FW_TEST_DATA_DIR "/../../Resources").canonicalPath()));
    NS::Bundle::setUserLanguagesOverride(QStringList{"de"});
    NS::Bundle::mainBundle()->invalidateCaches();
    EXPECT_EQ(QVDateFormatter::localizedRelativeStringFromDate(at("2014-03-04 20:00:00 +0100"),
                                                               QVDateFormatter::MediumStyle, QVDateFormatter::NoStyle),
              "Gestern");
    NS::Bundle::setUserLanguagesOverride(std::nullopt);
    NS::Bundle::setMainBundle(nullptr);
}

TEST_F(QVDatesTest, TimeSinceConsoleLogin)
{
    QTemporaryDir dir;
    const QByteArray path = QDir(dir.path()).filePath("utmp").toLocal8Bit();
    QVDateExtensions::setLoginRecordsPath(QString::fromLocal8Bit(path));
    NS::Clock::useVirtualTime(NS::Date::dateWithTimeIntervalSince1970(1'400'000'100).timeIntervalSinceReferenceDate());
    EXPECT_EQ(QVDateExtensions::timeIntervalSinceLogin(), 0); // no file, no record

    {
        QFile file(QString::fromLocal8Bit(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(utmpxname(path.constData()), 0);
    setutxent();
    for (const char* line : {"pts/1", "console"}) {
        utmpx entry{};
        entry.ut_type = USER_PROCESS;
        entry.ut_pid = line[0] == 'c' ? 2 : 1;
        strncpy(entry.ut_line, line, sizeof(entry.ut_line));
        strncpy(entry.ut_id, line[0] == 'c' ? "c" : "p", sizeof(entry.ut_id));
        entry.ut_tv.tv_sec = line[0] == 'c' ? 1'400'000'000 : 1'300'000'000;
        entry.ut_tv.tv_usec = 500'000;
        ASSERT_NE(pututxline(&entry), nullptr);
    }
    endutxent();
    utmpxname(_PATH_UTMPX);
    EXPECT_DOUBLE_EQ(QVDateExtensions::timeIntervalSinceLogin(), 99.5);
    QVDateExtensions::setLoginRecordsPath({});
}

TEST(QVAutoreleaseObjectReference, ReleasesAtTheNextPass)
{
    auto held = NS::make<NS::Object>();
    std::weak_ptr<NS::Object> watch = held;
    NS::Ref<NS::Object> variable = held;
    held.reset();
    QVAutoreleaseObjectReference::autoreleaseObjectReference(&variable);
    EXPECT_TRUE(variable); // still usable in this pass
    NS::RunLoop::current()->runMode(NS::DefaultRunLoopMode, NS::Date::distantPast());
    EXPECT_FALSE(variable);
    EXPECT_TRUE(watch.expired());
}
