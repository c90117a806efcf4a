#pragma once
// What the document and the commands from other programs ask of the rules window and the networks window.
// Their controllers implement these interfaces; the document finds them among its window controllers
// (FWCRulesWindowController, FWCNetworkWindowController by class name). Tests, and programs that run
// without the windows, put their own rules window in place with FWCSetRulesWindowProvider.

#include "FWCNetworkTrigger.h"
#include "FWCProfile.h"
#include "FWCRule.h"

#include <QList>
#include <QString>
#include <functional>

class FWCDocument;
namespace NS {
class Alert;
}

// What the document and command URLs ask of the rules window.
class FWCRulesWindowCommands {
public:
    virtual ~FWCRulesWindowCommands() = default;
    virtual bool hasAttachedSheet() const = 0;
    virtual void setDisabledRulesVisibility(bool visible) = 0;
    virtual void setFilterScope(int tag) = 0;
    virtual void setFilterStringScope(int tag) = 0;
    virtual void setFilterString(const QString& text) = 0; // null: no search
    virtual void showWindow() = 0;
    // Shows the alert as a sheet on the window, with no completion action.
    virtual void beginAlertSheet(const NS::Ref<NS::Alert>& alert) = 0;
    virtual void setSelectedProfile(const NS::Ref<FWCProfile>& profile) = 0;
    virtual void showPopoverForProfile(const NS::Ref<FWCProfile>& profile, const NS::Ref<FWCNetworkTrigger>& network) = 0;
    virtual void selectRulesAndEnsureVisible(const QList<NS::Ref<FWCRule>>& rules) = 0;
    // Opens the inspector on the new rules; they are inserted when the person confirms.
    virtual void inspectAndInsertRules(const QList<NS::Ref<FWCRule>>& rules) = 0;
    // A new rule for a program handed to the app (a file opened with it).
    virtual void newRuleForExternallySuppliedProcessPath(const QString& path) = 0;
};

class FWCNetworksWindowCommands {
public:
    virtual ~FWCNetworksWindowCommands() = default;
    virtual void focusListOnNetworkTrigger(const NS::Ref<FWCNetworkTrigger>& trigger) = 0;
};

// The rules window of the document (default: its rules window controller, when that implements the
// commands); nil when there is none.
using FWCRulesWindowProvider = std::function<FWCRulesWindowCommands*(FWCDocument& document)>;
void FWCSetRulesWindowProvider(FWCRulesWindowProvider provider); // empty: the default
FWCRulesWindowCommands* FWCRulesWindowOfDocument(FWCDocument& document);
