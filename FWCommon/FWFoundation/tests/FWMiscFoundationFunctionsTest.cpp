#include "FWMiscFoundationFunctions.h"

#include "SystemFilesFixture.h"

#include "foundation/Clock.h"
#include "foundation/PropertyList.h"

#include <gtest/gtest.h>

namespace {

// A scripted system: fixed release, uptime, process table and executables.
class FakeSystem : public FWSystemInformation {
public:
    std::optional<Timebase> timebase() const override { return Timebase{125, 3}; }
    quint64 absoluteTime() const override { return 24'000'000'000ull; }
    double uptime() const override { return uptimeSeconds; }
    std::optional<double> bootTime() const override { return bootSeconds; }
    std::optional<QString> kernelRelease() const override { return release; }
    std::optional<std::vector<Process>> processTable() const override { return table; }
    QByteArray executablePathForPID(qint32 pid) const override { return paths.value(pid); }

    double uptimeSeconds = 100.0;
    std::optional<double> bootSeconds;
    std::optional<QString> release = QStringLiteral("16.7.0");
    std::optional<std::vector<Process>> table;
    QHash<qint32, QByteArray> paths;
};

class SystemInformation : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(500000.0);
        fake = std::make_shared<FakeSystem>();
        FWSystemInformation::setSystemInformation(fake);
    }
    void TearDown() override
    {
        FWSystemInformation::setSystemInformation(nullptr);
        NS::Clock::useRealTime();
    }
    std::shared_ptr<FakeSystem> fake;
};

void makeBundle(const QString& bundle, const QString& executable, const QString& identifier = {})
{
    QDir().mkpath(bundle + "/Contents/MacOS");
    QVariantMap info{{"CFBundleExecutable", executable}};
    if (!identifier.isEmpty())
        info.insert("CFBundleIdentifier", identifier);
    ASSERT_TRUE(NS::PropertyList::writeFile(bundle + "/Contents/Info.plist", info, NS::PropertyList::Format::XML));
    QFile exe(bundle + "/Contents/MacOS/" + executable);
    ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
}

} // namespace

TEST_F(SystemInformation, TimeFromTheTimebaseAndBootDateFromUptime)
{
    EXPECT_DOUBLE_EQ(FWTimeIntervalFromAbsoluteTime(3'000'000'000ull), 125.0); // 3e9 * 125/3 / 1e9
    EXPECT_DOUBLE_EQ(FWAbsoluteTimeNow(), 1000.0);
    EXPECT_DOUBLE_EQ(FWSystemUptime(), 100.0);
    EXPECT_DOUBLE_EQ(FWBootDate().timeIntervalSinceReferenceDate(), 500000.0 - 100.0);
    EXPECT_EQ(FWBootTime(), 0.0);
    fake->bootSeconds = 1.7e9;
    EXPECT_EQ(FWBootTime(), 1.7e9);
}

TEST_F(SystemInformation, KernelVersionAndCompatibility)
{
    const struct {
        std::optional<QString> release;
        int major;
        int compatibility;
    } cases[] = {
        {QStringLiteral("16.7.0"), 16, 0}, {QStringLiteral("17.0.0"), 17, 1}, {QStringLiteral("9.8.0"), 9, -1},
        {QStringLiteral("10.0.0"), 10, 0}, {std::nullopt, 0, -1},
    };
    for (const auto& c : cases) {
        fake->release = c.release;
        EXPECT_EQ(FWKernelMajorVersion(), c.major) << c.release.value_or("none").toStdString();
        EXPECT_EQ(FWOSCompatibility(), c.compatibility) << c.release.value_or("none").toStdString();
    }
}

TEST_F(SystemInformation, InstalledSinceBootComparesWholeSeconds)
{
    fwtest::PrivateRoot root;
    EXPECT_FALSE(FWInstalledSinceBoot()); // no file
    const double boot = 500000.0 - 100.0;
    const struct {
        QVariant plist;
        bool expected;
    } cases[] = {
        {QVariantMap{}, false},
        {QVariantMap{{"startTimestamp", QStringLiteral("later")}}, false},
        {QVariantMap{{"startTimestamp", boot + 0.9}}, true}, // same whole second
        {QVariantMap{{"startTimestamp", boot + 30}}, true},
        {QVariantMap{{"startTimestamp", boot - 1}}, false},
        {QVariantList{boot + 30}, false},
    };
    for (const auto& c : cases) {
        QDir().mkpath(QFileInfo(FWInstallTimestampFile()).path());
        ASSERT_TRUE(NS::PropertyList::writeFile(FWInstallTimestampFile(), c.plist, NS::PropertyList::Format::XML));
        EXPECT_EQ(FWInstalledSinceBoot(), c.expected) << NS::PropertyList::write(c.plist, NS::PropertyList::Format::XML).toStdString();
    }
}

TEST_F(SystemInformation, ProcessesByNameWithTheSixteenByteRule)
{
    const QByteArray longName = "ABCDEFGHIJKLMNOPQRST"; // 20 bytes
    fake->table = std::vector<FWSystemInformation::Process>{
        {0, 0, "kernel_task"},
        {10, 0, "agent"},              // root
        {11, 200, "agent"},            // system account
        {12, 201, "agent"},            // guest
        {13, 501, "agent"},            // user
        {20, 501, longName.left(16)},  // executable named in full
        {21, 501, longName.left(16)},  // other executable with the same first 16 bytes
        {22, 501, longName.left(16)},  // path unknown
        {30, 501, "ABCDEFGHIJKLMNOP"}, // exactly 16 bytes
    };
    fake->paths = {{20, "/opt/" + longName}, {21, "/opt/ABCDEFGHIJKLMNOPxx"}, {30, "/bin/other"}};

    EXPECT_EQ(FWPIDsForProcessName(QStringLiteral("agent"), false), (QList<qint32>{12, 13}));
    EXPECT_EQ(FWPIDsForProcessNameOfAllUsers(QStringLiteral("agent")), (QList<qint32>{10, 11, 12, 13}));
    EXPECT_EQ(FWPIDsForProcessName(QString::fromLatin1(longName), false), (QList<qint32>{20}));
    // 16 bytes: compared on 16 bytes, no path check.
    EXPECT_EQ(FWPIDsForProcessName(QStringLiteral("ABCDEFGHIJKLMNOP"), false), (QList<qint32>{20, 21, 22, 30}));
    fake->table.reset();
    EXPECT_TRUE(FWPIDsForProcessName(QStringLiteral("agent"), true).isEmpty());
    EXPECT_EQ(FWPathForPID(20), "/opt/" + QString::fromLatin1(longName));
    EXPECT_TRUE(FWPathForPID(99).isNull());
}

TEST(BundlePaths, ApplicationPathForExecutablePath)
{
    QTemporaryDir dir;
    const QString apps = dir.path() + "/Applications";
    makeBundle(apps + "/Tool.app", "Tool");
    makeBundle(apps + "/Other.app", "Main");
    makeBundle(apps + "/Tool.app/Contents/PlugIns/Share.appex", "Share");
    const struct {
        QString path;
        QString expected;
    } cases[] = {
        {apps + "/Tool.app/Contents/MacOS/Tool", apps + "/Tool.app"},
        {apps + "/Tool.app/Contents/MacOS/Tools/tool", apps + "/Tool.app/Contents/MacOS/Tools/tool"},
        {apps + "/Tool.app/Contents/Resources/tool", apps + "/Tool.app/Contents/Resources/tool"},
        {apps + "/Other.app/Contents/MacOS/Helper", apps + "/Other.app/Contents/MacOS/Helper"}, // not its executable
        {apps + "/Tool.app/Contents/PlugIns/Share.appex/Contents/MacOS/Share", apps + "/Tool.app/Contents/PlugIns/Share.appex"},
        {apps + "/Tool.app/", apps + "/Tool.app"},
        {apps + "/Gone.app/Contents/MacOS/Gone", apps + "/Gone.app"}, // deleted application
        {apps + "/Gone.app/Contents/Resources/x", apps + "/Gone.app"},
        {"/usr/bin/tool", "/usr/bin/tool"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QVApplicationPathForExecutablePath(c.path), c.expected) << c.path.toStdString();
    EXPECT_TRUE(QVApplicationPathForExecutablePath(QString()).isNull());
}

TEST(BundlePaths, ExecutablePathForBundlePath)
{
    QTemporaryDir dir;
    makeBundle(dir.path() + "/Tool.app", "Tool");
    makeBundle(dir.path() + "/Browser.app", "OmniWeb-Launcher", "com.omnigroup.OmniWeb5");
    QDir().mkpath(dir.path() + "/Plain");
    EXPECT_EQ(QVExecutablePathForBundlePath(dir.path() + "/Tool.app"), dir.path() + "/Tool.app/Contents/MacOS/Tool");
    EXPECT_EQ(QVExecutablePathForBundlePath(dir.path() + "/Browser.app"), dir.path() + "/Browser.app/Contents/MacOS/OmniWeb");
    EXPECT_EQ(QVExecutablePathForBundlePath(dir.path() + "/Plain"), dir.path() + "/Plain");
    EXPECT_EQ(QVExecutablePathForBundlePath(dir.path() + "/missing"), dir.path() + "/missing");
}

TEST(LinuxSystemInformation, AnswersForTheRunningSystem)
{
    FWSystemInformation linux;
    EXPECT_GT(linux.uptime(), 0.0);
    EXPECT_GT(linux.bootTime().value_or(0), 1e9);
    const auto table = linux.processTable();
    ASSERT_TRUE(table);
    const qint32 self = qint32(getpid());
    const auto it = std::find_if(table->begin(), table->end(), [&](const auto& p) { return p.pid == self; });
    ASSERT_NE(it, table->end());
    EXPECT_EQ(it->effectiveUID, geteuid());
    EXPECT_FALSE(linux.executablePathForPID(self).isEmpty());
}

TEST(BundleVersions, BuildNumbersAreDigitsOnly)
{
    const struct {
        QVariant value; // invalid: no CFBundleVersion at all
        std::optional<int> build;
        const char* description; // with CFBundleShortVersionString "3.7.1"
    } cases[] = {
        {QString("4722"), 4722, "3.7.1 (4722)"},
        {QString("0"), 0, "3.7.1 (0)"},
        {QString("2147483647"), 2147483647, "3.7.1 (2147483647)"},
        {QString("3.7.1"), std::nullopt, "unknown (CFBundleVersion \"3.7.1\" is not a build number)"},
        {QString(" 4722"), std::nullopt, "unknown (CFBundleVersion \" 4722\" is not a build number)"},
        {QString("4722 "), std::nullopt, nullptr},
        {QString("+4722"), std::nullopt, nullptr},
        {QString("-1"), std::nullopt, nullptr},
        {QString("4722a"), std::nullopt, nullptr},
        {QString("2147483648"), std::nullopt, nullptr},
        {QString("99999999999999999999"), std::nullopt, nullptr},
        {QString(""), std::nullopt, "unknown (CFBundleVersion \"\" is not a build number)"},
        {QString::fromUtf8("\u0664\u0667"), std::nullopt, nullptr}, // digits of another script
        {4722, std::nullopt, "unknown (CFBundleVersion is not a string)"},
        {QVariant(), std::nullopt, "unknown (CFBundleVersion is missing)"},
    };
    for (const auto& c : cases) {
        QVariantMap info{{"CFBundleShortVersionString", "3.7.1"}};
        if (c.value.isValid())
            info.insert("CFBundleVersion", c.value);
        QString error;
        EXPECT_EQ(FWBundleBuildNumber(info, &error), c.build) << c.value.toString().toStdString();
        EXPECT_EQ(error.isEmpty(), c.build.has_value()) << c.value.toString().toStdString();
        if (c.description)
            EXPECT_EQ(FWBundleVersionDescription(info), QString::fromUtf8(c.description));
    }
    EXPECT_EQ(FWBundleVersionDescription({{"CFBundleVersion", "4722"}}), "4722");
}
