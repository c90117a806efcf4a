// The rules window never asks the daemon while it draws: every row reads what the model holds. A drawing
// window that waits for a reply lets Qt deliver other events and makes calls nested in calls, so a message
// sent from drawing is a fault whatever it asks. The window is drawn whole over a document served by an
// in-process session that notes each message sent while a window draws: as it opens (with nothing read from
// the daemon before), after rules are inserted through the document, and after a rule's checkbox is clicked.

#include "FWCRulesWindowController.h"

#include "ConfigurationTestSupport.h"
#include "FWCDocument.h"
#include "FWCTableView.h"
#include "FWCUserDefaults.h"
#include "ModelDaemonSession.h"
#include "RulesWindowTestSupport.h"

#include "FWDaemonProxy.h"
#include "FWSharedNotificationNames.h"
#include "QVModelObjectContext.h"

#include "appkit/Application.h"
#include "appkit/Event.h"
#include "appkit/GraphicsContext.h"
#include "appkit/Screen.h"
#include "foundation/Clock.h"
#include "foundation/UserDefaults.h"
#include "RunLoopPasses.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Notes the messages that reach it while a window draws.
class DrawingWatchSession : public ModelDaemonSession {
public:
    QStringList sentWhileDrawing;
    void note(const char* message)
    {
        if (NS::GraphicsContext::currentContext())
            sentWhileDrawing << QString::fromLatin1(message);
    }

    bool isFilterActive() override { return note("isFilterActive"), ModelDaemonSession::isFilterActive(); }
    QVariantMap daemonUserDefaults() override
    {
        return note("daemonUserDefaults"), ModelDaemonSession::daemonUserDefaults();
    }
    void updateDaemonUserDefaults(QVariantMap changes) override
    {
        note("updateDaemonUserDefaults:");
        ModelDaemonSession::updateDaemonUserDefaults(changes);
    }
    void addObserverForNotificationName(QString name) override
    {
        note("addObserverForNotificationName:");
        ModelDaemonSession::addObserverForNotificationName(name);
    }
    void removeObserverForNotificationName(QString name) override
    {
        note("removeObserverForNotificationName:");
        ModelDaemonSession::removeObserverForNotificationName(name);
    }
    void relayNotificationName(QString name, QVariantMap info, bool all) override
    {
        note("relayNotificationName:");
        ModelDaemonSession::relayNotificationName(name, info, all);
    }
    QVariantList modelObjectsOfClassNamed(QString name, quint32 options) override
    {
        return note("modelObjectsOfClassNamed:options:"), ModelDaemonSession::modelObjectsOfClassNamed(name, options);
    }
    QVariantList modelObjectsForIdentifiers(NS::Ref<NS::Set> identifiers) override
    {
        return note("modelObjectsForIdentifiers:"), ModelDaemonSession::modelObjectsForIdentifiers(identifiers);
    }
    QVariantList insertModelObjects(QVariantList objects) override
    {
        return note("insertModelObjects:"), ModelDaemonSession::insertModelObjects(objects);
    }
    QVariantList updateModelObjects(QVariantList objects) override
    {
        return note("updateModelObjects:"), ModelDaemonSession::updateModelObjects(objects);
    }
    void deleteModelObjects(NS::Ref<NS::Set> identifiers) override
    {
        note("deleteModelObjects:");
        ModelDaemonSession::deleteModelObjects(identifiers);
    }
    NS::Ref<FWProfile> activeProfile() override { return note("activeProfile"), ModelDaemonSession::activeProfile(); }
    NS::Ref<FWNetworkSignature> currentNetworkSignature() override
    {
        return note("currentNetworkSignature"), ModelDaemonSession::currentNetworkSignature();
    }
    NS::Ref<FWNetworkTrigger> currentNetworkTrigger() override
    {
        return note("currentNetworkTrigger"), ModelDaemonSession::currentNetworkTrigger();
    }
    NS::Ref<FWModelObject> modelObjectMatching(NS::Ref<FWRule> rule, qint32 kind, bool flag) override
    {
        return note("modelObjectMatching:"), ModelDaemonSession::modelObjectMatching(rule, kind, flag);
    }
    QVariantList DNSNamesForAddress(NS::Ref<FWIPAddress> address) override
    {
        return note("DNSNamesForAddress:"), ModelDaemonSession::DNSNamesForAddress(address);
    }
    quint32 configurationVersion() override { return note("configurationVersion"), ModelDaemonSession::configurationVersion(); }
};

class RulesWindowDrawing : public ::testing::Test {
protected:
    void SetUp() override
    {
        app = NS::Application::sharedApplication();
        (void)FWCRulesWindowController::classInfo();
        auto defaults = NS::UserDefaults::standardUserDefaults();
        defaults->removeObject(QStringLiteral("NSWindow Frame RulesWindow"));
        defaults->setBool(true, FWCShowDisabledRulesKey);
        session = NS::make<DrawingWatchSession>();
        session->caller = quint32(::getuid());
        auto disabled = storedRule(1, 1, QStringLiteral("/bin/cat"));
        disabled->setApproved(true);
        disabled->setDisabled(true);
        session->stored = {disabled};
        FWSetDaemonProxyForTesting(session);
        // Nothing known of the daemon yet, as at the app's start.
        FWCUserDefaults::sharedInstance()->resetForTesting();
        FWCUserDefaults::sharedInstance()->setBool(false, FWCAdministratorModeKey);
        FWCUserDefaults::sharedInstance()->setBool(true, QStringLiteral("AllowRuleAndProfileEditing"));
        runLoopPasses();
        auto opened = openRulesWindowDocument(session);
        adapter = opened.adapter;
        document = opened.document;
        controller = opened.controller;
        ASSERT_TRUE(controller);
        controller->window()->makeKeyAndOrderFront(nullptr);
        controller->setFilterScope(17); // all rules
        runLoopPasses();
        table = controller->rulesTableView();
        ASSERT_TRUE(table);
    }
    void TearDown() override
    {
        closeRulesWindowDocument(controller, document, adapter);
        NS::Screen::setScreensForTesting({});
    }
    // The whole window drawn now; the messages sent meanwhile.
    QStringList sentWhileDrawing()
    {
        session->sentWhileDrawing.clear();
        controller->window()->display();
        return session->sentWhileDrawing;
    }
    NS::Ref<FWCRule> ruleOf(const QString& path) const
    {
        for (const auto& rule : arrangedRules(*controller))
            if (rule->processPath() == path)
                return rule;
        return nullptr;
    }

    NS::Ref<NS::Application> app;
    NS::Ref<DrawingWatchSession> session;
    NS::Ref<FWCCoreAdapter> adapter;
    NS::Ref<FWCDocument> document;
    NS::Ref<FWCRulesWindowController> controller;
    FWCTableView* table = nullptr;
};

TEST_F(RulesWindowDrawing, TheWindowDrawsFromTheModelWithoutAskingTheDaemon)
{
    EXPECT_EQ(sentWhileDrawing(), QStringList()) << "opened";

    // Rules inserted through the document, as a paste or the inspector inserts them.
    QList<NS::Ref<QVModelObject>> inserted;
    for (int i = 0; i < 10; ++i) {
        auto rule = document->createNewRuleWithProfile(nullptr);
        rule->setProcessPath(QStringLiteral("/usr/bin/drawn-%1").arg(i));
        inserted << rule;
    }
    document->modelObjectContext()->insertObjects(inserted);
    runLoopPasses();
    ASSERT_TRUE(ruleOf(QStringLiteral("/usr/bin/drawn-9"))) << "inserted and listed";
    EXPECT_EQ(sentWhileDrawing(), QStringList()) << "after the insert";

    // The disabled rule's checkbox clicked, with nothing known of the daemon again.
    FWCUserDefaults::sharedInstance()->resetForTesting();
    runLoopPasses();
    const long row = arrangedRules(*controller).indexOf(ruleOf(QStringLiteral("/bin/cat")));
    ASSERT_GE(row, 0);
    const long column = table->columnWithIdentifier(QStringLiteral("enabled"));
    const NS::Rect cell = table->frameOfCellAtColumn(column, row);
    const auto at = [&](NS::EventType type) {
        return NS::Event::mouseEventWithType(type, table->convertPointToView(NS::Point{cell.origin.x + 9, NS::NSMidY(cell)}, nullptr),
                                             0, NS::Clock::uptime(), controller->window(), 1);
    };
    app->postEvent(at(NS::EventType::LeftMouseUp), false);
    table->mouseDown(at(NS::EventType::LeftMouseDown));
    runLoopPasses();
    EXPECT_TRUE(ruleOf(QStringLiteral("/bin/cat"))->isEnabled());
    EXPECT_EQ(sentWhileDrawing(), QStringList()) << "after the checkbox";
}

} // namespace
