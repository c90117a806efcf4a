// General alert requests: who fetches which request, the follow-up each answer runs, the cascade from the
// main-file checksum alert to the users' checksum alerts, duplicates, the relay on enqueue and the bound.

#include "UserSessionTestSupport.h"

#include "FWDConfigurationEnvironment.h"
#include "FWSharedNotificationNames.h"

#include "foundation/Exception.h"

using fwtest::UserSessionFixture;

namespace {

QVariantMap fileInfo(const QString& path) { return {{FWDAlertFilePathKey, path}}; }

class FWDGeneralAlertsTest : public UserSessionFixture {
protected:
    void SetUp() override
    {
        UserSessionFixture::SetUp();
        FWDUserSessionHooks& hooks = FWDUserSessionHooks::shared();
        hooks.replaceSharedSettingsFromFile = [this](const QString& path) {
            calls << QStringLiteral("replace %1").arg(path);
            return true;
        };
        hooks.reloadUserSettingsOrRestoreFactoryRules = [this](const QString& path, quint32 user) {
            calls << QStringLiteral("reload %1 %2").arg(path.isNull() ? QStringLiteral("<current>") : path).arg(user);
        };
        hooks.ensureProtectedFactoryRulesForUser = [this](quint32 user) {
            calls << QStringLiteral("repair %1").arg(user);
            return true;
        };
        FWDConfigurationEnvironment::shared().isAdministrator = [](quint32 uid) { return uid == 501 || uid == 503; };
    }
    void TearDown() override
    {
        FWDConfigurationEnvironment::shared().isAdministrator = FWDUserIsAdministrator;
        UserSessionFixture::TearDown();
    }

    FWDNotificationCenter& center() { return FWDNotificationCenter::defaultCenter(); }
    QStringList calls;
};

TEST_F(FWDGeneralAlertsTest, ARequestForAnyUserReachesEveryUserAndRunsItsFollowUpOnce)
{
    center().enqueueAlertWithContextID(FWDAlertMainConfigurationReadError, QVariantMap{});
    const auto forAlice = FWDPendingAlertParameters(501);
    const auto forBob = FWDPendingAlertParameters(502);
    ASSERT_TRUE(forAlice && forBob);
    EXPECT_EQ(forAlice->identifier(), forBob->identifier());
    EXPECT_EQ(forAlice->contextID(), FWDAlertMainConfigurationReadError);
    // Fetching does not consume it.
    EXPECT_TRUE(FWDPendingAlertParameters(501));

    FWDReplyToAlertWithIdentifier(502, forBob->identifier(), 0);
    FWDReplyToAlertWithIdentifier(501, forAlice->identifier(), 0);
    EXPECT_EQ(calls, QStringList{"repair 502"});
    EXPECT_EQ(uploads, 1);
    EXPECT_TRUE(center().alerts().isEmpty());
    EXPECT_FALSE(FWDPendingAlertParameters(501));
}

TEST_F(FWDGeneralAlertsTest, ARequestForOneUserIsFetchedOnlyByThatUserInQueueOrder)
{
    FWDRaiseGeneralAlert(FWDAlertUserConfigurationChecksumError, fileInfo("/home/bob/x"), 502);
    FWDRaiseGeneralAlert(FWDAlertMainConfigurationReadError, QVariantMap{}, std::nullopt);
    EXPECT_EQ(FWDPendingAlertParameters(501)->contextID(), FWDAlertMainConfigurationReadError);
    EXPECT_EQ(FWDPendingAlertParameters(502)->contextID(), FWDAlertUserConfigurationChecksumError);

    const qint32 bobsRequest = FWDPendingAlertParameters(502)->identifier();
    FWDReplyToAlertWithIdentifier(502, bobsRequest, 0);
    EXPECT_EQ(calls, QStringList{"reload /home/bob/x 502"});
    EXPECT_EQ(FWDPendingAlertParameters(502)->contextID(), FWDAlertMainConfigurationReadError);
}

TEST_F(FWDGeneralAlertsTest, ASessionAnswersOnlyItsOwnUsersRequestsAndOnlyAnAdministratorTheMainFileChecksum)
{
    FWDRaiseGeneralAlert(FWDAlertMainConfigurationChecksumError, fileInfo("/cfg/bad"), std::nullopt);
    FWDRaiseGeneralAlert(FWDAlertUserConfigurationChecksumError, fileInfo("/home/alice/bad"), 501);
    FWDRaiseGeneralAlert(FWDAlertMainConfigurationReadError, QVariantMap{}, std::nullopt);
    const qint32 mainChecksum = FWDPendingAlertParameters(501)->identifier();
    const qint32 alicesFile = center().alertWithContextID(FWDAlertUserConfigurationChecksumError)->identifier();

    // Bob (no administrator) is offered only the request for any user he may answer.
    EXPECT_EQ(FWDPendingAlertParameters(502)->contextID(), FWDAlertMainConfigurationReadError);

    NS::LogCapture log;
    FWDReplyToAlertWithIdentifier(502, mainChecksum, 0);
    FWDReplyToAlertWithIdentifier(502, alicesFile, 0);
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(center().alerts().size(), 3);
    EXPECT_TRUE(log.contains(QStringLiteral("User 502 may not answer general alert")));

    FWDReplyToAlertWithIdentifier(501, alicesFile, 0);
    EXPECT_EQ(calls, QStringList{"reload /home/alice/bad 501"});
}

// A disk that stays full fails every save: the administrators are told once, and only they see it.
TEST_F(FWDGeneralAlertsTest, AFailedSaveIsQueuedOnceForTheAdministratorsAndAnsweredWithoutFollowUp)
{
    const QVariantMap info{{FWDAlertFilePathKey, QStringLiteral("/cfg/main")},
                           {FWDConfigurationErrorReasonKey, QStringLiteral("No space left on device")}};
    FWDRaiseGeneralAlert(FWDAlertConfigurationSaveFailed, info, std::nullopt);
    FWDRaiseGeneralAlert(FWDAlertConfigurationSaveFailed, info, std::nullopt);
    EXPECT_EQ(center().alerts().size(), 1);
    EXPECT_FALSE(FWDPendingAlertParameters(502)); // no administrator
    const auto forAlice = FWDPendingAlertParameters(501);
    ASSERT_TRUE(forAlice);
    EXPECT_EQ(forAlice->contextID(), FWDAlertConfigurationSaveFailed);
    FWDReplyToAlertWithIdentifier(502, forAlice->identifier(), 0);
    EXPECT_EQ(center().alerts().size(), 1);
    FWDReplyToAlertWithIdentifier(501, forAlice->identifier(), 0);
    EXPECT_TRUE(center().alerts().isEmpty());
    EXPECT_TRUE(calls.isEmpty());
    // Once answered, the next failure is told again.
    FWDRaiseGeneralAlert(FWDAlertConfigurationSaveFailed, info, std::nullopt);
    EXPECT_EQ(center().alerts().size(), 1);
}

TEST_F(FWDGeneralAlertsTest, EachCodeRunsItsFollowUpOnlyForTheResultsThatAcceptIt)
{
    struct Case {
        qint32 code;
        qint32 result;
        QStringList calls;
        int uploads;
        bool opensRules;
        bool logged;
    };
    const Case cases[] = {
        {1, 0, {"replace /cfg/bad", "reload <current> 501"}, 0, false, false},
        {1, 1, {}, 0, false, false},
        {2, 0, {"repair 501"}, 1, false, false},
        {2, 1, {"repair 501"}, 1, false, false},
        {3, 0, {"reload /cfg/bad 501"}, 0, false, false},
        {3, 1, {}, 0, false, false},
        {4, 0, {}, 0, true, false},
        {4, 1, {}, 0, false, false},
        {5, 0, {}, 0, true, false},
        {6, 0, {}, 0, true, false},
        {6, -1, {}, 0, false, false},
        {9, 0, {}, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " result " << c.result);
        calls.clear();
        relays.clear();
        uploads = 0;
        NS::LogCapture log;
        FWDRaiseGeneralAlert(c.code, fileInfo("/cfg/bad"), std::nullopt);
        FWDReplyToAlertWithIdentifier(501, FWDPendingAlertParameters(501)->identifier(), c.result);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(uploads, c.uploads);
        EXPECT_TRUE(center().alerts().isEmpty());
        EXPECT_EQ(log.contains(QStringLiteral("unknown code 9 answered with 0")), c.logged);

        advance(0.05);
        EXPECT_TRUE(relaysNamed(FWOpenConfigurationOnBehalfOfDaemonNotification).isEmpty());
        advance(0.06);
        const auto opens = relaysNamed(FWOpenConfigurationOnBehalfOfDaemonNotification);
        ASSERT_EQ(opens.size(), c.opensRules ? 1 : 0);
        if (c.opensRules) {
            EXPECT_EQ(opens[0].userID.value_or(0), 501u);
            EXPECT_EQ(opens[0].userInfo.value("url").toString(), FWDSuggestedLoginRulesURL);
            EXPECT_EQ(opens[0].userInfo.value("userID").toUInt(), 501u);
        }
    }
}

TEST_F(FWDGeneralAlertsTest, AnsweringTheMainChecksumAlertAnswersEveryUserChecksumAlert)
{
    for (qint32 result : {0, 1}) {
        SCOPED_TRACE(result);
        calls.clear();
        FWDRaiseGeneralAlert(FWDAlertUserConfigurationChecksumError, fileInfo("/home/alice/bad"), 501);
        FWDRaiseGeneralAlert(FWDAlertUserConfigurationChecksumError, fileInfo("/home/bob/bad"), 502);
        FWDRaiseGeneralAlert(FWDAlertMainConfigurationChecksumError, fileInfo("/cfg/bad"), std::nullopt);
        FWDRaiseGeneralAlert(FWDAlertUntilLoginRulesConverted, std::nullopt, 502);
        const qint32 main = center().alertWithContextID(FWDAlertMainConfigurationChecksumError)->identifier();

        FWDReplyToAlertWithIdentifier(503, main, result);
        if (result == 0)
            EXPECT_EQ(calls, (QStringList{"replace /cfg/bad", "reload <current> 503", "reload /home/alice/bad 501",
                                          "reload /home/bob/bad 502"}));
        else
            EXPECT_TRUE(calls.isEmpty());
        ASSERT_EQ(center().alerts().size(), 1);
        EXPECT_EQ(center().alerts()[0]->contextID(), FWDAlertUntilLoginRulesConverted);
        center().removeAllAlerts();
    }
}

TEST_F(FWDGeneralAlertsTest, EqualRequestsAreRecognisedAndTheSetupAssistantAlertIsQueuedOnce)
{
    using Ref = FWDClientNotificationRef;
    const Ref base = FWDClientNotification::notificationWithContextID(5, std::nullopt, 501);
    struct Case {
        const char* what;
        Ref other;
        bool equal;
    };
    const Case cases[] = {
        {"same fields", FWDClientNotification::notificationWithContextID(5, std::nullopt, 501), true},
        {"other user", FWDClientNotification::notificationWithContextID(5, std::nullopt, 502), false},
        {"any user", FWDClientNotification::notificationWithContextID(5, std::nullopt, std::nullopt), false},
        {"other code", FWDClientNotification::notificationWithContextID(4, std::nullopt, 501), false},
        {"empty info is not nil", FWDClientNotification::notificationWithContextID(5, QVariantMap{}, 501), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base->isEqual(c.other.get()), c.equal) << c.what;
        EXPECT_NE(base->identifier(), c.other->identifier()) << c.what;
    }
    EXPECT_TRUE(FWDClientNotification::notificationWithContextID(3, fileInfo("/a"), 1)
                    ->isEqual(FWDClientNotification::notificationWithContextID(3, fileInfo("/a"), 1).get()));
    EXPECT_FALSE(FWDClientNotification::notificationWithContextID(3, fileInfo("/a"), 1)
                     ->isEqual(FWDClientNotification::notificationWithContextID(3, fileInfo("/b"), 1).get()));

    FWDRaiseGeneralAlert(FWDAlertSetupAssistantRuleEnded, std::nullopt, 501);
    FWDRaiseGeneralAlert(FWDAlertSetupAssistantRuleEnded, std::nullopt, 501);
    FWDRaiseGeneralAlert(FWDAlertSetupAssistantRuleEnded, std::nullopt, 502);
    FWDRaiseGeneralAlert(FWDAlertUntilLoginRulesConverted, std::nullopt, 501);
    FWDRaiseGeneralAlert(FWDAlertUntilLoginRulesConverted, std::nullopt, 501);
    EXPECT_EQ(center().alerts().size(), 4);
}

TEST_F(FWDGeneralAlertsTest, EnqueuingTellsEveryUserWhateverUserTheRequestIsFor)
{
    FWDRaiseGeneralAlert(FWDAlertUntilLoginRulesConverted, std::nullopt, 501);
    EXPECT_TRUE(relays.isEmpty()); // delivered from the main queue, after the current work
    drain();
    const auto told = relaysNamed(FWDaemonDidEnqueueGeneralAlertRequestNotification);
    ASSERT_EQ(told.size(), 1);
    EXPECT_FALSE(told[0].userID.has_value());
    EXPECT_TRUE(told[0].userInfo.isEmpty());
}

TEST_F(FWDGeneralAlertsTest, TheQueueDropsItsOldestRequestsBeyondItsBound)
{
    FWDUserSessionSettings::shared().alertQueueLimit = 3;
    NS::LogCapture log;
    QList<quint32> identifiers;
    for (int i = 0; i < 5; ++i) {
        FWDRaiseGeneralAlert(FWDAlertUserConfigurationChecksumError, fileInfo(QStringLiteral("/f%1").arg(i)), 501);
        identifiers.append(center().alerts().last()->identifier());
    }
    ASSERT_EQ(center().alerts().size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(center().alerts()[i]->identifier(), identifiers[i + 2]);
    EXPECT_FALSE(center().alertWithIdentifier(identifiers[0]));
    EXPECT_TRUE(log.contains(QStringLiteral("dropped the oldest request")));
    // Identifiers grow by one per request made.
    EXPECT_EQ(identifiers[4] - identifiers[0], 4u);

    // An answer for a dropped request is ignored.
    FWDReplyToAlertWithIdentifier(501, qint32(identifiers[0]), 0);
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(center().alerts().size(), 3);
}

TEST_F(FWDGeneralAlertsTest, AFollowUpThatRaisesIsLoggedAndLeavesTheRequestQueued)
{
    FWDUserSessionHooks::shared().ensureProtectedFactoryRulesForUser = [](quint32) -> bool {
        throw NS::Exception(QStringLiteral("NSInternalInconsistencyException"), QStringLiteral("broken store"));
    };
    NS::LogCapture log;
    FWDRaiseGeneralAlert(FWDAlertMainConfigurationReadError, QVariantMap{}, std::nullopt);
    FWDReplyToAlertWithIdentifier(501, FWDPendingAlertParameters(501)->identifier(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("NSInternalInconsistencyException")));
    EXPECT_EQ(center().alerts().size(), 1);
}

} // namespace
