// Feed entries, version comparison and the choice of the best entry.
#include "QVSUFeed.h"
#include "QVSUUpdate.h"
#include "QVSUVersion.h"
#include "TestSupport.h"

#include "testsupport/QtPrinters.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Values.h"

#include <gtest/gtest.h>

namespace {

QVariantMap feedEntry(const QString& version, const QVariantMap& changes = {})
{
    QVariantMap d = {{"BundleVersion", version},
                     {"BundleShortVersionString", version},
                     {"InstallationObject", "Ferrowall.app"},
                     {"InstallationMechanism", "ReplaceBundle"},
                     {"DownloadURL", "https://updates.example.com/Ferrowall-" + version + ".tar.gz"},
                     {"DownloadPageURL", "https://www.example.com/download"}};
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().isValid())
            d.insert(it.key(), it.value());
        else
            d.remove(it.key());
    }
    return d;
}

class FeedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        sutest::clearDefaults();
        sutest::makeMainBundle(dir.path(), "Ferrowall", "3.7", "3.7");
        sutest::setSystemVersion("10.10.5");
        NS::Bundle::setUserLanguagesOverride(QStringList{"de-CH", "en"});
    }
    void TearDown() override
    {
        NS::Bundle::setUserLanguagesOverride(std::nullopt);
        NS::Bundle::setMainBundle(nullptr);
    }
    QTemporaryDir dir;
};

TEST(VersionTest, ParsesDottedVersionsWithBetas)
{
    struct Case {
        const char* text;
        QVSUParsedVersion parsed;
    } cases[] = {
        {"3.7.1", {3, 7, 1, 0}},   {"4722", {4722, 0, 0, 0}},  {"3.7b2", {3, 7, 0, 2}},
        {"3.7 beta2", {3, 7, 0, 2}}, {"3.7 BETA2", {3, 7, 0, 2}}, {"3.7 beta 2", {3, 7, 0, 0}},
        {"3.", {3, 0, 0, 0}},       {"x3.1", {0, 0, 0, 0}},     {"", {0, 0, 0, 0}},
        {"1.2.3.4", {1, 2, 3, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QVSUParseVersionString(c.text), c.parsed) << c.text;
    // Longer than the conversion buffer: nothing is read.
    EXPECT_EQ(QVSUParseVersionString(QString(600, QLatin1Char('1'))), QVSUParsedVersion{});
}

TEST(VersionTest, ComparesReleasesAndBetas)
{
    struct Case {
        const char* a;
        const char* b;
        int result; // a compared with b
    } cases[] = {
        {"3.7", "3.7.0", 0},  {"3.7b3", "3.7", -1}, {"3.7b3", "3.7b2", 1}, {"3.7", "3.7b9", 1},
        {"3.10", "3.9", 1},   {"3.9", "3.10", -1},  {"10.9.5", "10.10", -1}, {"4722", "4721", 1},
        {"3.7b2", "3.7b2", 0}, {"2", "10", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QVSUVersion(c.a).compareVersion(QVSUVersion(c.b)), c.result) << c.a << " vs " << c.b;
        EXPECT_EQ(QVSUVersion(c.b).compareVersion(QVSUVersion(c.a)), -c.result) << c.b << " vs " << c.a;
    }
    EXPECT_EQ(QVSUVersion("0").compareVersion(std::nullopt), 0);
    EXPECT_EQ(QVSUVersion("0.1").compareVersion(std::nullopt), 1);
}

TEST(VersionTest, DescriptionAndNilVersionNumber)
{
    EXPECT_EQ(QVSUVersion("4722", "3.7.1").description(), "3.7.1 (4722)");
    EXPECT_EQ(QVSUVersion("4722").description(), "4722");
    EXPECT_FALSE(QVSUVersion::versionWithVersionNumber(QString()).has_value());
    try {
        QVSUVersion v{QString()};
        FAIL() << "a nil version number was accepted";
    } catch (const NS::Exception& e) {
        EXPECT_EQ(e.name(), NS::InvalidArgumentException);
        EXPECT_EQ(e.reason(), "-[QVSUVersion initWithVersionNumber:displayName:] invoked with versionNumber == nil");
    }
}

TEST(VersionTest, VersionNumbersAndSystemVersions)
{
    auto ten = QVVersionNumber::versionNumberWithVersionString("10");
    ASSERT_TRUE(ten);
    EXPECT_EQ(ten->versionString(), "10.0");
    EXPECT_FALSE(QVVersionNumber::versionNumberWithVersionString("1.2.3.4"));
    EXPECT_FALSE(QVSystemVersion::systemVersionWithVersionString("10"));
    auto v = QVVersionNumber::versionNumberWithVersionString("10.13.6");
    EXPECT_EQ(v->versionInteger(), 10u * 1000000 + 13 * 1000 + 6);
    EXPECT_EQ(v->versionString(), "10.13.6");
    EXPECT_EQ(QVVersionNumber(1, 1234, 1005).versionInteger(), 1000000u + 234 * 1000 + 5);
    EXPECT_TRUE(QVVersionNumber::versionNumberWithVersionInteger(10013006).isEqual(*v));
    EXPECT_EQ(QVVersionNumber(10, 9, 5).compare(QVVersionNumber(10, 10, 0)), -1);
    EXPECT_EQ(QVVersionNumber(10, 2, 0).hash(), QVVersionNumber(10, 2, 0).hash());
    EXPECT_FALSE(QVSystemVersion(10, 2, 0).isEqual(QVVersionNumber(10, 2, 0)));
}

TEST_F(FeedTest, EntryAcceptanceTable)
{
    struct Case {
        const char* what;
        QVariantMap changes;
        bool accepted;
        const char* log;
    } cases[] = {
        {"complete", {}, true, nullptr},
        {"no download page", {{"DownloadPageURL", QVariant()}}, false,
         "Mandatory property DownloadPageURL not found in update description"},
        {"no version", {{"BundleVersion", QVariant()}}, false, "Mandatory property BundleVersion not found"},
        {"download URL as dictionary", {{"DownloadURL", QVariantMap{{"en", "https://x.example.com/a.zip"}}}}, false,
         "Class of property DownloadURL is NSDictionary, not NSString"},
        {"number where a string belongs", {{"MinimumSystemVersion", 10}}, false,
         "Class of property MinimumSystemVersion is NSNumber, not NSString"},
        {"suppress as array", {{"SuppressAutoUpdate", QVariantList{}}}, false,
         "Class of property SuppressAutoUpdate is NSArray, not NSNumber"},
        {"download page for another language only", {{"DownloadPageURL", QVariantMap{}}}, false,
         "Mandatory property DownloadPageURL not found"},
        {"unknown mechanism is still an entry", {{"InstallationMechanism", "Package"}}, true, nullptr},
    };
    for (const Case& c : cases) {
        NS::LogCapture log;
        auto update = QVSUUpdate::initWithUpdateProperties(feedEntry("3.8", c.changes));
        EXPECT_EQ(update != nullptr, c.accepted) << c.what;
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << c.what << ": " << log.messages().join("\n").toStdString();
        }
    }
}

TEST_F(FeedTest, SuppressAutoUpdateValues)
{
    struct Case {
        QVariant value;
        bool suppressed;
    } cases[] = {{"yes", true}, {"YES", true}, {"NO", false}, {"maybe", false}, {1, true}, {0, false}, {true, true}};
    for (const Case& c : cases) {
        auto update = QVSUUpdate::initWithUpdateProperties(feedEntry("3.8", {{"SuppressAutoUpdate", c.value}}));
        ASSERT_TRUE(update) << c.value.toString().toStdString();
        EXPECT_EQ(update->suppressAutoUpdate(), c.suppressed) << c.value.toString().toStdString();
        EXPECT_EQ(update->isAutoUpgradable(), !c.suppressed);
    }
}

TEST_F(FeedTest, LanguageDictionariesAndReleaseNotes)
{
    auto update = QVSUUpdate::initWithUpdateProperties(
        feedEntry("3.8", {{"ReleaseNotesURL", QVariantMap{{"en", "https://e.example.com/notes"}, {"de", "https://d.example.com/notes"}}},
                      {"DownloadPageURL", QVariantMap{{"fr", "https://f.example.com/"}, {"de", "https://d.example.com/"}}},
                      {"Extra", "dropped"}}));
    ASSERT_TRUE(update);
    EXPECT_EQ(update->releaseNotesURL().toString(), "https://d.example.com/notes?v=3.7");
    EXPECT_EQ(update->downloadPageURL().toString(), "https://d.example.com/");
    EXPECT_FALSE(update->properties().contains("Extra"));
    auto plain = QVSUUpdate::initWithUpdateProperties(feedEntry("3.8"));
    EXPECT_TRUE(plain->releaseNotesURL().isEmpty());
}

TEST_F(FeedTest, LifecycleMechanismAndCompatibility)
{
    struct Case {
        QVariantMap changes;
        QVSUReleaseLifecycle lifecycle;
        QVSUInstallationMechanism mechanism;
        bool compatible;
        bool autoUpgradable;
    } cases[] = {
        {{}, QVSUReleaseLifecycleRelease, QVSUInstallationMechanismReplaceBundle, true, true},
        {{{"ReleaseLifecycle", "beta"}, {"InstallationMechanism", "Installer"}}, QVSUReleaseLifecycleBeta,
         QVSUInstallationMechanismInstaller, true, true},
        {{{"ReleaseLifecycle", "release candidate"}}, QVSUReleaseLifecycleReleaseCandidate,
         QVSUInstallationMechanismReplaceBundle, true, true},
        {{{"ReleaseLifecycle", "Nightly"}}, QVSUReleaseLifecycleRelease, QVSUInstallationMechanismReplaceBundle, true, true},
        {{{"MinimumSystemVersion", "10.11"}}, QVSUReleaseLifecycleRelease, QVSUInstallationMechanismReplaceBundle, false, false},
        {{{"MinimumSystemVersion", "10.10"}}, QVSUReleaseLifecycleRelease, QVSUInstallationMechanismReplaceBundle, true, true},
        {{{"MaximumSystemVersion", "10.9"}}, QVSUReleaseLifecycleRelease, QVSUInstallationMechanismReplaceBundle, false, false},
        {{{"MinimumBaseVersion", "3.7.1"}}, QVSUReleaseLifecycleRelease, QVSUInstallationMechanismReplaceBundle, true, false},
        {{{"MinimumBaseVersion", "3.6"}}, QVSUReleaseLifecycleRelease, QVSUInstallationMechanismReplaceBundle, true, true},
    };
    for (const Case& c : cases) {
        auto update = QVSUUpdate::initWithUpdateProperties(feedEntry("3.8", c.changes));
        ASSERT_TRUE(update);
        EXPECT_EQ(update->releaseLifecycle(), c.lifecycle);
        EXPECT_EQ(update->installationMechanism(), c.mechanism);
        EXPECT_EQ(update->isCompatibleWithSystemVersion(), c.compatible) << NS::describe(c.changes).toStdString();
        EXPECT_EQ(update->isAutoUpgradable(), c.autoUpgradable) << NS::describe(c.changes).toStdString();
    }
}

TEST_F(FeedTest, FeedTopLevel)
{
    NS::Ref<NS::Error> error;
    auto one = QVSUParseFeed(NS::PropertyList::write(feedEntry("3.8"), NS::PropertyList::Format::XML), &error);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), 1);
    auto binary = QVSUParseFeed(NS::PropertyList::write(QVariantList{feedEntry("3.8"), feedEntry("3.9")}, NS::PropertyList::Format::Binary), &error);
    ASSERT_TRUE(binary);
    EXPECT_EQ(binary->size(), 2);
    for (const QVariant& top : {QVariant("text"), QVariant(42)}) {
        error.reset();
        EXPECT_FALSE(QVSUParseFeed(NS::PropertyList::write(top, NS::PropertyList::Format::XML), &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 259);
        EXPECT_EQ(error->localizedDescription(), "Received property list is not an array");
    }
    error.reset();
    EXPECT_FALSE(QVSUParseFeed("<html><body>404 Not Found</body></html>", &error));
    EXPECT_TRUE(error);
}

TEST_F(FeedTest, SelectionSkipsBadEntriesAndPicksTheBest)
{
    auto defaults = NS::UserDefaults::standardUserDefaults();
    struct Case {
        const char* what;
        QVariantList feed;
        QVSUSelectionOptions options;
        const char* expected; // version number, or nullptr for none
        const char* log;
    } cases[] = {
        {"not a dictionary", {QVariant("junk"), feedEntry("3.8")}, {}, "3.8", "Ignoring invalid entry of class NSString"},
        {"invalid entry", {feedEntry("3.9", {{"DownloadURL", QVariant()}}), feedEntry("3.8")}, {}, "3.8", "Invalid entry ignored: "},
        {"unsupported mechanism", {feedEntry("3.9", {{"InstallationMechanism", "Package"}}), feedEntry("3.8")}, {}, "3.8",
         "Installation mechanism 'Package' not supported, skipping version 3.9."},
        {"hidden pre-release", {feedEntry("3.9b1", {{"ReleaseLifecycle", "beta"}}), feedEntry("3.8")}, {}, "3.8",
         "Skipping pre-release version 3.9b1."},
        {"pre-release allowed", {feedEntry("3.9b1", {{"ReleaseLifecycle", "beta"}}), feedEntry("3.8")}, {false, false}, "3.9b1", nullptr},
        {"not newer", {feedEntry("3.7"), feedEntry("3.6")}, {}, nullptr, nullptr},
        {"incompatible", {feedEntry("3.9", {{"MinimumSystemVersion", "11.0"}}), feedEntry("3.8")}, {}, "3.8", nullptr},
        {"incompatible but suppressed", {feedEntry("3.9", {{"MinimumSystemVersion", "11.0"}, {"SuppressAutoUpdate", true}})}, {},
         "3.9", nullptr},
        {"newest wins", {feedEntry("3.8"), feedEntry("3.10"), feedEntry("3.9")}, {}, "3.10", nullptr},
        {"auto-upgradable beats newer manual", {feedEntry("3.9", {{"MinimumBaseVersion", "3.8"}}), feedEntry("3.8")}, {}, "3.8", nullptr},
        {"same version keeps the first", {feedEntry("3.8", {{"InstallationObject", "First.app"}}), feedEntry("3.8")}, {}, "3.8", nullptr},
    };
    for (const Case& c : cases) {
        NS::LogCapture log;
        auto best = QVSUSelectUpdateFromArray(c.feed, c.options, *defaults);
        if (!c.expected) {
            EXPECT_FALSE(best) << c.what;
        } else {
            ASSERT_TRUE(best) << c.what;
            EXPECT_EQ(best->version().versionNumber(), c.expected) << c.what;
        }
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << c.what << ": " << log.messages().join("\n").toStdString();
        }
    }
    auto first = QVSUSelectUpdateFromArray({feedEntry("3.8", {{"InstallationObject", "First.app"}}), feedEntry("3.8")}, {}, *defaults);
    EXPECT_EQ(first->installationObject(), "First.app");
}

TEST_F(FeedTest, SkippedVersionsOnlyHideFromBackgroundChecks)
{
    auto defaults = NS::UserDefaults::standardUserDefaults();
    defaults->setObject(QVariantList{"3.8"}, "SoftwareUpdateSkippedVersionsArray");
    EXPECT_FALSE(QVSUSelectUpdateFromArray({feedEntry("3.8")}, {false, true}, *defaults));
    auto interactive = QVSUSelectUpdateFromArray({feedEntry("3.8")}, {true, true}, *defaults);
    ASSERT_TRUE(interactive);
    EXPECT_EQ(interactive->version().versionNumber(), "3.8");
}

} // namespace
