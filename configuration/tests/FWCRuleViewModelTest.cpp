// The rule as the windows edit it: process names both ways over a fixture desktop (applications, a command
// search path), validity and its dependent keys, switching the destination type with a scripted resolver,
// repair, the object context's edit hook, validation of "enabled", and the orderings.

#include "ConfigurationTestSupport.h"
#include "FWCConcreteRule.h"
#include "FWCCoreRuleProxy.h"
#include "FWCDestination.h"
#include "FWCHostResolver.h"
#include "FWCProcessNaming.h"
#include "FWCUserDefaults.h"
#include "ModelDaemonSession.h"

#include "FWDaemonProxy.h"
#include "FWSharedNotificationNames.h"
#include "QVLocalizationPrivate.h"
#include "QVModelObjectContext.h"
#include "SystemFilesFixture.h"

#include "appkit/KeyValueBinding.h"
#include "foundation/Bundle.h"
#include "foundation/Clock.h"
#include "foundation/Date.h"
#include "foundation/Error.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/UndoManager.h"
#include "foundation/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A desktop that knows one application ("Viewer", a bundle) and searches commands in one folder holding an
// executable "tool" and a plain file "notes".
class RuleViewModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        QVLocalizationResetForTesting();
        NS::Bundle::setMainBundle(NS::Bundle::bundleWithPath(m_bundle.path()));
        QDir().mkpath(path("Viewer.app/Contents/MacOS"));
        write("Viewer.app/Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>CFBundleExecutable</key><string>Viewer</string>"
              "<key>CFBundleIdentifier</key><string>org.example.viewer</string>"
              "<key>CFBundlePackageType</key><string>APPL</string></dict></plist>",
              false);
        write("Viewer.app/Contents/MacOS/Viewer", "\x7f" "ELF", true);
        write("bin/tool", "#!/bin/sh\n", true);
        write("bin/notes", "text", false);
        FWCProcessLookup lookup;
        const QString viewer = path("Viewer.app");
        lookup.fullPathForApplication = [viewer](const QString& name) {
            return name == QLatin1String("Viewer") ? viewer : QString();
        };
        const QString bin = path("bin");
        lookup.commandSearchPath = [bin] { return QStringList{QStringLiteral("relative/bin"), bin}; };
        FWCSetProcessLookup(lookup);
        FWCSetHostNameResolver([](const QString& name) {
            if (name == QLatin1String("www.example.org"))
                return QStringList{QStringLiteral("192.0.2.7"), QStringLiteral("fe80::1%eth0")};
            return QStringList();
        });
    }
    void TearDown() override
    {
        FWCSetHostNameResolver({});
        FWCSetProcessLookup({});
        NS::Bundle::setMainBundle(nullptr);
        QVLocalizationResetForTesting();
    }

    QString path(const QString& relative) const { return m_tree.path() + u'/' + relative; }
    void write(const QString& relative, const QByteArray& contents, bool executable)
    {
        QDir().mkpath(QFileInfo(path(relative)).path());
        QFile f(path(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(contents);
        f.close();
        f.setPermissions(executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                    : QFile::ReadOwner | QFile::WriteOwner);
    }
    static NS::Ref<FWCConcreteRule> newRule()
    {
        auto rule = NS::make<FWCConcreteRule>();
        rule->initWithModelObjectIdentifier(QVariant());
        return rule;
    }

    fwtest::PrivateRoot m_root;
    QTemporaryDir m_tree;
    QTemporaryDir m_bundle;
};

} // namespace

TEST_F(RuleViewModel, ProcessNamesResolveToPathsAndReadBack)
{
    const QString viewer = path("Viewer.app/Contents/MacOS/Viewer");
    const struct {
        QString name;
        QString storedPath; // null: any process
        QString readBack;
    } cases[] = {
        {QStringLiteral("OS X Kernel"), QStringLiteral("/mach_kernel"), QStringLiteral("OS X Kernel")},
        {QStringLiteral("Any Process"), QString(), QStringLiteral("Any Process")},
        {QStringLiteral(""), QString(), QStringLiteral("Any Process")},
        {QStringLiteral("   "), QString(), QStringLiteral("Any Process")},
        // An application the desktop knows: its executable is stored, its bundle named.
        {QStringLiteral("Viewer"), viewer, QStringLiteral("Viewer")},
        // A command of the search path (relative entries skipped; surrounding blanks ignored).
        {QStringLiteral(" tool "), path("bin/tool"), QStringLiteral("tool")},
        // Not executable, unknown, or a partial path: a path that names nothing, shown invalid.
        {QStringLiteral("notes"), QStringLiteral("/notes"), QStringLiteral("notes")},
        {QStringLiteral("Unknown Thing"), QStringLiteral("/Unknown Thing"), QStringLiteral("Unknown Thing")},
        {QStringLiteral("bin/tool"), QStringLiteral("/bin/tool"), QStringLiteral("tool")},
        {path("bin/notes"), path("bin/notes"), QStringLiteral("notes")},
    };
    for (const auto& c : cases) {
        auto rule = newRule();
        rule->setProcessPath(QStringLiteral("/before"));
        rule->setValueForKey(c.name, QStringLiteral("processName"));
        EXPECT_EQ(rule->processPath(), c.storedPath) << c.name.toStdString();
        EXPECT_EQ(rule->processPath().isNull(), c.storedPath.isNull()) << c.name.toStdString();
        EXPECT_EQ(rule->valueForKey(QStringLiteral("processName")).toString(), c.readBack) << c.name.toStdString();
    }
    auto rule = newRule();
    rule->setProcessName(QStringLiteral("Unknown Thing"));
    EXPECT_FALSE(rule->isValid());
    rule->setProcessName(QStringLiteral("Viewer"));
    EXPECT_TRUE(rule->isValid());
    EXPECT_EQ(rule->processBundlePath(), path("Viewer.app"));
    EXPECT_EQ(rule->processBundleIdentifier(), QStringLiteral("org.example.viewer"));
    EXPECT_EQ(rule->enclosingFolder(), m_tree.path());
    EXPECT_TRUE(rule->isGUIApplication());
}

TEST_F(RuleViewModel, ProcessAndViaNameSplitsAtTheWordViaWithABlankOnEachSide)
{
    const QString viewer = path("Viewer.app/Contents/MacOS/Viewer");
    const struct {
        QString text;
        QString process;
        QString via; // null: none
    } cases[] = {
        {QStringLiteral("tool via Viewer"), path("bin/tool"), viewer},
        {QStringLiteral("tool"), path("bin/tool"), QString()},
        {QStringLiteral("tool via Nobody"), path("bin/tool"), QString()},
        {QStringLiteral("toolvia Viewer"), QStringLiteral("/toolvia Viewer"), QString()},
        {QStringLiteral("Viewer via tool via x"), viewer, QString()},
    };
    for (const auto& c : cases) {
        auto rule = newRule();
        rule->setViaProcessPath(QStringLiteral("/previous/via"));
        rule->setValueForKey(c.text, QStringLiteral("processAndViaName"));
        EXPECT_EQ(rule->processPath(), c.process) << c.text.toStdString();
        EXPECT_EQ(rule->viaProcessPath(), c.via) << c.text.toStdString();
    }
    auto rule = newRule();
    rule->setProcessAndViaName(QStringLiteral("tool via Viewer"));
    EXPECT_EQ(rule->processAndViaName(), QStringLiteral("tool via Viewer"));
    EXPECT_EQ(rule->viaProcessDisplayName(), QStringLiteral("Viewer"));
    rule->setViaProcessPath(QStringLiteral("/gone/helper"));
    EXPECT_EQ(rule->viaProcessDisplayName(), QStringLiteral("helper"));
    rule->setViaProcessPath(QStringLiteral(" "));
    EXPECT_EQ(rule->viaProcessDisplayName(), QStringLiteral("∅"));
    EXPECT_EQ(rule->viaProcessDisplayPath(), QStringLiteral("∅"));
}

TEST_F(RuleViewModel, ValidityFollowsBothPathsAndIsAnnouncedWithThem)
{
    auto rule = newRule();
    rule->setViaProcessPath(path("bin/tool"));
    EXPECT_TRUE(rule->isValid()) << "any process through an existing via program";
    KeyRecorder recorder;
    recorder.observe(rule.get(), {"isValid", "processName", "processAndViaName", "viaProcessDisplayName",
                                  "isEditable", "isFactoryRule", "destinationType"});
    rule->setViaProcessPath(path("bin/missing"));
    EXPECT_FALSE(rule->isValid());
    EXPECT_FALSE(rule->valueForKey(QStringLiteral("isValid")).toBool());
    rule->setProcessPath(path("bin/tool"));
    rule->setProtected(true);
    rule->setDestination(FWCDestination::destinationWithType(FWCDestinationTypeHosts));
    EXPECT_EQ(recorder.did(), (QStringList{"isValid", "processAndViaName", "viaProcessDisplayName", "isValid",
                                           "processName", "processAndViaName", "isEditable", "destinationType"}));
}

TEST_F(RuleViewModel, ActiveNeedsTheNetworkFilterOn)
{
    // The filter's state comes from the daemon.
    auto session = NS::make<ModelDaemonSession>();
    FWSetDaemonProxyForTesting(session);
    NS::UserDefaults::standardUserDefaults()->setBool(false, QStringLiteral("UseNSUserDefaults"));
    auto defaults = FWCUserDefaults::sharedInstance();
    const struct {
        bool filterOn;
        bool enabled;
        bool active;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
    for (const auto& c : cases) {
        session->filterActive = c.filterOn;
        defaults->resetForTesting();
        auto rule = newRule();
        rule->setEnabled(c.enabled);
        EXPECT_EQ(rule->valueForKey(QStringLiteral("isActive")).toBool(), c.active) << c.filterOn << c.enabled;
    }
    defaults->resetForTesting();
    FWResetDaemonProxyForTesting();
}

TEST_F(RuleViewModel, SwitchingTheDestinationTypeCarriesTheNamesOver)
{
    const auto hosts = [](QStringList names) { return FWCDestination::destinationWithHostnames(names); };
    const struct {
        NS::Ref<FWCDestination> from;
        qint64 type;
        NS::Ref<FWCDestination> expected;
    } cases[] = {
        {hosts({"a.b.c.d"}), FWCDestinationTypeDomain, FWCDestination::destinationWithDomainNames({"b.c.d"})},
        {hosts({"b.c", "x.y.z"}), FWCDestinationTypeDomain, FWCDestination::destinationWithDomainNames({"b.c", "y.z"})},
        {FWCDestination::destinationWithDomainNames({FWCPlaceholderDomain}), FWCDestinationTypeHosts,
         hosts({FWCPlaceholderHost})},
        {FWCDestination::destinationWithDomainNames({"example.org", "example.net"}), FWCDestinationTypeHosts,
         hosts({"example.org", "example.net"})},
        // Hosts to addresses: the first name is resolved, interface suffixes dropped.
        {hosts({"www.example.org"}), FWCDestinationTypeAddresses,
         FWCDestination::destinationWithAddressDisplayString("192.0.2.7,fe80::1")},
        {hosts({"nowhere.invalid"}), FWCDestinationTypeAddresses,
         FWCDestination::destinationWithAddressDisplayString("0.0.0.0")},
        {FWCDestination::destinationWithAddressDisplayString("10.0.0.1"), FWCDestinationTypeHosts,
         FWCDestination::destinationWithType(FWCDestinationTypeHosts)},
        {hosts({"a.b.c"}), FWCDestinationTypeAny, FWCDestination::destinationWithType(FWCDestinationTypeAny)},
        // The type the rule has already: the names stay.
        {hosts({"a.b.c"}), FWCDestinationTypeHosts, hosts({"a.b.c"})},
    };
    for (const auto& c : cases) {
        auto rule = newRule();
        rule->setDestination(c.from);
        rule->setValueForKey(QVariant(c.type), QStringLiteral("destinationType"));
        const auto now = std::dynamic_pointer_cast<FWCDestination>(rule->destination());
        ASSERT_TRUE(now) << c.from->description().toStdString();
        EXPECT_TRUE(now->isEqual(c.expected.get()))
            << c.from->description().toStdString() << " -> " << now->description().toStdString();
        EXPECT_EQ(rule->destinationType(), c.expected->type());
        EXPECT_EQ(rule->destinationArgument(), c.expected->argument());
    }
}

TEST_F(RuleViewModel, RepairFindsMovedProgramsAgainAndReportsTheRest)
{
    auto moved = newRule();
    moved->setProcessPath(QStringLiteral("/old/place/tool"));
    moved->setViaProcessPath(QStringLiteral("/old/place/Viewer"));
    auto lost = newRule();
    lost->setProcessPath(QStringLiteral("/old/place/vanished"));
    auto fine = newRule();
    fine->setProcessPath(path("bin/tool"));
    auto alsoLost = newRule();
    alsoLost->setProcessPath(path("bin/notes")); // exists, but is no program: nothing to look up
    QList<NS::Ref<FWCRule>> irreparable;
    EXPECT_EQ(FWCRule::repairProcessPathOfRules({moved, lost, fine, alsoLost}, &irreparable), 1);
    EXPECT_EQ(moved->processPath(), path("bin/tool"));
    EXPECT_EQ(moved->viaProcessPath(), path("Viewer.app"));
    EXPECT_EQ(irreparable, (QList<NS::Ref<FWCRule>>{lost, alsoLost}));
    EXPECT_EQ(lost->processPath(), QStringLiteral("/old/place/vanished"));
}

TEST_F(RuleViewModel, GUIApplicationsAreTheAppsAndWidgets)
{
    const struct {
        QString path;
        bool gui;
    } cases[] = {
        {QString(), false},
        {path("Viewer.app/Contents/MacOS/Viewer"), true},
        {path("bin/tool"), false},
        {QStringLiteral("/nowhere/Clock.wdgt"), true},
        {QStringLiteral("/nowhere/Gone.app/Contents/MacOS/Gone"), true},
        {QStringLiteral("/nowhere/Applications/gone"), true},
        {QStringLiteral("/nowhere/bin/gone"), false},
    };
    for (const auto& c : cases) {
        auto rule = newRule();
        rule->setProcessPath(c.path);
        EXPECT_EQ(rule->valueForKey(QStringLiteral("isGUIApplication")).toBool(), c.gui) << c.path.toStdString();
    }
}

namespace {

// One stored rule of the daemon, a suggestion (origin 6) not yet approved, in a context with undo.
class EditStore : public QVModelObjectStore {
public:
    NS::Ref<FWCCoreRuleProxy> rule;
    Objects readObjectsFromStore() override { return {rule}; }
    unsigned implementedOperations() const override { return InsertObjects | UpdateObjects | DeleteObjects; }
    void insertObjects(const Objects&) override {}
    void updateObjects(const Objects&) override {}
    void deleteObjects(const Objects&) override {}
};

} // namespace

TEST(FWCRuleEditHook, AUserEditApprovesDatesAndRenewsTheRuleAsTheKeyAsks)
{
    NS::Clock::useVirtualTime(800000000.0);
    const struct {
        const char* key;
        QVariant value;
        qint64 origin;     // afterwards
        bool touched;      // approved and dated now
        bool renewed;      // semantic identifier renewed (the proxy hands the daemon version 0)
    } cases[] = {
        {"portRange", QVariant::fromValue(NS::Range{80, 1}), 4, true, true},
        {"enabled", QVariant(false), 6, true, true},
        {"processPath", QVariant(QStringLiteral("/usr/bin/wget")), 4, true, true},
        {"customRuleName", QVariant(QStringLiteral("Mine")), 4, true, false},
        {"lifetime", QVariant(qint64(1)), 4, true, false},
        {"modificationDate", QVariant::fromValue(NS::Date(5.0)), 6, false, false},
        {"origin", QVariant(qint64(7)), 7, false, false},
        {"approved", QVariant(true), 6, false, false},
    };
    for (const auto& c : cases) {
        auto core = storedRule(42, 3);
        core->setOrigin(FWRuleOrigin(6));
        core->setApproved(false);
        EditStore store;
        store.rule = NS::make<FWCCoreRuleProxy>();
        store.rule->initWithCoreModelObject(core);
        store.rule->setModificationDate(QVariant::fromValue(NS::Date(1.0)));
        auto context = QVModelObjectContext::contextWithObjectStore(&store);
        auto rule = store.rule;
        ASSERT_EQ(rule->origin(), 6);
        NS::Clock::advance(60);
        rule->setValueForKey(c.value, QString::fromLatin1(c.key));
        EXPECT_EQ(rule->origin(), c.origin) << c.key;
        if (QLatin1String(c.key) != QLatin1String("approved"))
            EXPECT_EQ(rule->isApproved(), c.touched) << c.key;
        if (c.touched)
            EXPECT_EQ(rule->modificationDate().value<NS::Date>().timeIntervalSinceReferenceDate(), NS::Clock::now())
                << c.key;
        EXPECT_EQ(rule->semanticIdentifier(), c.renewed ? 0u : 3u) << c.key;
        // Undoing the edit is one step; approval is not undone.
        if (c.touched) {
            context->undoManager()->undo();
            EXPECT_TRUE(rule->isApproved()) << c.key;
        }
    }
    NS::Clock::useRealTime();
}

TEST(FWCRuleValidation, AProtectedRuleCannotBeDisabled)
{
    const struct {
        bool isProtected;
        bool value;
        bool accepted;
    } cases[] = {{true, false, false}, {true, true, true}, {false, false, true}};
    for (const auto& c : cases) {
        auto rule = NS::make<FWCConcreteRule>();
        rule->initWithModelObjectIdentifier(QVariant());
        rule->setProtected(c.isProtected);
        QVariant value(c.value);
        NS::Ref<NS::Error> error;
        EXPECT_EQ(NS::validateValueForKeyPath(rule.get(), &value, QStringLiteral("enabled"), &error), c.accepted);
        EXPECT_EQ(value.toBool(), c.value);
        if (!c.accepted) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), FWCRuleErrorDomain);
            EXPECT_EQ(error->code(), 0);
            EXPECT_TRUE(error->userInfo().isEmpty());
        }
        EXPECT_TRUE(rule->isEnabled());
    }
}

TEST(FWCRuleOrdering, ProminenceThenNewerFirstAndCreationDatesNeverTie)
{
    const auto rule = [](bool approved, qint64 lifetime, bool isProtected, double created) {
        auto r = NS::make<FWCConcreteRule>();
        r->initWithModelObjectIdentifier(QVariant());
        r->setApproved(approved);
        r->setLifetime(lifetime);
        r->setProtected(isProtected);
        r->setCreationDate(QVariant::fromValue(NS::Date(created)));
        return r;
    };
    const auto unapproved = rule(false, 0, true, 10);
    const auto temporary = rule(true, 1, false, 10);
    const auto ordinary = rule(true, 0, false, 10);
    const auto temporaryProtected = rule(true, 2, true, 10);
    const auto protectedOne = rule(true, 0, true, 10);
    const auto newer = rule(true, 0, false, 20);
    const auto twin = rule(true, 0, false, 10);
    const struct {
        NS::Ref<FWCConcreteRule> a, b;
        int prominence;
    } cases[] = {
        {unapproved, temporary, -1},      {temporary, ordinary, -1},  {temporaryProtected, ordinary, -1},
        {ordinary, protectedOne, -1},     {protectedOne, unapproved, 1}, {newer, ordinary, -1},
        {ordinary, newer, 1},             {ordinary, twin, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.a->compareProminence(c.b.get()), c.prominence);
    EXPECT_EQ(ordinary->compareCreationDate(newer.get()), -1);
    EXPECT_EQ(newer->compareCreationDate(ordinary.get()), 1);
    const int one = ordinary->compareCreationDate(twin.get());
    EXPECT_NE(one, 0);
    EXPECT_EQ(twin->compareCreationDate(ordinary.get()), -one);
    EXPECT_EQ(ordinary->compareCreationDate(ordinary.get()), 0);
}

TEST(FWCRuleLife, DeletingTheProfileOrTheRuleLetsGoOfIt)
{
    auto profile = NS::make<FWCProfile>();
    auto rule = NS::make<FWCConcreteRule>();
    rule->initWithModelObjectIdentifier(QVariant());
    rule->setProfile(profile);
    rule->setCoveredByRules(NS::make<NS::Set>());
    rule->setCoveringRules(NS::make<NS::Set>());
    rule->modelObjectContextWillDeleteObject(nullptr, NS::make<FWCConcreteRule>());
    EXPECT_EQ(rule->profile(), profile);
    EXPECT_TRUE(rule->isRedundant());
    rule->modelObjectContextWillDeleteObject(nullptr, profile);
    EXPECT_FALSE(rule->profile());
    EXPECT_TRUE(rule->isCovering());
    rule->modelObjectContextWillDeleteObject(nullptr, rule);
    EXPECT_FALSE(rule->isRedundant());
    EXPECT_FALSE(rule->isCovering());
    rule->setHelpText(QStringLiteral("Delivered"));
    rule->setLocalizedHelpText(QString());
    EXPECT_EQ(rule->localizedHelpText(), QStringLiteral(""));
    EXPECT_TRUE(rule->propertyKeysExcludedFromUndo().contains(QStringLiteral("approved")));
}
