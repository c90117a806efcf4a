#pragma once
// The rules window's tests open it as the app does at start: a bridge over the test's daemon session, the
// core adapter over the bridge, the document, and its rules window made by the document and shown.

#include "FWCCoreAdapter.h"
#include "FWCCoreModelSupport.h"
#include "FWCDocument.h"
#include "FWCRulesWindowController.h"
#include "FWDaemonProxy.h"
#include "ModelDaemonSession.h"

#include "appkit/Screen.h"
#include "appkit/Window.h"

struct RulesWindowDocument {
    NS::Ref<FWCCoreAdapter> adapter;
    NS::Ref<FWCDocument> document;
    NS::Ref<FWCRulesWindowController> controller; // null when the bridge or the window could not be made
};

// Without rule consolidation (the tests that need it install their own factory afterwards).
inline RulesWindowDocument openRulesWindowDocument(const NS::Ref<ModelDaemonSession>& session)
{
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

// The rules the window's table lists, in its order.
inline QList<NS::Ref<FWCRule>> arrangedRules(const FWCRulesWindowController& controller)
{
    QList<NS::Ref<FWCRule>> rules;
    for (const QVariant& v : controller.rulesController()->arrangedObjects())
        rules << NS::unwrap<FWCRule>(v);
    return rules;
}
