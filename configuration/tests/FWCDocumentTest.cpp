// The document over the daemon-backed store: it starts filled, follows the daemon's changes within one
// relay, mirrors the active profile as a registered proxy, finds the trigger of the current network, and
// starts rule consolidation over the process paths that changed.

#include "FWCDocument.h"

#include "ConfigurationTestSupport.h"
#include "FWCCoreAdapter.h"
#include "FWCCoreRuleProxy.h"
#include "FWCMapImageCache.h"
#include "FWCUserDefaults.h"
#include "ModelDaemonSession.h"

#include "FWDaemonProxy.h"
#include "FWIPAddress.h"
#include "FWSharedNotificationNames.h"
#include "QVNotificationCenter.h"

#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "RunLoopPasses.h"

#include <QFile>
#include <gtest/gtest.h>

#include <map>

namespace {

// A consolidation that never finishes by itself: the test reports for it.
class RecordedRun : public FWCRuleConsolidationRun {
public:
    FWCDocument::ProcessPaths paths;
    bool cancelled = false;
    QList<NS::Ref<FWCRule>> rules;
    std::map<const FWCRule*, QList<NS::Ref<FWCRule>>> covering, covered;

    void cancelExecution() override { cancelled = true; }
    std::optional<QSet<QString>> affectedProcessPaths() const override { return paths; }
    QList<NS::Ref<FWCRule>> affectedRules() const override { return rules; }
    NS::Ref<NS::Set> rulesCoveringRule(const NS::Ref<FWCRule>& rule) const override { return setOf(covering, rule); }
    NS::Ref<NS::Set> rulesCoveredByRule(const NS::Ref<FWCRule>& rule) const override { return setOf(covered, rule); }

    static NS::Ref<NS::Set> setOf(const std::map<const FWCRule*, QList<NS::Ref<FWCRule>>>& table, const NS::Ref<FWCRule>& rule)
    {
        QVariantList list;
        if (auto it = table.find(rule.get()); it != table.end())
            for (const auto& r : it->second)
                list.append(NS::wrap(r));
        return NS::Set::setWithArray(list);
    }
};

QStringList pathsIn(const NS::Ref<NS::Set>& rules)
{
    QStringList paths;
    if (rules)
        for (const QVariant& value : rules->allObjects())
            paths << NS::unwrap<FWCRule>(value)->processPath();
    paths.sort();
    return paths;
}

QString scope(const FWCDocument::ProcessPaths& paths)
{
    if (!paths)
        return QStringLiteral("all");
    QStringList list = paths->values();
    list.sort();
    return list.join(',');
}

NS::Ref<FWNetworkSignature> signature(const QString& mac)
{
    return FWNetworkSignature::initWithRouterMAC(mac, FWIPAddress::addressFromDisplayString(QStringLiteral("192.168.1.1")),
                                                 nullptr, QString(), QStringLiteral("en0"), QString(), QString(),
                                                 QStringLiteral("Ethernet"));
}

class DocumentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::UserDefaults::standardUserDefaults()->removeObject(QStringLiteral("AutosaveChanges"));
        session = NS::make<ModelDaemonSession>();
        session->caller = quint32(::getuid());
        FWSetDaemonProxyForTesting(session);
        FWCUserDefaults::sharedInstance()->setBool(false, FWCAdministratorModeKey);
        FWCDocument::setRuleConsolidationFactory(
            [this](const QList<NS::Ref<FWCRule>>&, const FWCDocument::ProcessPaths& paths, int options, FWCDocument*) {
                EXPECT_EQ(options, 3);
                auto run = std::make_shared<RecordedRun>();
                run->paths = paths;
                runs.push_back(run);
                return run;
            });
    }
    void TearDown() override
    {
        document.reset();
        adapter.reset();
        FWCDocument::setRuleConsolidationFactory({});
        FWCCoreModelSupport::resetSharedInstanceForTesting();
        FWResetDaemonProxyForTesting();
    }
    void open()
    {
        FWCCoreModelSupport::Environment e;
        e.session = [this]() -> NS::Ref<FWDaemonProtocol> { return session; };
        auto bridge = FWCCoreModelSupport::makeSharedInstance(e);
        ASSERT_TRUE(bridge);
        adapter = NS::make<FWCCoreAdapter>();
        adapter->initWithBridge(bridge);
        document = NS::make<FWCDocument>(adapter);
    }
    NS::Ref<FWCCoreRuleProxy> registeredRule(quint64 base) const
    {
        return std::dynamic_pointer_cast<FWCCoreRuleProxy>(
            document->modelObjectContext()->objectRegisteredForIdentifier(QVariant(quint64(base))));
    }

    NS::Ref<ModelDaemonSession> session;
    NS::Ref<FWCCoreAdapter> adapter;
    NS::Ref<FWCDocument> document;
    std::vector<std::shared_ptr<RecordedRun>> runs;
};

TEST_F(DocumentTest, StartsFilledAndFollowsTheDaemonsChangesWithinOneRelay)
{
    session->stored = {storedRule(1, 1, QStringLiteral("/bin/a"))};
    open();
    ASSERT_TRUE(registeredRule(1));
    EXPECT_TRUE(document->autosaveChanges());

    // Another client stores a rule and changes the first; the daemon relays the change.
    auto changed = storedRule(1, 2, QStringLiteral("/bin/a"));
    changed->setAction(FWRuleFilterActionDeny);
    session->stored = {changed, storedRule(2, 1, QStringLiteral("/bin/b"))};
    QVNotificationCenter::defaultCenter()->daemonDidPostNotificationName(
        FWModelObjectsDidChangeNotification,
        {{QStringLiteral("inserted"), QVariantList{NS::wrap(session->stored[1])}},
         {QStringLiteral("updated"), QVariantList{NS::wrap(changed)}}});
    runLoopPasses();
    ASSERT_TRUE(registeredRule(2));
    EXPECT_EQ(registeredRule(1)->action(), FWCRuleActionDeny);
    EXPECT_FALSE(document->modelObjectContext()->hasChanges()) << "the daemon's changes are no unsaved changes";
    EXPECT_FALSE(document->isDocumentEdited());
}

TEST_F(DocumentTest, AnEditInTheDocumentIsSavedToTheDaemonAtOnce)
{
    session->stored = {storedRule(5, 1, QStringLiteral("/bin/a"))};
    open();
    registeredRule(5)->setProcessPath(QStringLiteral("/bin/edited"));
    registeredRule(5)->renewSemanticIdentifier();
    runLoopPasses();
    ASSERT_EQ(session->stored.size(), 1);
    EXPECT_EQ(std::static_pointer_cast<FWRule>(session->stored[0])->processPath(), QStringLiteral("/bin/edited"));
    EXPECT_EQ(session->stored[0]->modelObjectID()->version(), 2u);
    EXPECT_FALSE(document->validateUserInterfaceItem(QStringLiteral("saveDocument:")));
}

TEST_F(DocumentTest, ConsolidationCoversTheChangedPathsMergedWithARunningRun)
{
    auto profile = NS::make<FWProfile>();
    profile->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(9, 1));
    session->stored = {storedRule(1, 1, QStringLiteral("/bin/a")), storedRule(2, 1, QStringLiteral("/bin/c")), profile};
    auto anyProcess = storedRule(3, 1, QString());
    session->stored.append(anyProcess);
    open();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(scope(runs[0]->paths), "all") << "at launch all rules";

    // While the launch run runs, an edit still covers all rules.
    registeredRule(1)->setProcessPath(QStringLiteral("/bin/b"));
    runLoopPasses();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(runs[0]->cancelled);
    EXPECT_EQ(scope(runs[1]->paths), "all");
    document->ruleConsolidatorDidFinishConsolidation(runs[0].get()); // a cancelled run's late report
    EXPECT_TRUE(document->isConsolidating());
    document->ruleConsolidatorDidFinishConsolidation(runs[1].get());
    EXPECT_FALSE(document->isConsolidating());

    // Idle: the old and the new path of the edited rule.
    registeredRule(1)->setProcessPath(QStringLiteral("/bin/d"));
    runLoopPasses();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(scope(runs[2]->paths), "/bin/b,/bin/d");
    // Running: merged with the next edit's path.
    registeredRule(2)->setAction(FWCRuleActionDeny);
    runLoopPasses();
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(scope(runs[3]->paths), "/bin/b,/bin/c,/bin/d");
    document->ruleConsolidatorDidFinishConsolidation(runs[3].get());

    // A profile's name alone starts nothing; a rule for any process covers all rules.
    auto profileProxy = std::dynamic_pointer_cast<FWCProfile>(
        document->modelObjectContext()->objectRegisteredForIdentifier(QVariant(quint64(9))));
    ASSERT_TRUE(profileProxy);
    profileProxy->setName(QStringLiteral("Renamed"));
    runLoopPasses();
    EXPECT_EQ(runs.size(), 4u);
    registeredRule(3)->setAction(FWCRuleActionDeny);
    runLoopPasses();
    ASSERT_EQ(runs.size(), 5u);
    EXPECT_EQ(scope(runs[4]->paths), "all");
}

TEST_F(DocumentTest, AReportGivesTheRulesTheirSetsAndAPartialRunKeepsWhatItDidNotLookAt)
{
    session->stored = {storedRule(1, 1, QStringLiteral("/bin/a")), storedRule(2, 1, QStringLiteral("/bin/b")),
                       storedRule(3, 1, QString())};
    open();
    auto a = registeredRule(1), b = registeredRule(2), any = registeredRule(3);
    int heard = 0;
    auto token = NS::NotificationCenter::defaultCenter().addObserver(
        FWCRuleConsolidationStatusDidChangeNotification, document.get(), [&](const NS::Notification&) { ++heard; });

    // The launch run: the rule for any process covers both.
    auto launch = runs.at(0);
    launch->rules = {a, b, any};
    launch->covering = {{a.get(), {any}}, {b.get(), {any}}};
    launch->covered = {{any.get(), {a, b}}};
    document->ruleConsolidatorDidFinishConsolidation(launch.get());
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(pathsIn(a->coveredByRules()), QStringList{""});
    EXPECT_EQ(pathsIn(any->coveringRules()), (QStringList{"/bin/a", "/bin/b"}));
    EXPECT_FALSE(document->isConsolidating());

    // The same report again changes nothing and says nothing.
    document->ruleConsolidatorDidFinishConsolidation(launch.get());
    EXPECT_EQ(heard, 1);

    // A partial run over /bin/a finds nothing covered there: /bin/b's entry, which it did not look at, stays.
    a->setAction(FWCRuleActionDeny);
    runLoopPasses();
    auto partial = runs.back();
    ASSERT_EQ(scope(partial->paths), "/bin/a");
    partial->rules = {a, any};
    document->ruleConsolidatorDidFinishConsolidation(partial.get());
    NS::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(heard, 2);
    EXPECT_TRUE(pathsIn(a->coveredByRules()).isEmpty());
    EXPECT_EQ(pathsIn(any->coveringRules()), QStringList{"/bin/b"});
}

TEST_F(DocumentTest, TheActiveProfileIsTheRegisteredProxyAndFollowsTheDaemon)
{
    auto home = NS::make<FWProfile>();
    home->setName(QStringLiteral("Home"));
    home->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(40, 1));
    auto work = std::static_pointer_cast<FWProfile>(home->copy());
    work->setName(QStringLiteral("Work"));
    work->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(41, 1));
    session->stored = {home, work};
    session->active = home;
    open();
    ASSERT_TRUE(document->activeProfile());
    EXPECT_EQ(document->activeProfile()->name(), QStringLiteral("Home"));
    EXPECT_EQ(document->activeProfile(), document->modelObjectContext()->objectRegisteredForIdentifier(QVariant(quint64(40))));

    KeyRecorder recorder;
    recorder.observe(document.get(), {"activeProfile"});
    QVNotificationCenter::defaultCenter()->daemonDidPostNotificationName(FWActiveProfileDidChangeNotification,
                                                                         {{FWActiveProfileKey, NS::wrap(work)}});
    runLoopPasses();
    EXPECT_EQ(document->activeProfile()->name(), QStringLiteral("Work"));
    EXPECT_EQ(recorder.did(), QStringList{"activeProfile"});
    EXPECT_TRUE(session->activations.empty()) << "no echo to the daemon";

    document->setActiveProfile(nullptr);
    ASSERT_EQ(session->activations.size(), 1u);
    EXPECT_FALSE(session->activations[0]);
}

TEST_F(DocumentTest, TheTriggerOfTheCurrentNetworkMatchesItExactly)
{
    auto home = NS::make<FWNetworkTrigger>();
    home->setNetworkSignature(signature(QStringLiteral("00:11:22:33:44:55")));
    home->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(70, 1));
    auto office = NS::make<FWNetworkTrigger>();
    office->setNetworkSignature(signature(QStringLiteral("66:77:88:99:aa:bb")));
    office->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(71, 1));
    session->stored = {home, office};
    session->signature = signature(QStringLiteral("66:77:88:99:aa:bb"));
    open();
    auto trigger = document->networkTriggerForCurrentNetworkSignature();
    ASSERT_TRUE(trigger);
    EXPECT_TRUE(NS::isEqualValue(trigger->modelObjectIdentifier(), QVariant(quint64(71))));
    EXPECT_FALSE(document->networkTriggerForNetworkSignature(nullptr));
    EXPECT_FALSE(document->networkTriggerForNetworkSignature(signature(QStringLiteral("de:ad:be:ef:00:01"))));

    KeyRecorder recorder;
    recorder.observe(document.get(), {"currentNetworkSignature"});
    QVNotificationCenter::defaultCenter()->daemonDidPostNotificationName(FWNetworkSignatureDidChangeNotification, {});
    runLoopPasses();
    EXPECT_EQ(recorder.did(), QStringList{"currentNetworkSignature"});
    EXPECT_FALSE(document->networkTriggerForCurrentNetworkSignature());
}

TEST_F(DocumentTest, NewRulesAndProfilesAreMadeAsTheAppMakesThem)
{
    open();
    auto profile = document->createNewProfileWithName(QStringLiteral("Travel"));
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->name(), QStringLiteral("Travel"));
    EXPECT_TRUE(profile->creationDate().isValid());
    auto rule = document->createNewRuleWithProfile(profile);
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->action(), FWCRuleActionAllow);
    EXPECT_EQ(rule->direction(), FWCRuleDirectionOutgoing);
    EXPECT_TRUE(rule->isApproved());
    EXPECT_FALSE(rule->isGlobal());
    EXPECT_EQ(rule->profile(), profile);
    EXPECT_FALSE(document->modelObjectContext()->objectRegisteredForIdentifier(rule->modelObjectIdentifier()))
        << "the caller inserts it";
    document->modelObjectContext()->insertObjects({profile, rule});
    runLoopPasses();
    ASSERT_EQ(session->stored.size(), 2) << "saved at once";
    FWRuleRef sharedRule;
    for (const auto& object : session->stored)
        if (auto r = std::dynamic_pointer_cast<FWRule>(object))
            sharedRule = r;
    ASSERT_TRUE(sharedRule);
    ASSERT_TRUE(sharedRule->profileModelObjectID()) << "the rule reaches the daemon with its new profile";
}

} // namespace

// Made at launch, the document drops the cached map images of places that no network trigger records any
// more (a trigger deleted while the app was not running), not only when the networks window is next used.
TEST_F(DocumentTest, MakingTheDocumentPrunesTheMapImagesOfPlacesNoTriggerRecords)
{
    auto home = NS::make<FWNetworkTrigger>();
    home->setNetworkSignature(signature(QStringLiteral("00:11:22:33:44:55")));
    home->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(70, 1));
    home->setGeographicLocation(
        FWGeographicLocation::initWithLatitude(48.2, 16.37, 0, 10, 10, std::nullopt, std::nullopt));
    session->stored = {home};
    const QString folder = FWCMapImageCache::cacheDirectory();
    ASSERT_FALSE(folder.isEmpty());
    const QString kept = FWCMapImageCache::fileNameForCoordinates(48.2, 16.37, false);
    const QString gone = FWCMapImageCache::fileNameForCoordinates(40.7, -74.0, false);
    for (const QString& name : {kept, gone}) {
        QFile file(folder + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    open();
    EXPECT_TRUE(QFile::exists(folder + u'/' + kept));
    EXPECT_FALSE(QFile::exists(folder + u'/' + gone));
    QFile::remove(folder + u'/' + kept);
}
