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

#include "FWCRulesWindowCommands.h"

#include "QVCommandURL.h"

#include <QString>
#include <cstdint>

namespace FWCCommandURLs {

inline const QString Scheme = QStringLiteral("x-ferrowall-configuration:");
constexpr uint32_t ArgumentWindowSeconds = 10;
constexpr int AllRulesScope = 17;
constexpr int BundleIdentifierSearchScope = 5;
constexpr int AlertTimeoutSuggestionsScope = 37;

// The scope tag of a "filter" name; 17 (all rules) for a null or unknown name.
int filterScopeForName(const QString& name);

// Carries out the command on the document's rules window.
void perform(FWCDocument& document, const QVCommandURL& url);

} // namespace FWCCommandURLs
