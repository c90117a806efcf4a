#include "FWScoutPopoverViewController.h"

#include "AgentTestSupport.h"

#include "FWMD5.h"

#include "appkit/Application.h"
#include "appkit/Color.h"
#include "appkit/View.h"
#include "appkit/Window.h"
#include "appkit/Font.h"
#include "appkit/StringDrawing.h"
#include "foundation/NotificationCenter.h"

#include "ScriptedScoutTransport.h"

#include <gtest/gtest.h>

namespace {

constexpr quint32 OwnUser = 1002;
const QString OwnExecutable = QStringLiteral("/opt/ferrowall/agent");
const QByteArray Salt("0123456789abcdef");

QByteArray signedAnswer(const QByteArray& description)
{
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>result</key>"
                           "<string>OK</string><key>description</key><string>" + description +
                           "</string><key>rules</key><string>allow 993</string><key>isDirectionSpecific</key><true/>"
                           "<key>isProcessSpecific</key><false/><key>isServerSpecific</key><true/>"
                           "<key>isPortSpecific</key><false/></dict></plist>\n";
    FWMD5Context c;
    FWMD5Init(&c);
    const QByteArray salted = Salt + xml;
    FWMD5Update(&c, salted.constData(), size_t(salted.size()));
    uint8_t d[16];
    FWMD5Final(d, &c);
    return QByteArray(reinterpret_cast<const char*>(d), 16).toHex() + xml;
}

using ScriptedTransport = ScriptedScoutTransport;

class RuleSession : public ScriptedAgentSession {
public:
    QList<FWRuleRef> rules;
    QStringList log;
    NS::Ref<FWModelObject> modelObjectMatching(NS::Ref<FWRule> rule, qint32 options, bool flag) override
    {
        EXPECT_EQ(options, 8);
        EXPECT_FALSE(flag);
        for (const auto& stored : rules)
            if (stored->portRange() == rule->portRange() && stored->processPath() == rule->processPath() &&
                stored->origin() == rule->origin() && stored->userID() == rule->userID() &&
                stored->remoteEndpoint()->isEqual(rule->remoteEndpoint().get()))
                return std::dynamic_pointer_cast<FWModelObject>(stored->copy());
        return nullptr;
    }
    QVariantList updateModelObjects(QVariantList objects) override
    {
        for (const QVariant& v : objects)
            if (auto rule = NS::unwrap<FWRule>(v)) {
                log.append(QStringLiteral("update %1%2").arg(rule->portRange().location).arg(rule->isDisabled() ? " off" : " on"));
                for (auto& stored : rules)
                    if (stored->modelObjectID()->isEqual(rule->modelObjectID().get()))
                        stored = rule;
            }
        return objects;
    }
    QVariantList insertModelObjects(QVariantList objects) override
    {
        for (const QVariant& v : objects)
            if (auto rule = NS::unwrap<FWRule>(v)) {
                log.append(QStringLiteral("insert %1%2").arg(rule->portRange().location).arg(rule->isDisabled() ? " off" : " on"));
                auto stored = std::dynamic_pointer_cast<FWRule>(rule->copy());
                stored->setModelObjectID(FWModelObjectIdentifier::initWithBaseIdentifier(700 + rules.size(), 1));
                rules.append(stored);
            }
        return objects;
    }
};

class ScoutPopover : public ::testing::Test {
protected:
    void SetUp() override
    {
        NS::Clock::useVirtualTime(700000000.0);
        NS::Application::sharedApplication();
        FWSetScoutServiceForTesting(QStringLiteral("scout.example.test"), Salt);
        FWScoutTransport::setShared(transport);
        FWScoutRequest::clearCacheForTesting();
        environment.session = [this] { return std::static_pointer_cast<FWDaemonProtocol>(session); };
        environment.userID = OwnUser;
        environment.ownExecutablePath = OwnExecutable;
        environment.checkSignature = [this](const QString&, std::function<void(const Result&)> done) {
            checks.push_back(std::move(done));
        };
        controller = NS::make<FWScoutPopoverViewController>(environment);
    }
    void TearDown() override
    {
        controller.reset();
        FWScoutTransport::setShared(nullptr);
        FWSetScoutServiceForTesting(QString(), QByteArray());
        FWScoutRequest::clearCacheForTesting();
        NS::Clock::useRealTime();
    }
    using Result = FWScoutPopoverViewController::SignatureResult;
    NS::Ref<FWScoutPopoverData> data()
    {
        auto d = NS::make<FWScoutPopoverData>();
        d->processPath = QStringLiteral("/usr/bin/mail");
        d->serverName = QStringLiteral("imap.example.test");
        d->port = 993;
        return d;
    }
    void finishCheck(Result result = {FWCodeSignChecker::Valid, FWCodeSignChecker::DeveloperID, QStringLiteral("CA"), QStringLiteral("Mail Co")})
    {
        ASSERT_FALSE(checks.empty());
        auto done = std::move(checks.back());
        checks.clear();
        done(result);
    }
    void storeHelpRule(quint16 port, bool disabled)
    {
        auto rule = FWScoutPopoverViewController::helpRule(port, environment);
        rule->setDisabled(disabled);
        session->insertModelObjects({NS::wrap(rule)});
        session->log.clear();
    }

    NS::Ref<RuleSession> session = NS::make<RuleSession>();
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    FWScoutPopoverViewController::Environment environment;
    std::vector<std::function<void(const Result&)>> checks;
    NS::Ref<FWScoutPopoverViewController> controller;
};

TEST_F(ScoutPopover, AFreshConfigurationGetsTheHelpRuleDisabledAndSendsNothing)
{
    FWScoutPopoverViewController::createHelpRuleIfNotAvailble(environment);
    EXPECT_EQ(session->log, QStringList{"insert 443 off"});
    const auto rule = session->rules.front();
    EXPECT_EQ(rule->origin(), FWRuleOriginInsightDesk);
    EXPECT_EQ(rule->portRange(), NS::makeRange(443, 1));
    EXPECT_TRUE(rule->isProtected() && rule->isApproved());
    EXPECT_EQ(rule->factoryID(), 1u);
    EXPECT_EQ(rule->userID(), std::optional<quint32>(OwnUser));
    EXPECT_EQ(rule->factoryHelpText().split(QLatin1Char('\n')).at(2), QStringLiteral("#de"));
    EXPECT_EQ(FWScoutPopoverViewController::helpRuleState(environment), 1);

    // A second run leaves the stored rule alone.
    FWScoutPopoverViewController::createHelpRuleIfNotAvailble(environment);
    EXPECT_EQ(session->log.size(), 1);

    controller->setData(data());
    EXPECT_EQ(controller->selectedTabIdentifier(), FWScoutPopoverViewController::PrivacyInformationPage);
    EXPECT_EQ(controller->currentTabIdentifier(), FWScoutPopoverViewController::PrivacyInformationPage);
    EXPECT_TRUE(transport->transfers.empty()) << "nothing goes to the service before the user opts in";

    // Opting in stores the rule enabled and starts the query.
    controller->enableHelpFeature(nullptr);
    EXPECT_EQ(session->log.back(), QStringLiteral("update 443 on"));
    EXPECT_EQ(FWScoutPopoverViewController::helpRuleState(environment), 0);
    ASSERT_EQ(transport->transfers.size(), 1u);
    EXPECT_TRUE(transport->transfers.front().url.contains(QStringLiteral("xml.php")));
    EXPECT_EQ(controller->currentTabIdentifier(), FWScoutPopoverViewController::FinishedPage);
}

TEST_F(ScoutPopover, AnOlderHelpRuleMovesToPort443AsTheUserLeftIt)
{
    for (const bool disabled : {true, false}) {
        session->rules.clear();
        storeHelpRule(80, disabled);
        FWScoutPopoverViewController::createHelpRuleIfNotAvailble(environment);
        EXPECT_EQ(session->log, QStringList{disabled ? "update 443 off" : "update 443 on"});
        ASSERT_EQ(session->rules.size(), 1);
        EXPECT_EQ(FWScoutPopoverViewController::helpRuleState(environment), disabled ? 1 : 0);
        session->log.clear();
    }
}

TEST_F(ScoutPopover, DisablingStoresTheRuleOffAndClosesThePopover)
{
    storeHelpRule(443, false);
    controller->setData(data());
    controller->disableHelpFeature(nullptr);
    EXPECT_EQ(session->log, QStringList{"update 443 off"});
    EXPECT_TRUE(transport->transfers.front().cancelled);
    EXPECT_EQ(controller->selectedTabIdentifier(), FWScoutPopoverViewController::PrivacyInformationPage);
}

TEST_F(ScoutPopover, AnUnreachableServiceShowsTheProblemOnlyOnceTheCheckHasFinished)
{
    storeHelpRule(443, false);
    controller->setData(data());
    EXPECT_EQ(controller->currentTabIdentifier(), FWScoutPopoverViewController::FinishedPage);
    EXPECT_EQ(controller->descriptionTextViewContent()->string(), QStringLiteral("loading"));
    transport->fail();
    runLoopPass();
    EXPECT_TRUE(controller->isConnectionProblem());
    EXPECT_EQ(controller->currentTabIdentifier(), FWScoutPopoverViewController::FinishedPage) << "the check is still running";
    finishCheck();
    EXPECT_EQ(controller->currentTabIdentifier(), FWScoutPopoverViewController::ConnectionProblemPage);
    EXPECT_EQ(controller->selectedTabIdentifier(), FWScoutPopoverViewController::ConnectionProblemPage);
}

TEST_F(ScoutPopover, TheAnswerAndTheSignatureMakeTheDescription)
{
    storeHelpRule(443, false);
    controller->setData(data());
    finishCheck();
    EXPECT_EQ(controller->popoverHintIcon(), QStringLiteral("HelpPopoverHintPositive"));
    EXPECT_EQ(controller->descriptionTextViewContent()->string(), QStringLiteral("loading")) << "the query still runs";
    transport->answer(signedAnswer("Mail server"));
    runLoopPass();
    EXPECT_EQ(controller->descriptionTextViewContent()->string(),
              QStringLiteral("codeSignature: codeSignatureValid\ndeveloperID: Mail Co\ncertificateIssuedByFormat CA\n\nMail server"));
    EXPECT_EQ(controller->data()->suggestion->string(), QStringLiteral("allow 993"));
    EXPECT_EQ(controller->currentTabIdentifier(), FWScoutPopoverViewController::FinishedPage);
    EXPECT_DOUBLE_EQ(controller->currentViewFrame().size.height, 141) << "a short description keeps the least height";
}

struct SignatureCase {
    const char* name;
    FWScoutPopoverViewController::SignatureResult result;
    QString text;          // the lines before the description
    QString boldRun;       // the text of the first run, checked for weight and colour
    bool bold;
    const char* colour;    // "black" (the normal grey), "red", "orange"
};

TEST_F(ScoutPopover, SignatureLinesByValidityAndCertificate)
{
    const SignatureCase cases[] = {
        {"unsigned", {FWCodeSignChecker::NotSigned, FWCodeSignChecker::Other, {}, {}}, "signatureNotFound\n\n",
         "signatureNotFound", true, "black"},
        {"ad hoc", {FWCodeSignChecker::AdHoc, FWCodeSignChecker::AdHocCertificate, {}, {}},
         "codeSignature: codeSignatureValid\nadHocSigned\n\n", "codeSignature: codeSignatureValid\n", false, "black"},
        {"modified", {FWCodeSignChecker::SignatureInvalid, FWCodeSignChecker::NoCertificate, {}, {}},
         "signatureInvalidOrModified\n\n", "signatureInvalidOrModified", true, "red"},
        {"unknown certificate", {FWCodeSignChecker::Valid, FWCodeSignChecker::Other, {}, {}},
         "codeSignature: codeSignatureValid\nunknownCertificateType\n\n", "codeSignature: ", false, "black"},
        {"store without issuer", {FWCodeSignChecker::Valid, FWCodeSignChecker::Store, {}, {}},
         "codeSignature: codeSignatureValid\ndownloadedFromAppStore\n\n\n\n", "codeSignature: ", false, "black"},
        {"check failed", {FWCodeSignChecker::CheckFailed, FWCodeSignChecker::Other, {}, {}}, "signatureCheckError\n\n",
         "signatureCheckError", true, "red"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller = NS::make<FWScoutPopoverViewController>(environment);
        controller->setData(data());
        finishCheck(c.result);
        const auto text = controller->descriptionTextViewContent();
        EXPECT_EQ(text->string(), c.text);
        NS::Range run;
        const QVariantMap attributes = text->attributesAtIndex(0, &run, NS::Range{0, quint64(text->length())});
        EXPECT_EQ(text->string().mid(0, int(run.length)), c.boldRun);
        const auto font = NS::unwrap<NS::Font>(attributes.value(NS::FontAttributeName));
        ASSERT_TRUE(font);
        EXPECT_EQ(font->isEqual(NS::Font::boldSystemFontOfSize(NS::Font::smallSystemFontSize()).get()), c.bold);
        const auto colour = NS::unwrap<NS::Color>(attributes.value(NS::ForegroundColorAttributeName));
        const QString expected = QString::fromLatin1(c.colour);
        const auto want = expected == "red" ? NS::Color::colorWithCalibratedRed(242 / 255.0, 18 / 255.0, 18 / 255.0, 1)
                                            : NS::Color::colorWithCalibratedWhite(0.25, 1);
        EXPECT_TRUE(colour->isEqual(want.get()));
        if (QString::fromUtf8(c.name) == "ad hoc") {
            const quint64 at = quint64(text->string().indexOf(QStringLiteral("adHocSigned")));
            const auto adHoc = text->attributesAtIndex(at);
            EXPECT_TRUE(NS::unwrap<NS::Color>(adHoc.value(NS::ForegroundColorAttributeName))
                            ->isEqual(NS::Color::colorWithCalibratedRed(1, 0.4, 0.2, 1).get()));
            EXPECT_TRUE(NS::unwrap<NS::Font>(adHoc.value(NS::FontAttributeName))
                            ->isEqual(NS::Font::boldSystemFontOfSize(NS::Font::smallSystemFontSize()).get()));
        }
    }
}

TEST(ScoutPopoverLayout, TheDescriptionPageGrowsUpTo532Points)
{
    EXPECT_DOUBLE_EQ(FWScoutPopoverViewController::finishedPageHeight(10), 141);
    EXPECT_DOUBLE_EQ(FWScoutPopoverViewController::finishedPageHeight(200), 274);
    EXPECT_DOUBLE_EQ(FWScoutPopoverViewController::finishedPageHeight(458), 532);
    EXPECT_DOUBLE_EQ(FWScoutPopoverViewController::finishedPageHeight(2000), 532);
}

TEST_F(ScoutPopover, ALongDescriptionGetsAScroller)
{
    storeHelpRule(443, false);
    controller->setData(data());
    finishCheck();
    QByteArray longText;
    for (int i = 0; i < 80; ++i)
        longText += "A line of the service's description that wraps. ";
    transport->answer(signedAnswer(longText));
    runLoopPass();
    EXPECT_TRUE(controller->hasDescriptionScroller());
    EXPECT_DOUBLE_EQ(controller->currentViewFrame().size.height, 532);
}

TEST_F(ScoutPopover, FeedbackIsSentWithTenTo256Characters)
{
    storeHelpRule(443, false);
    controller->setData(data());
    controller->showSubmitView(nullptr);
    EXPECT_EQ(controller->currentTabIdentifier(), FWScoutPopoverViewController::SubmitPage);
    EXPECT_FALSE(controller->isSubmitButtonEnabled());
    const struct {
        int length;
        bool enabled, tooLong;
    } cases[] = {{0, false, false}, {9, false, false}, {10, true, false}, {256, true, false}, {257, false, true}};
    for (const auto& c : cases) {
        controller->setSubmitText(QString(c.length, QLatin1Char('x')));
        EXPECT_EQ(controller->isSubmitButtonEnabled(), c.enabled) << c.length;
        EXPECT_EQ(controller->isTextTooLongShown(), c.tooLong) << c.length;
    }
    controller->submit(nullptr);
    EXPECT_TRUE(controller->feedbackRequests().isEmpty()) << "257 characters cannot be sent";

    controller->setSubmitText(QString(256, QLatin1Char('y')));
    controller->submit(nullptr);
    ASSERT_EQ(controller->feedbackRequests().size(), 1);
    EXPECT_EQ(controller->feedbackRequests().front()->descriptionToSend().size(), 256);
    EXPECT_EQ(transport->transfers.back().method, QStringLiteral("POST"));
    EXPECT_TRUE(controller->isSubmitThanksShown());
    EXPECT_FALSE(controller->isSubmitButtonEnabled());
    EXPECT_FALSE(controller->isCancelSubmitButtonEnabled());
}

TEST_F(ScoutPopover, ThePopoverStaysWhileFeedbackIsTypedAndClosesWhenTheAgentResigns)
{
    storeHelpRule(443, false);
    auto view = NS::make<NS::View>(NS::makeRect(0, 0, 100, 40));
    auto window = NS::make<NS::Window>(NS::makeRect(100, 100, 300, 200), NS::WindowStyleMaskTitled);
    window->contentView()->addSubview(view);
    window->orderFront(nullptr);
    auto attempt = makeAttempt({});
    FWScoutHelpPopover help(environment);
    help.toggleForConnectionAttempt(*attempt, view.get());
    ASSERT_TRUE(help.isShown());
    // The controller itself closes the attached popover when the agent resigns, whatever the popover's own
    // behaviour.
    help.popover()->setBehavior(NS::PopoverBehavior::ApplicationDefined);
    EXPECT_EQ(help.controller()->data()->port, 443);
    EXPECT_EQ(help.controller()->data()->serverName, QStringLiteral("192.0.2.7"));

    help.controller()->showSubmitView(nullptr);
    EXPECT_TRUE(help.wantsKeyboardFocus());
    EXPECT_FALSE(help.popover()->performClose(nullptr)) << "a click outside does not close it";
    help.controller()->cancel(nullptr);
    EXPECT_FALSE(help.isShown());

    help.toggleForConnectionAttempt(*attempt, view.get());
    ASSERT_TRUE(help.isShown());
    NS::NotificationCenter::defaultCenter().post(NS::ApplicationDidResignActiveNotification, nullptr);
    EXPECT_FALSE(help.isShown());

    // A detached popover stays open.
    help.toggleForConnectionAttempt(*attempt, view.get());
    help.controller()->popoverWillDetach(help.popover().get());
    NS::NotificationCenter::defaultCenter().post(NS::ApplicationDidResignActiveNotification, nullptr);
    EXPECT_TRUE(help.isShown());
    help.popover()->close();
    window->orderOut(nullptr);
}

TEST_F(ScoutPopover, FeedbackBeingTypedLivesOnInAWindowOfItsOwn)
{
    storeHelpRule(443, false);
    auto view = NS::make<NS::View>(NS::makeRect(0, 0, 100, 40));
    auto alertWindow = NS::make<NS::Window>(NS::makeRect(100, 300, 400, 200), NS::WindowStyleMaskTitled);
    alertWindow->contentView()->addSubview(view);
    alertWindow->orderFront(nullptr);
    auto attempt = makeAttempt({});
    FWScoutHelpPopover help(environment);
    EXPECT_FALSE(help.detach(50, alertWindow.get(), {})) << "nothing shown, nothing detached";
    int closed = 0;

    // Typing feedback, then cancelling: the detached window closes and says so once.
    help.toggleForConnectionAttempt(*attempt, view.get());
    auto typing = help.controller();
    typing->showSubmitView(nullptr);
    const NS::Size size = typing->view()->frame().size;
    auto window = help.detach(50, alertWindow.get(), [&] { ++closed; });
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_DOUBLE_EQ(window->frame().origin.x, alertWindow->frame().origin.x + 50) << "50 points in from the left";
    EXPECT_DOUBLE_EQ(NS::NSMaxY(window->frame()), NS::NSMaxY(alertWindow->frame()) - 50) << "50 points down from the top";
    EXPECT_EQ(window->contentView()->frame().size, size);
    EXPECT_EQ(window->contentView(), typing->view());
    EXPECT_FALSE(help.controller()) << "the next help press makes a new popover";
    EXPECT_FALSE(help.isShown());
    EXPECT_TRUE(typing->isShown());
    EXPECT_TRUE(typing->wantsKeyboardFocus());
    EXPECT_EQ(help.detachedWindowCount(), 1u);
    NS::NotificationCenter::defaultCenter().post(NS::ApplicationDidResignActiveNotification, nullptr);
    EXPECT_TRUE(window->isVisible()) << "a detached popover stays when the agent resigns";
    typing->cancel(nullptr);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(closed, 1);
    runLoopPass();
    EXPECT_EQ(help.detachedWindowCount(), 0u);

    // Sending the feedback: thanks for two seconds, then the window fades and closes half a second later.
    help.toggleForConnectionAttempt(*attempt, view.get());
    auto sending = help.controller();
    sending->showSubmitView(nullptr);
    window = help.detach(100, alertWindow.get(), [&] { ++closed; });
    ASSERT_TRUE(window);
    sending->setSubmitText(QStringLiteral("This connection is expected."));
    sending->submit(nullptr);
    NS::Clock::advance(1.9);
    EXPECT_TRUE(window->isVisible());
    NS::Clock::advance(0.2);
    NS::Clock::advance(0.6);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(closed, 2);
    // The closed window's controller goes on the next turn of the loop, within this test: it cancels its
    // finished request through this test's transport.
    runLoopPass();
    EXPECT_EQ(help.detachedWindowCount(), 0u);
    alertWindow->orderOut(nullptr);
}

} // namespace
