// The command argument: round trips of every property-list kind, refusal of changed, cut, foreign and
// out-of-time arguments, and the command key from the settings file.

#include "FWCommandArgumentCodec.h"

#include "SystemFilesFixture.h"

#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSize>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kSecret = QByteArray::fromHex("00112233445566778899aabbccddeeff");
constexpr double k1970 = 978307200.0;
const QString kAlphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-");

QVariantMap command()
{
    return {
        {"Command", "selectRules"},
        {"Count", qint64(-42)},
        {"Big", qint64(1) << 40},
        {"Ratio", 0.25},
        {"Enabled", true},
        {"Data", QByteArray("\x00\x01\xff", 3)},
        {"When", QVariant::fromValue(NS::Date(123456789.0))},
        {"Identifiers", QVariantList{"a", qint64(2), QVariantList{}}},
        {"Nested", QVariantMap{{"Name", QString::fromUtf8("Grüße \xF0\x9F\x94\xA5")}, {"Empty", QVariantMap{}}}},
    };
}

class CommandArgument : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(800000000.0);
        FWSetCommandArgumentSecret(kSecret.constData(), size_t(kSecret.size()));
        QFile::remove(settingsPath());
        detail::FWForgetCommandArgumentKey();
    }
    void TearDown() override
    {
        QFile::remove(settingsPath());
        detail::FWForgetCommandArgumentKey();
        FWSetCommandArgumentSecret(nullptr, 0);
        NS::Clock::useRealTime();
    }
    fwtest::PrivateRoot root; // the settings file is written there
    static QString settingsPath() { return NS::Paths::resolve(QString::fromLatin1(FWProgramSettingsPath)); }
    static uint32_t now1970() { return uint32_t(NS::Clock::now() + k1970); }
    static QString sealAged(int seconds)
    {
        return detail::FWSealCommandArgument(NS::PropertyList::write(command(), NS::PropertyList::Format::Binary),
                                             uint32_t(int64_t(now1970()) - seconds));
    }
    static void writeSettings(const QByteArray& text, mode_t mode)
    {
        QDir().mkpath(QFileInfo(settingsPath()).path());
        QFile f(settingsPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        chmod(QFile::encodeName(settingsPath()).constData(), mode);
        detail::FWForgetCommandArgumentKey();
    }
};

TEST_F(CommandArgument, EveryValueKindRoundTripsAndEachEncodingDiffers)
{
    const QString first = FWEncodeCommandArgument(command());
    const QString second = FWEncodeCommandArgument(command());
    ASSERT_FALSE(first.isEmpty());
    EXPECT_NE(first, second); // fresh initialisation vectors
    for (const QString& text : {first, second}) {
        EXPECT_EQ(FWDecodeCommandArgument(text, 10).toMap(), command());
        for (QChar c : text)
            EXPECT_TRUE(kAlphabet.contains(c)) << text.toStdString();
        EXPECT_FALSE(text.contains('/') || text.contains('='));
    }
    // Other top-level values travel as well.
    for (const QVariant& value : {QVariant(QString("only a string")), QVariant(QVariantList{true, false})})
        EXPECT_EQ(FWDecodeCommandArgument(FWEncodeCommandArgument(value), 0), value);
}

TEST_F(CommandArgument, TheWindowJudgesTheTimeStampBothWays)
{
    const struct {
        int age; // seconds the stamp lies in the past (negative: in the future)
        uint32_t window;
        bool accepted;
    } cases[] = {
        {0, 10, true},   {10, 10, true},  {11, 10, false}, {11, 60, true},    {60, 60, true},
        {61, 60, false}, {-10, 10, true}, {-11, 10, false}, {100000, 0, true}, {-100000, 0, true},
        {int(0x7fffffff), 60, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FWDecodeCommandArgument(sealAged(c.age), c.window).isValid(), c.accepted)
            << "age " << c.age << " window " << c.window;

    // Encoded now, read 11 seconds later: the configuration app's window refuses, the monitor's accepts.
    const QString text = FWEncodeCommandArgument(command());
    NS::Clock::advance(11);
    EXPECT_FALSE(FWDecodeCommandArgument(text, 10).isValid());
    EXPECT_EQ(FWDecodeCommandArgument(text, 60).toMap(), command());
}

TEST_F(CommandArgument, ChangedOrCutTextIsRefused)
{
    const QString text = FWEncodeCommandArgument(QVariantMap{{"Command", "open"}});
    ASSERT_EQ(FWDecodeCommandArgument(text, 0).toMap().value("Command"), "open");
    for (int i = 0; i < text.size(); ++i) {
        QString changed = text;
        changed[i] = kAlphabet[(kAlphabet.indexOf(text[i]) + 1 + i % 63) % 64];
        EXPECT_FALSE(FWDecodeCommandArgument(changed, 0).isValid()) << "character " << i;
    }
    for (int length = 0; length < text.size(); ++length)
        EXPECT_FALSE(FWDecodeCommandArgument(text.left(length), 0).isValid()) << "length " << length;
    // A character outside the alphabet ("/" of the standard alphabet) in place of one inside it.
    const QStringList malformed{text + "=", text.left(5) + "/" + text.mid(6), text.left(10) + " " + text.mid(10),
                                text + QString::fromUtf8("é")};
    for (const QString& bad : malformed)
        EXPECT_FALSE(FWDecodeCommandArgument(bad, 0).isValid()) << bad.toStdString();
}

TEST_F(CommandArgument, OnlyTheSameSecretAndKeyOpenIt)
{
    const QString text = FWEncodeCommandArgument(command());
    const QByteArray other = QByteArray::fromHex("ffeeddccbbaa99887766554433221100");
    FWSetCommandArgumentSecret(other.constData(), size_t(other.size()));
    EXPECT_FALSE(FWDecodeCommandArgument(text, 0).isValid());
    FWSetCommandArgumentSecret(nullptr, 0);
    EXPECT_FALSE(FWDecodeCommandArgument(text, 0).isValid());
    // With no secret on either side the argument still round-trips.
    EXPECT_EQ(FWDecodeCommandArgument(FWEncodeCommandArgument(command()), 0).toMap(), command());

    // Another command key from the settings file refuses arguments made with the default one.
    FWSetCommandArgumentSecret(kSecret.constData(), size_t(kSecret.size()));
    if (geteuid() != 0)
        GTEST_SKIP() << "the settings file must belong to root";
    const QByteArray defaultKey = detail::FWCommandArgumentKey();
    writeSettings("# programs\nCommandArgumentKey 0f0e0d0c0b0a09080706050403020100\n", 0644);
    EXPECT_EQ(detail::FWCommandArgumentKey().toHex(), "0f0e0d0c0b0a09080706050403020100");
    EXPECT_FALSE(FWDecodeCommandArgument(text, 0).isValid());
    EXPECT_EQ(FWDecodeCommandArgument(FWEncodeCommandArgument(command()), 0).toMap(), command());
    // A file others may change, or a malformed key, leaves the default.
    writeSettings("CommandArgumentKey 0f0e0d0c0b0a09080706050403020100\n", 0666);
    EXPECT_EQ(detail::FWCommandArgumentKey(), defaultKey);
    writeSettings("CommandArgumentKey 0f0e0d0c0b0a090807060504030201zz\n", 0644);
    EXPECT_EQ(detail::FWCommandArgumentKey(), defaultKey);
}

TEST_F(CommandArgument, AuthenticPlaintextThatIsNoPropertyListIsRefused)
{
    for (const QByteArray& plaintext : {QByteArray(), QByteArray("bplist00"), QByteArray("not a property list"),
                                        NS::PropertyList::write(command(), NS::PropertyList::Format::Binary).left(40)})
        EXPECT_FALSE(FWDecodeCommandArgument(detail::FWSealCommandArgument(plaintext, now1970()), 10).isValid());
    // A value that no property list can hold is not encoded.
    EXPECT_TRUE(FWEncodeCommandArgument(QVariant()).isNull());
    EXPECT_TRUE(FWEncodeCommandArgument(QVariant(QSize(1, 2))).isNull());
}

} // namespace
