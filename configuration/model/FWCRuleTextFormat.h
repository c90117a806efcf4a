#pragma once
// The plain-text form of rules on the clipboard, and the parsing and phrasing of port ranges and protocol
// numbers for the rule inspector's fields and the rule summaries.
//
// One rule is a sequence of "key: value" lines joined with line feeds, in this order:
//   action:       allow | deny | ask | suggest                  (when the action is 0 to 3)
//   direction:    outgoing | incoming
//   process:      <path> | any
//   via:          <path>                                        (when set)
//   module-name:  <name>                                        (when set)
//   owner:        me | system | any
//   destination:  any | domain <names> | <names> | <addresses> | local-net | multicast | bonjour |
//                 broadcast | dns-servers
//   port:         any | <port> | <first>-<last>
//   protocol:     any | <number>
//   help:         <help text, line breaks written as backslash-n> (when not empty)
// Several rules are separated by an empty line. A line break inside a single-line value is written as
// backslash-n too, so that no value can add lines (and so keys) of its own.
//
// The reader is given text from outside the program (whatever is on the clipboard): it answers a dictionary of
// property values for a new rule, or nothing when the text is no rule or holds an invalid value. Keys:
// "action", "direction", "processOwnerScope", "protocol" (qint64), "processPath", "viaProcessPath",
// "moduleName", "localizedHelpText" (QString), "destination" (FWCDestination), "portRange" (NS::Range).
// "owner: any" is taken only while the shared preference AllowGlobalEditing is on.
//
// Texts: "any" of the fields from table "Validation", errors from table "Validation", descriptions from table
// "Rule".

#include "FWCDestination.h"

#include "foundation/Error.h"
#include "foundation/Range.h"

#include <QString>
#include <QVariantMap>
#include <optional>

// The port range of a rule that covers every port.
inline constexpr NS::Range FWCAnyPortRange{0, 65536};

// The values of one rule that its text carries, in the app's value sets: action 0 allow, 1 deny, 2 ask,
// 3 none (a suggestion); direction 0 outgoing, 1 incoming; owner scope 0 me, 1 system, 2 anyone.
struct FWCRuleTextValues {
    qint64 action = 3;
    qint64 direction = 0;
    QString processPath;
    QString viaProcessPath;
    QString moduleName;
    qint64 processOwnerScope = 0;
    NS::Ref<FWCDestination> destination; // nil reads as the any destination
    NS::Range portRange{0, 65536};
    quint64 protocol = 0;
    QString localizedHelpText;
};

// Dictionary keys of the reader (the rule's property names).
inline const QString FWCRuleActionKey = QStringLiteral("action");
inline const QString FWCRuleDirectionKey = QStringLiteral("direction");
inline const QString FWCRuleProcessPathKey = QStringLiteral("processPath");
inline const QString FWCRuleViaProcessPathKey = QStringLiteral("viaProcessPath");
inline const QString FWCRuleModuleNameKey = QStringLiteral("moduleName");
inline const QString FWCRuleProcessOwnerScopeKey = QStringLiteral("processOwnerScope");
inline const QString FWCRuleDestinationKey = QStringLiteral("destination");
inline const QString FWCRulePortRangeKey = QStringLiteral("portRange");
inline const QString FWCRuleProtocolKey = QStringLiteral("protocol");
inline const QString FWCRuleLocalizedHelpTextKey = QStringLiteral("localizedHelpText");

namespace FWCRuleTextFormat {

// The rule text of one rule.
QString stringRepresentation(const FWCRuleTextValues& rule);
// The values of one rule's text; nullopt when the text sets no action (also "suggest" alone) or holds an
// invalid action, destination, port or protocol.
std::optional<QVariantMap> valueDictionaryFromStringRepresentation(const QString& text);

// Empty text or "any" give all ports (0, 65536); a service name its port; "80" or "80-90" (blanks allowed
// around the dash). nullopt and an error otherwise; the plain form answers location NS::NotFound instead.
std::optional<NS::Range> portRangeFromString(const QString& text, NS::Ref<NS::Error>* error);
NS::Range portRangeFromString(const QString& text);
// Empty text or "any" give 0; a number up to 255 or a protocol name its number. nullopt and an error
// otherwise; the plain form answers NS::NotFound instead.
std::optional<quint64> protocolFromString(const QString& text, NS::Ref<NS::Error>* error);
qint64 protocolFromString(const QString& text);

// "any", "443 (https)", "1000-1009".
QString portRangeDescriptionForPortRange(NS::Range range);
// "any", "6 (TCP)", "200".
QString protocolDescriptionForProtocol(quint64 protocol);

} // namespace FWCRuleTextFormat

// nil when the line does not begin with the key; otherwise the rest, trimmed of white space.
QString FWCValueAfterKeyPrefix(const QString& line, const QString& key);
// The integer value of text that, trimmed, is a non-empty run of "0"-"9"; NS::NotFound otherwise. Values
// beyond the 64-bit range read as NS::NotFound - 1.
qint64 FWCDecimalNumberFromString(const QString& text);
