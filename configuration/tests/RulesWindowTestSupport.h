#pragma once
// The rules window's tests open it as the app does at start: a bridge over the test's daemon session, the
// core adapter over the bridge, the document, and its rules window made by the document and shown.

#include "FWCCoreAdapter.h"
#include "FWCCoreModelSupport.h"
#include "FWCDocument.h"
#include "FWCRulesTableDelegate.h"
#include "FWCRulesWindowController.h"
#include "FWCTableView.h"
#include "FWDaemonProxy.h"
#include "ModelDaemonSession.h"

#include "appkit/Screen.h"
#include "appkit/Window.h"
#include "foundation/UserDefaults.h"

struct RulesWindowDocument {
    NS::Ref<FWCCoreAdapter> adapter;
    NS::Ref<FWCDocument> document;
    NS::Ref<FWCRulesWindowController> controller; // null when the bridge or the window could not be made
};

// The table's columns as the window makes them, unless a test stored an arrangement for them.
inline void forgetRulesTableColumns()
{
    NS::UserDefaults::standardUserDefaults()->removeObject(FWCTableView::columnsDefaultsKey(QStringLiteral("RulesTable")));
    NS::UserDefaults::standardUserDefaults()->removeObject(FWCNameColumnWidthKey); // kept apart from the others
}

// Without rule consolidation (the tests that need it install their own factory afterwards). The table's
// columns start as at first launch unless `keepColumns` (a test of their arrangement across windows).
inline RulesWindowDocument openRulesWindowDocument(const NS::Ref<ModelDaemonSession>& session, bool keepColumns = false)
{
    if (!keepColumns)
        forgetRulesTableColumns();
    RulesWindowDocument opened;
    FWCDocument::setRuleConsolidationFactory({});
    FWCCoreModelSupport::Environment e;
    e.session = [session]() -> NS::Ref<FWDaemonProtocol> { return session; };
    const auto bridge = FWCCoreModelSupport::makeSharedInstance(e);
    if (!bridge)
        return opened;
    opened.adapter = NS::make<FWCCoreAdapter>();
    opened.adapter->initWithBridge(bridge);
    opened.document = NS::make<FWCDocument>(opened.adapter);
    opened.document->makeWindowControllers();
    opened.controller = std::dynamic_pointer_cast<FWCRulesWindowController>(opened.document->rulesWindowController());
    if (opened.controller)
        opened.document->showRulesWindow();
    return opened;
}

// Ends what openRulesWindowDocument began: the window ordered out, the window, document and bridge let go.
inline void closeRulesWindowDocument(NS::Ref<FWCRulesWindowController>& controller, NS::Ref<FWCDocument>& document,
                                     NS::Ref<FWCCoreAdapter>& adapter)
{
    if (controller && controller->isWindowLoaded())
        controller->window()->orderOut(nullptr);
    controller.reset();
    document.reset();
    adapter.reset();
    FWCCoreModelSupport::resetSharedInstanceForTesting();
    FWResetDaemonProxyForTesting();
}

// Forgets where a former rules window was and how it was arranged (its frame, its sidebars, its table's
// columns), so that the next one opens as at first launch.
inline void forgetRulesWindowPlacement()
{
    auto defaults = NS::UserDefaults::standardUserDefaults();
    defaults->removeObject(QStringLiteral("NSWindow Frame RulesWindow"));
    forgetRulesTableColumns();
    for (const char* key : {"leftSidebarCollapsed", "rightSidebarCollapsed", "leftSidebarWidth", "rightSidebarWidth"})
        defaults->removeObject(QStringLiteral("RulesWindow.") + QString::fromLatin1(key));
}

// The rules the window's table lists, in its order.
inline QList<NS::Ref<FWCRule>> arrangedRules(const FWCRulesWindowController& controller)
{
    QList<NS::Ref<FWCRule>> rules;
    for (const QVariant& v : controller.rulesController()->arrangedObjects())
        rules << NS::unwrap<FWCRule>(v);
    return rules;
}

// The program paths of the rules the window's table lists, in its order.
inline QStringList arrangedPaths(const FWCRulesWindowController& controller)
{
    QStringList paths;
    for (const auto& rule : arrangedRules(controller))
        paths << rule->processPath();
    return paths;
}
