// The daemon bridge: the refusal to run without a session (which alert, which button does what), the fetch
// option map, the duplicate filter, count mismatches, the active profile and network signature mirrors, the
// relay of model changes and the end of the app when the daemon dies.

#include "FWCCoreModelSupport.h"

#include "ConfigurationTestSupport.h"
#include "ModelDaemonSession.h"

#include "FWDaemonProxy.h"
#include "FWSharedNotificationNames.h"
#include "QVNotificationCenter.h"

#include "appkit/ScriptedResponder.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "RunLoopPasses.h"

#include <gtest/gtest.h>

namespace {

NS::Ref<FWProfile> profile(quint64 base, const QString& name)
{
    auto p = NS::make<FWProfile>();
    p->setName(name);
    p->setModelObjectID(FWModelObjectIdentifier::modelObjectIdentifierWithBaseIdentifier(base, 1));
    return p;
}

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::UserDefaults::standardUserDefaults()->removeObject(QStringLiteral("UseFlatFileAdapter"));
        session = NS::make<ModelDaemonSession>();
        FWSetDaemonProxyForTesting(session);
    }
    void TearDown() override
    {
        FWCCoreModelSupport::resetSharedInstanceForTesting();
        FWResetDaemonProxyForTesting();
        NS::UserDefaults::standardUserDefaults()->removeObject(QStringLiteral("UseFlatFileAdapter"));
    }

    FWCCoreModelSupport::Environment environment(NS::Ref<FWError> error = nullptr, bool installedSinceBoot = false)
    {
        FWCCoreModelSupport::Environment e;
        e.session = [this]() -> NS::Ref<FWDaemonProtocol> { return failed ? nullptr : session; };
        failed = bool(error);
        e.connectionError = [error] { return error; };
        e.installedSinceBoot = [installedSinceBoot] { return installedSinceBoot; };
        e.terminate = [this] { actions << QStringLiteral("terminate"); };
        e.restartComputer = [this] { actions << QStringLiteral("restart"); };
        e.openDownloadPage = [this] { actions << QStringLiteral("download"); };
        e.createDiagnosticsReport = [this] { actions << QStringLiteral("report"); };
        return e;
    }
    NS::Ref<FWCCoreModelSupport> openBridge()
    {
        auto bridge = FWCCoreModelSupport::makeSharedInstance(environment());
        EXPECT_TRUE(bridge && bridge->isRunning());
        return bridge;
    }

    NS::Ref<ModelDaemonSession> session;
    bool failed = false;
    QStringList actions;
};

TEST_F(BridgeTest, AFailedSessionShowsTheAlertOfTheErrorAndQuits)
{
    struct Case {
        qint64 code;
        bool installedSinceBoot;
        int pressed;
        const char* message;
        int buttons;
        QStringList actions;
    };
    const std::vector<Case> cases{
        {7, true, 0, "_restartPendingAlertMessageText", 2, {"restart", "terminate"}},
        {8, true, 1, "_restartPendingAlertMessageText", 2, {"terminate"}},
        {9, true, 0, "_restartPendingAlertMessageText", 2, {"restart", "terminate"}},
        {8, false, 1, "_versionMismatchAlertMessageText", 3, {"download", "terminate"}},
        {9, false, 2, "_brokenInstallationAlertMessageText", 3, {"report", "terminate"}},
        {7, false, 0, "_brokenInstallationAlertMessageText", 3, {"terminate"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "error " << c.code << " installed since boot " << c.installedSinceBoot);
        actions.clear();
        NS::ScriptedResponder script;
        script.enqueue(NS::ScriptedResponder::Answer::button(c.pressed));
        NS::LogCapture log;
        auto bridge = NS::make<FWCCoreModelSupport>();
        EXPECT_FALSE(bridge->initWithEnvironment(environment(FWError::errorWithCode(c.code), c.installedSinceBoot)));
        ASSERT_EQ(script.requests().size(), 1u);
        EXPECT_EQ(script.requests()[0].messageText, QString::fromLatin1(c.message));
        EXPECT_EQ(script.requests()[0].buttons.size(), c.buttons);
        EXPECT_EQ(actions, c.actions);
        EXPECT_EQ(log.contains(QStringLiteral("a restart is required before Ferrowall Configuration can be used")),
                  c.installedSinceBoot);
        EXPECT_FALSE(bridge->isRunning());
    }
}

TEST_F(BridgeTest, TheFlatFileDevelopmentStoreHasNoBridgeAndNoAlert)
{
    NS::UserDefaults::standardUserDefaults()->setBool(true, QStringLiteral("UseFlatFileAdapter"));
    NS::ScriptedResponder script;
    EXPECT_FALSE(FWCCoreModelSupport::makeSharedInstance(environment(FWError::errorWithCode(9))));
    EXPECT_TRUE(script.requests().empty());
    EXPECT_TRUE(actions.isEmpty());
}

TEST_F(BridgeTest, AppFetchOptionsMapToTheDaemonsBits)
{
    const std::vector<std::pair<unsigned, quint32>> table{{1, 0}, {3, 4}, {5, 2}, {7, 6}, {9, 1}, {15, 7}, {0, 0}, {2, 4}};
    for (const auto& [app, daemon] : table)
        EXPECT_EQ(FWCCoreModelSupport::daemonFetchOptionsForAppOptions(app), daemon) << "app " << app;
    auto bridge = openBridge();
    bridge->fetchObjects(7);
    ASSERT_EQ(session->fetchOptions.size(), 1u);
    EXPECT_EQ(session->fetchOptions[0], 6u);
    EXPECT_EQ(session->fetchClassNames, QStringList{"(nil)"}) << "objects of every class";
}

TEST_F(BridgeTest, AFetchKeepsTheHighestVersionOfADuplicateBaseIdentifier)
{
    auto bridge = openBridge();
    for (const bool higherFirst : {false, true}) {
        session->fetchAnswer = higherFirst
                                   ? QVariantList{NS::wrap(storedRule(7, 5)), NS::wrap(storedRule(8, 1)), NS::wrap(storedRule(7, 3))}
                                   : QVariantList{NS::wrap(storedRule(7, 3)), NS::wrap(storedRule(8, 1)), NS::wrap(storedRule(7, 5))};
        NS::LogCapture log;
        const auto objects = bridge->fetchObjects(1);
        ASSERT_EQ(objects.size(), 2);
        for (const auto& object : objects)
            if (object->modelObjectID()->baseIdentifier() == 7)
                EXPECT_EQ(object->modelObjectID()->version(), 5u);
        EXPECT_EQ(log.messages().size(), 1);
        EXPECT_TRUE(log.contains(QStringLiteral("Internal error: received duplicate base identifier 7 from daemon")));
    }
    // Equal versions: the first stays.
    auto first = storedRule(9, 2, QStringLiteral("/first"));
    session->fetchAnswer = {NS::wrap(first), NS::wrap(storedRule(9, 2, QStringLiteral("/second")))};
    const auto objects = bridge->fetchObjects(1);
    ASSERT_EQ(objects.size(), 1);
    EXPECT_EQ(std::static_pointer_cast<FWRule>(objects[0])->processPath(), QStringLiteral("/first"));
}

TEST_F(BridgeTest, CountMismatchesAreLoggedAndTheDaemonsArrayPassedOn)
{
    auto bridge = openBridge();
    session->writeAnswer = QVariantList{NS::wrap(storedRule(1, 1))};
    NS::LogCapture log;
    const auto inserted = bridge->insertObjects({NS::make<FWRule>(), NS::make<FWRule>()});
    const auto updated = bridge->updateObjects({storedRule(1, 0), storedRule(2, 0)});
    EXPECT_EQ(inserted.size(), 1);
    EXPECT_EQ(updated.size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("number of inserted objects returned from daemon doesn't match (1 != 2)")));
    EXPECT_TRUE(log.contains(QStringLiteral("number of updated objects returned from daemon doesn't match (1 != 2)")));
}

TEST_F(BridgeTest, RestoreOptionsAreMaskedAndDeletesSendIdentifiers)
{
    auto bridge = openBridge();
    bridge->restoreFactoryDefaultsWithOptions(0xff);
    EXPECT_EQ(session->resets, std::vector<quint32>{15});
    bridge->deleteObjects({storedRule(3, 4), storedRule(5, 1)});
    ASSERT_EQ(session->deletedSets.size(), 1u);
    EXPECT_EQ(session->deletedSets[0].size(), 2);
}

TEST_F(BridgeTest, TheActiveProfileIsMirroredAndOnlyADifferentOneIsSent)
{
    session->active = profile(40, QStringLiteral("Home"));
    auto bridge = openBridge();
    EXPECT_EQ(bridge->activeProfile()->name(), QStringLiteral("Home"));
    KeyRecorder recorder;
    recorder.observe(bridge.get(), {"activeProfile"});
    bridge->setActiveProfile(profile(40, QStringLiteral("Home (another copy)")));
    EXPECT_TRUE(recorder.events.isEmpty());
    EXPECT_TRUE(session->activations.empty());
    bridge->setActiveProfile(profile(41, QStringLiteral("Work")));
    EXPECT_EQ(recorder.did(), QStringList{"activeProfile"});
    ASSERT_EQ(session->activations.size(), 1u);
    EXPECT_EQ(session->activations[0]->name(), QStringLiteral("Work"));
    // From the daemon: stored without echo.
    QVNotificationCenter::defaultCenter()->daemonDidPostNotificationName(FWActiveProfileDidChangeNotification, {});
    runLoopPass();
    EXPECT_FALSE(bridge->activeProfile());
    EXPECT_EQ(session->activations.size(), 1u);
}

TEST_F(BridgeTest, EveryNetworkSignatureNotificationReachesTheObservers)
{
    auto bridge = openBridge();
    KeyRecorder recorder;
    recorder.observe(bridge.get(), {"currentNetworkSignature"});
    auto signature = NS::make<FWNetworkSignature>();
    for (int i = 0; i < 2; ++i)
        QVNotificationCenter::defaultCenter()->daemonDidPostNotificationName(
            FWNetworkSignatureDidChangeNotification, {{FWCurrentNetworkSignatureKey, NS::wrap(signature)}});
    runLoopPass();
    EXPECT_EQ(recorder.did(), (QStringList{"currentNetworkSignature", "currentNetworkSignature"}));
    EXPECT_EQ(bridge->currentNetworkSignature(), signature);
}

TEST_F(BridgeTest, ModelChangesOfTheDaemonAreRelayedWithTheirUserInfo)
{
    auto bridge = openBridge();
    QVariantMap heard;
    int count = 0;
    auto token = NS::NotificationCenter::defaultCenter().addObserver(
        FWCCoreModelObjectsDidChangeNotification, bridge.get(), [&](const NS::Notification& n) {
            heard = n.userInfo();
            ++count;
        });
    const QVariantMap userInfo{{QStringLiteral("inserted"), QVariantList{NS::wrap(storedRule(3, 1))}}};
    QVNotificationCenter::defaultCenter()->daemonDidPostNotificationName(FWModelObjectsDidChangeNotification, userInfo);
    runLoopPass();
    NS::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(NS::isEqualValue(heard, userInfo));
    EXPECT_TRUE(session->observerCalls.contains(QLatin1Char('+') + FWModelObjectsDidChangeNotification));
}

TEST_F(BridgeTest, TheDaemonsDeathShowsTheLostConnectionAlertAndQuits)
{
    auto bridge = openBridge();
    NS::ScriptedResponder script;
    NS::NotificationCenter::defaultCenter().post(FWDaemonConnectionDidDieNotification);
    ASSERT_EQ(script.requests().size(), 1u);
    EXPECT_EQ(script.requests()[0].messageText, QStringLiteral("Internal Error"));
    EXPECT_EQ(script.requests()[0].informativeText, QStringLiteral("Lost connection to Ferrowall Daemon"));
    EXPECT_EQ(script.requests()[0].buttons, QStringList{"Quit"});
    EXPECT_EQ(actions, QStringList{"terminate"});
}

// A session whose calls fail as the daemon link's do when the daemon does not answer within the time limit.
class SilentDaemonSession : public ModelDaemonSession {
public:
    bool silent = true;
    QString failure = NS::PortTimeoutException;
    void check()
    {
        if (silent)
            NS::Exception::raise(failure, QStringLiteral("no reply within 120 seconds"));
    }
    QVariantList modelObjectsOfClassNamed(QString name, quint32 options) override
    {
        check();
        return ModelDaemonSession::modelObjectsOfClassNamed(name, options);
    }
    QVariantList insertModelObjects(QVariantList objects) override
    {
        check();
        return ModelDaemonSession::insertModelObjects(objects);
    }
    QVariantList updateModelObjects(QVariantList objects) override
    {
        check();
        return ModelDaemonSession::updateModelObjects(objects);
    }
    void deleteModelObjects(NS::Ref<NS::Set> identifiers) override
    {
        check();
        ModelDaemonSession::deleteModelObjects(identifiers);
    }
    void activateProfile(NS::Ref<FWProfile> profile) override
    {
        check();
        ModelDaemonSession::activateProfile(profile);
    }
};

TEST_F(BridgeTest, ADaemonThatDoesNotAnswerInTimeIsToldToTheUserAndTheAppGoesOn)
{
    auto silent = NS::make<SilentDaemonSession>();
    silent->silent = false;
    session = silent;
    auto bridge = openBridge();
    silent->silent = true;
    const struct {
        const char* operation;
        std::function<qsizetype()> call; // what the operation answered (objects)
    } cases[] = {
        {"insert", [&] { return bridge->insertObjects({NS::make<FWRule>()}).size(); }},
        {"update", [&] { return bridge->updateObjects({storedRule(1, 0)}).size(); }},
        {"delete", [&] { bridge->deleteObjects({storedRule(1, 1)}); return qsizetype(0); }},
        {"fetch", [&] { return bridge->fetchObjects(FWCCoreModelSupport::FetchOwnObjects).size(); }},
        {"activate profile", [&] { bridge->setActiveProfile(profile(41, QStringLiteral("Work"))); return qsizetype(0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        NS::ScriptedResponder script;
        NS::LogCapture log;
        qsizetype answered = -1;
        EXPECT_NO_THROW(answered = c.call());
        EXPECT_EQ(answered, 0);
        ASSERT_EQ(script.requests().size(), 1u);
        // The texts' keys (the app's bundle gives the words).
        EXPECT_EQ(script.requests()[0].messageText, QStringLiteral("_daemonTimeoutAlertMessageText"));
        EXPECT_EQ(script.requests()[0].informativeText, QStringLiteral("_daemonTimeoutAlertInformativeText"));
        EXPECT_EQ(script.requests()[0].buttons, QStringList{"_daemonTimeoutAlertOKButtonTitle"});
        EXPECT_TRUE(log.contains(QStringLiteral("The daemon did not answer (%1): no reply within 120 seconds")
                                     .arg(QLatin1String(c.operation))))
            << log.messages().join(u'\n').toStdString();
    }
    EXPECT_TRUE(actions.isEmpty()) << "the app does not quit";
    // The daemon answers again: so does the app.
    silent->silent = false;
    NS::ScriptedResponder script;
    EXPECT_EQ(bridge->insertObjects({NS::make<FWRule>()}).size(), 1);
    EXPECT_TRUE(script.requests().empty());
    // Any other failure of the session (the daemon gone during the call) still reaches the caller.
    silent->silent = true;
    silent->failure = NS::InvalidReceivePortException;
    EXPECT_THROW(bridge->insertObjects({NS::make<FWRule>()}), NS::Exception);
    EXPECT_TRUE(script.requests().empty());
}

} // namespace
