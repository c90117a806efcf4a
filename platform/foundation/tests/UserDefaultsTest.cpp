#include "foundation/Exception.h"
#include "foundation/KeyValueObserving.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Null.h"
#include "foundation/Paths.h"
#include "foundation/PropertyList.h"
#include "foundation/UserDefaults.h"
#include "testsupport/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// The tests write preferences files: only ever under a private root, never in a real home folder.
class PrivateRoot : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (NS::Paths::root() == "/")
            GTEST_FAIL() << "run with FERROWALL_ROOT set to a private folder (ctest does)";
    }
};
const auto* const privateRoot = ::testing::AddGlobalTestEnvironment(new PrivateRoot);

class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir(preferences()).removeRecursively();
        QDir().mkpath(preferences());
    }
    static QString preferences() { return NS::Paths::homeDirectory() + "/Library/Preferences"; }
    static NS::Ref<NS::UserDefaults> open(const QString& domain = "com.ferrowall.test")
    {
        return NS::make<NS::UserDefaults>(domain, false);
    }
};

TEST_F(UserDefaultsTest, SearchListOrderAndPersistenceAcrossARestart)
{
    auto defaults = open();
    defaults->registerDefaults({{"Width", 100}, {"Name", "registered"}, {"Flag", true}});
    defaults->setPersistentDomain({{"Name", "global"}, {"AppleMiniaturizeOnDoubleClick", false}}, NS::GlobalDomain);
    EXPECT_EQ(defaults->integerForKey("Width"), 100);
    EXPECT_EQ(defaults->stringForKey("Name"), "global");
    EXPECT_TRUE(defaults->objectForKey("AppleMiniaturizeOnDoubleClick").isValid());

    EXPECT_TRUE(defaults->setInteger(250, "Width"));
    EXPECT_TRUE(defaults->setObject(QStringLiteral("application"), "Name"));
    EXPECT_EQ(defaults->integerForKey("Width"), 250); // the application domain overrides registration
    EXPECT_EQ(defaults->stringForKey("Name"), "application");
    defaults->setVolatileDomain({{"Width", 7}}, NS::ArgumentDomain);
    EXPECT_EQ(defaults->integerForKey("Width"), 7); // the command line overrides everything

    const QString file = preferences() + "/com.ferrowall.test.plist";
    ASSERT_TRUE(QFileInfo::exists(file));
    EXPECT_TRUE(QFile(file).open(QIODevice::ReadOnly));
    QFile raw(file);
    raw.open(QIODevice::ReadOnly);
    EXPECT_TRUE(raw.readAll().startsWith("bplist00"));
    EXPECT_TRUE(QFileInfo::exists(preferences() + "/.GlobalPreferences.plist"));

    // A new instance reads the same files; registration and argument values are not stored.
    auto restarted = open();
    EXPECT_EQ(restarted->integerForKey("Width"), 250);
    EXPECT_EQ(restarted->stringForKey("Name"), "application");
    EXPECT_FALSE(restarted->objectForKey("Flag").isValid());
    EXPECT_TRUE(restarted->removeObject("Name"));
    EXPECT_EQ(open()->stringForKey("Name"), "global");

    // The other instance sees it after synchronize.
    EXPECT_EQ(defaults->stringForKey("Name"), "application");
    EXPECT_TRUE(defaults->synchronize());
    EXPECT_EQ(defaults->stringForKey("Name"), "global");
}

TEST_F(UserDefaultsTest, TypedGettersReadWrongTypesAsNothing)
{
    auto d = open();
    d->registerDefaults({{"string", "42.5"},
                         {"yes", "YES"},
                         {"number", 3},
                         {"real", 2.75},
                         {"list", QVariantList{"a", "b"}},
                         {"mixed", QVariantList{"a", 1}},
                         {"dict", QVariantMap{{"k", 1}}},
                         {"data", QByteArray("xyz")},
                         {"null", NS::null()}});
    struct Case {
        QString key;
        QString string;
        bool boolean;
        qint64 integer;
        double real;
        bool list, dict, data;
    };
    const Case cases[] = {
        {"string", "42.5", true, 42, 42.5, false, false, false},
        {"yes", "YES", true, 0, 0, false, false, false},
        {"number", "3", true, 3, 3, false, false, false},
        {"real", "2.75", true, 2, 2.75, false, false, false},
        {"list", "", false, 0, 0, true, false, false},
        {"dict", "", false, 0, 0, false, true, false},
        {"data", "", false, 0, 0, false, false, true},
        {"null", "", false, 0, 0, false, false, false},
        {"absent", "", false, 0, 0, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        EXPECT_EQ(d->stringForKey(c.key), c.string);
        EXPECT_EQ(d->boolForKey(c.key), c.boolean);
        EXPECT_EQ(d->integerForKey(c.key), c.integer);
        EXPECT_DOUBLE_EQ(d->doubleForKey(c.key), c.real);
        EXPECT_FLOAT_EQ(d->floatForKey(c.key), float(c.real));
        EXPECT_EQ(!d->arrayForKey(c.key).isEmpty(), c.list);
        EXPECT_EQ(!d->dictionaryForKey(c.key).isEmpty(), c.dict);
        EXPECT_EQ(!d->dataForKey(c.key).isNull(), c.data);
    }
    EXPECT_EQ(d->stringArrayForKey("list"), (QStringList{"a", "b"}));
    EXPECT_TRUE(d->stringArrayForKey("mixed").isEmpty());
    EXPECT_THROW(d->setObject(NS::null(), "x"), NS::Exception); // not a property list
}

TEST_F(UserDefaultsTest, CorruptFileIsReportedKeptAsideAndReplaced)
{
    const QString file = preferences() + "/com.ferrowall.test.plist";
    const QList<QByteArray> damages = {QByteArray("bplist00\x01\x02garbage"), QByteArray("<plist><array>"),
                                       NS::PropertyList::write(QVariantList{1, 2}, NS::PropertyList::Format::XML)};
    // Each damaged file is kept beside its place under a name of its own, as the daemon keeps its bad files.
    const QStringList keptNames = {file + ".invalid", file + ".invalid-2", file + ".invalid-3"};
    for (qsizetype i = 0; i < damages.size(); ++i) {
        const QByteArray& damage = damages[i];
        SCOPED_TRACE(damage.left(12).toStdString());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(damage);
        f.close();
        NS::LogCapture log;
        auto d = open();
        d->registerDefaults({{"Width", 5}});
        EXPECT_EQ(d->integerForKey("Width"), 5);
        EXPECT_TRUE(log.contains("is damaged"));
        EXPECT_TRUE(log.contains(keptNames[i]));
        QFile kept(keptNames[i]);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), damage);
        EXPECT_EQ(NS::PropertyList::readFile(file).toMap(), QVariantMap()); // replaced by a valid, empty domain
        EXPECT_TRUE(d->setInteger(9, "Width"));
        EXPECT_EQ(open()->integerForKey("Width"), 9);
    }
}

TEST_F(UserDefaultsTest, FailedWritesAreReportedAndKeptForSynchronize)
{
    auto d = open();
    QDir(preferences()).removeRecursively();
    QFile blocker(NS::Paths::homeDirectory() + "/Library/Preferences"); // a file where the folder must be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    NS::LogCapture log;
    EXPECT_FALSE(d->setBool(true, "Flag"));
    EXPECT_TRUE(log.contains("cannot write"));
    EXPECT_TRUE(d->boolForKey("Flag")); // kept in memory
    EXPECT_FALSE(d->synchronize());
    QFile::remove(blocker.fileName());
    EXPECT_TRUE(d->synchronize());
    EXPECT_TRUE(open()->boolForKey("Flag"));
}

class KeyRecorder : public NS::Object {
public:
    QList<QVariantMap> changes;
    void observeValueForKeyPath(const QString&, NS::Object*, const QVariantMap& change, void*) override
    {
        changes.append(change);
    }
};

TEST_F(UserDefaultsTest, KeysAreObservableAndChangesPostANotification)
{
    auto d = open();
    auto r = NS::make<KeyRecorder>();
    int posted = 0;
    auto token = NS::NotificationCenter::defaultCenter().addObserver(NS::UserDefaultsDidChangeNotification, d.get(),
                                                                     [&](const NS::Notification&) { ++posted; });
    d->registerDefaults({{"Speed", 1}});
    d->addObserver(r.get(), "Speed", NS::KeyValueObservingOptionNew | NS::KeyValueObservingOptionOld);
    // The observers point at this test's stack and objects: they must not outlive the test, however it ends.
    struct RemoveObservers {
        std::function<void()> remove;
        ~RemoveObservers() { remove(); }
    } removeObservers{[&] {
        NS::NotificationCenter::defaultCenter().removeObserver(token);
        d->removeObserver(r.get(), "Speed");
    }};
    d->setInteger(2, "Speed");
    d->removeObject("Speed");
    d->setValueForKey(3, "Speed"); // key-value coding writes the defaults
    ASSERT_EQ(r->changes.size(), 3);
    EXPECT_EQ(r->changes[0].value("old").toInt(), 1);
    EXPECT_EQ(r->changes[0].value("new").toInt(), 2);
    EXPECT_EQ(r->changes[1].value("new").toInt(), 1); // back to the registered value
    EXPECT_EQ(d->valueForKey("Speed").toInt(), 3);
    EXPECT_EQ(posted, 4);
}

TEST_F(UserDefaultsTest, OtherProgramsDomainsAsAWholeAndSuites)
{
    auto d = open();
    const QVariantMap other{{"MonitorEnabled", true}, {"Limit", 12}};
    EXPECT_TRUE(d->setPersistentDomain(other, "com.ferrowall.monitor"));
    EXPECT_EQ(open("com.ferrowall.monitor")->integerForKey("Limit"), 12);
    EXPECT_EQ(d->persistentDomainForName("com.ferrowall.monitor"), other);
    EXPECT_FALSE(d->objectForKey("Limit").isValid()); // not in the search list
    d->addSuiteNamed("com.ferrowall.monitor");
    EXPECT_EQ(d->integerForKey("Limit"), 12);
    EXPECT_TRUE(d->persistentDomainNames().contains("com.ferrowall.monitor"));
    EXPECT_TRUE(d->removePersistentDomainForName("com.ferrowall.monitor"));
    EXPECT_TRUE(d->persistentDomainForName("com.ferrowall.monitor").isEmpty());
    EXPECT_FALSE(d->objectForKey("Limit").isValid());

    // Domain names are file names: nothing escapes the preferences folder.
    NS::LogCapture log;
    for (const QString& bad : {QStringLiteral("../escape"), QStringLiteral(".."), QStringLiteral(""),
                               QStringLiteral("a/b")}) {
        EXPECT_FALSE(d->setPersistentDomain({{"x", 1}}, bad));
        EXPECT_TRUE(d->persistentDomainForName(bad).isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(NS::Paths::homeDirectory() + "/Library/escape.plist"));
    EXPECT_TRUE(log.contains("refused"));
}

TEST(UserDefaultsArguments, DashKeyValuePairsParsedAsPropertyListsWherePossible)
{
    const QVariantMap domain = NS::UserDefaults::argumentDomainFromArguments(
        {"/usr/bin/fwapp", "-Verbose", "YES", "plain", "-Level", "<integer>3</integer>", "-Last"});
    EXPECT_EQ(domain.value("Verbose").toString(), "YES");
    EXPECT_EQ(domain.value("Level").toInt(), 3);
    EXPECT_FALSE(domain.contains("plain"));
    EXPECT_FALSE(domain.contains("Last")); // no value
}

// Locking the argument domain is for good and for the whole process, so the test runs this program again with
// a command line of its own ("-Width 7 -UseNSUserDefaults YES") and makes its checks there.
TEST(UserDefaultsArgumentLock, ACommandLineNoLongerCountsInAnyDefaultsOnceLocked)
{
    const char* childMark = "FW_TEST_LOCKED_ARGUMENTS_CHILD";
    if (!qEnvironmentVariableIsSet(childMark)) {
        setenv(childMark, "1", 1);
        std::string output;
        const int status = fwtest::run({"/proc/self/exe", "-Width", "7", "-UseNSUserDefaults", "YES",
                                        "--gtest_filter=UserDefaultsArgumentLock.*"},
                                       &output);
        unsetenv(childMark);
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        return;
    }
    NS::UserDefaults::setDefaultDomainName("com.ferrowall.locked");
    auto standard = NS::UserDefaults::standardUserDefaults();
    auto early = NS::make<NS::UserDefaults>(QStringLiteral("com.ferrowall.early"));
    // Before the lock the command line counts, over what the program stored.
    EXPECT_TRUE(standard->setInteger(3, "Width"));
    EXPECT_EQ(standard->integerForKey("Width"), 7);
    EXPECT_TRUE(standard->boolForKey("UseNSUserDefaults"));
    EXPECT_EQ(early->integerForKey("Width"), 7);
    EXPECT_FALSE(NS::UserDefaults::argumentDomainIsLocked());

    NS::UserDefaults::lockArgumentDomain();
    EXPECT_TRUE(NS::UserDefaults::argumentDomainIsLocked());
    NS::LogCapture log;
    auto later = NS::make<NS::UserDefaults>(QStringLiteral("com.ferrowall.later"));
    for (const auto& defaults : {standard, early, later}) {
        SCOPED_TRACE(defaults->domainName().toStdString());
        EXPECT_FALSE(defaults->boolForKey("UseNSUserDefaults"));
        EXPECT_TRUE(defaults->volatileDomainForName(NS::ArgumentDomain).isEmpty());
        EXPECT_FALSE(defaults->dictionaryRepresentation().contains("UseNSUserDefaults"));
        // Nor can the program fill it again.
        defaults->setVolatileDomain({{"UseNSUserDefaults", true}}, NS::ArgumentDomain);
        EXPECT_FALSE(defaults->boolForKey("UseNSUserDefaults"));
    }
    EXPECT_TRUE(log.contains("argument domain is locked"));
    // The other domains read as before.
    EXPECT_EQ(standard->integerForKey("Width"), 3);
    EXPECT_FALSE(later->objectForKey("Width").isValid());
    NS::UserDefaults::resetStandardUserDefaults();
    EXPECT_EQ(NS::UserDefaults::standardUserDefaults()->integerForKey("Width"), 3);
    NS::UserDefaults::standardUserDefaults()->removeObject("Width");
}

TEST(UserDefaultsStandard, SharedInstanceUsesTheProgramDomain)
{
    NS::UserDefaults::setDefaultDomainName({});
    EXPECT_EQ(NS::UserDefaults::defaultDomainName(), "fwfoundation_UserDefaultsTest"); // no bundle identifier
    NS::UserDefaults::setDefaultDomainName("com.ferrowall.standard");
    NS::UserDefaults::resetStandardUserDefaults();
    auto standard = NS::UserDefaults::standardUserDefaults();
    EXPECT_EQ(standard, NS::UserDefaults::standardUserDefaults());
    EXPECT_EQ(standard->domainName(), "com.ferrowall.standard");
    EXPECT_TRUE(standard->setObject(QStringLiteral("v"), "k"));
    EXPECT_TRUE(QFileInfo::exists(NS::UserDefaults::pathForPersistentDomain("com.ferrowall.standard")));
    NS::UserDefaults::resetStandardUserDefaults();
    EXPECT_NE(NS::UserDefaults::standardUserDefaults(), standard);
}

} // namespace
