// The document's windows: the rules window's controller made with the document and kept when its window
// closes, shown and given programs handed to the app; the networks window's controller made on first use,
// kept, and focused on a trigger. The controllers here stand in for the window layer's classes of the same
// registered names and record what the document asks of them.

#include "FWCDocument.h"

#include "FWCCoreAdapter.h"
#include "FWCCoreModelSupport.h"
#include "FWCRulesWindowCommands.h"
#include "FWCUserDefaults.h"
#include "ModelDaemonSession.h"

#include "FWDaemonProxy.h"

#include "appkit/WindowController.h"
#include "foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

QStringList calls;

class StandInRulesWindowController : public NS::WindowController, public FWCRulesWindowCommands {
    NS_OBJECT(StandInRulesWindowController, NS::WindowController)
public:
    void loadWindow() override { calls << QStringLiteral("rules window shown"); }
    bool hasAttachedSheet() const override { return false; }
    void setDisabledRulesVisibility(bool) override {}
    void setFilterScope(int) override {}
    void setFilterStringScope(int) override {}
    void setFilterString(const QString&) override {}
    void showWindow() override {}
    void beginAlertSheet(const NS::Ref<NS::Alert>&) override {}
    void setSelectedProfile(const NS::Ref<FWCProfile>&) override {}
    void showPopoverForProfile(const NS::Ref<FWCProfile>&, const NS::Ref<FWCNetworkTrigger>&) override {}
    void selectRulesAndEnsureVisible(const QList<NS::Ref<FWCRule>>&) override {}
    void inspectAndInsertRules(const QList<NS::Ref<FWCRule>>&) override {}
    void newRuleForExternallySuppliedProcessPath(const QString& path) override { calls << QStringLiteral("new rule ") + path; }
};

class StandInNetworkWindowController : public NS::WindowController, public FWCNetworksWindowCommands {
    NS_OBJECT(StandInNetworkWindowController, NS::WindowController)
public:
    void loadWindow() override { calls << QStringLiteral("networks window shown"); }
    void focusListOnNetworkTrigger(const NS::Ref<FWCNetworkTrigger>& trigger) override
    {
        calls << QStringLiteral("focus ") + (trigger ? QStringLiteral("trigger") : QStringLiteral("none"));
    }
};

} // namespace

NS_DEFINE_CLASS_NAMED(StandInRulesWindowController, "FWCRulesWindowController", 0)
NS_DEFINE_CLASS_NAMED(StandInNetworkWindowController, "FWCNetworkWindowController", 0)

namespace {

class DocumentWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A name's first registration holds, and the stand-in's own classInfo() answers it: only what the
        // registry makes tells whose it is. The real controllers are not meant to be in this program at all
        // (configuration/CMakeLists.txt keeps their sources out of the unity batches).
        ASSERT_TRUE(dynamic_cast<StandInRulesWindowController*>(
                        NS::ClassRegistry::instantiate(QStringLiteral("FWCRulesWindowController")).get()) &&
                    dynamic_cast<StandInNetworkWindowController*>(
                        NS::ClassRegistry::instantiate(QStringLiteral("FWCNetworkWindowController")).get()))
            << "the program's own window controllers are linked and registered under these names";
        calls.clear();
        NS::UserDefaults::standardUserDefaults()->removeObject(QStringLiteral("AutosaveChanges"));
        session = NS::make<ModelDaemonSession>();
        session->caller = quint32(::getuid());
        FWSetDaemonProxyForTesting(session);
        FWCUserDefaults::sharedInstance()->setBool(false, FWCAdministratorModeKey);
        FWCCoreModelSupport::Environment e;
        e.session = [this]() -> NS::Ref<FWDaemonProtocol> { return session; };
        auto bridge = FWCCoreModelSupport::makeSharedInstance(e);
        ASSERT_TRUE(bridge);
        adapter = NS::make<FWCCoreAdapter>();
        adapter->initWithBridge(bridge);
        document = NS::make<FWCDocument>(adapter);
    }
    void TearDown() override
    {
        document.reset();
        adapter.reset();
        FWCCoreModelSupport::resetSharedInstanceForTesting();
        FWResetDaemonProxyForTesting();
    }

    NS::Ref<ModelDaemonSession> session;
    NS::Ref<FWCCoreAdapter> adapter;
    NS::Ref<FWCDocument> document;
};

} // namespace

TEST_F(DocumentWindows, TheRulesWindowIsShownAndTakesProgramsHandedToTheApp)
{
    document->showRulesWindow();
    document->newRuleForProcessPath(QStringLiteral("/usr/bin/curl"));
    EXPECT_TRUE(calls.isEmpty()) << "no rules window before the controllers are made";
    document->makeWindowControllers();
    const auto controller = document->rulesWindowController();
    ASSERT_TRUE(controller);
    document->showRulesWindow();
    document->newRuleForProcessPath(QStringLiteral("/usr/bin/curl"));
    EXPECT_EQ(calls, (QStringList{"rules window shown", "new rule /usr/bin/curl"}));
    document->removeWindowController(controller);
    EXPECT_EQ(document->rulesWindowController(), controller) << "kept for the next opening";
}

TEST_F(DocumentWindows, TheNetworksWindowIsMadeOnceAndFocusedOnATrigger)
{
    document->showNetworksWindow();
    const auto first = document->_showNetworksWindow();
    ASSERT_TRUE(first);
    document->showNetworksWindowFocusingOnNetworkTrigger(NS::make<FWCNetworkTrigger>());
    EXPECT_EQ(calls, (QStringList{"networks window shown", "networks window shown", "networks window shown",
                                  "focus trigger"}));
    EXPECT_EQ(document->windowControllers().size(), 1);
}
