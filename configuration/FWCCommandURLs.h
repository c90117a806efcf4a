#pragma once
// Commands that other programs send the app as URLs ("x-ferrowall-configuration:show-rules?filter=gui"):
// what each one does to the rules window, and the enciphered "rpc" argument that selects or creates rules.
//
//   add-deny-rule  process, via, destination        a deny rule offered in the inspector
//   show-rules     filter, bundleIdentifier, showDisabled, showFilterInfo
//                                                   the filter scope of the name (all rules: 17), the
//                                                   search for the bundle identifier or none, the window
//                                                   in front; ignored while a sheet is open on the window
//   show-profile   profileID, networkID             the profile selected (0 or none: the rules of all
//                                                   profiles), the network's popover; an unknown profile
//                                                   is reported
//   rpc            arg                              "ShowRules" selects the listed rule versions (missing
//                                                   ones are reported), "CreateRule" offers a new rule in
//                                                   the active profile
// The "rpc" argument counts only within 10 s of its time stamp and when it authenticates; anything else is
// ignored with a log line. Other commands do nothing.
//
// The rules window takes the commands through FWCRulesWindowCommands, which its controller implements.

#include "FWCNetworkTrigger.h"
#include "FWCProfile.h"
#include "FWCRule.h"

#include "QVCommandURL.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <functional>

class FWCDocument;
namespace NS {
class Alert;
}

// What the commands ask of the rules window.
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
};

namespace FWCCommandURLs {

inline const QString Scheme = QStringLiteral("x-ferrowall-configuration:");
constexpr uint32_t ArgumentWindowSeconds = 10;
constexpr int AllRulesScope = 17;
constexpr int BundleIdentifierSearchScope = 5;
constexpr int AlertTimeoutSuggestionsScope = 37;

// The scope tag of a "filter" name; 17 (all rules) for a null or unknown name.
int filterScopeForName(const QString& name);

// The rules window of the document (default: its rules window controller, when that implements the
// commands); nil when there is none. Tests and programs without the window put their own here.
using RulesWindowProvider = std::function<FWCRulesWindowCommands*(FWCDocument& document)>;
void setRulesWindowProvider(RulesWindowProvider provider); // empty: the default
FWCRulesWindowCommands* rulesWindowOfDocument(FWCDocument& document);

// Carries out the command on the document's rules window.
void perform(FWCDocument& document, const QVCommandURL& url);

} // namespace FWCCommandURLs
