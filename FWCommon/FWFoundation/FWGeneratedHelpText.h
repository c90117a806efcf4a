#pragma once
// Generated help texts: the small, language-neutral block that a rule made by the programs themselves keeps
// as its factory help text, saying when it was made, for which process and connection, which peer, which
// verdict and from which origin. The block is turned into words only when it is shown; the name functions
// at the end give the localized fragments (strings table "DisplayStrings") such sentences are built from.
//
// Block format, lines ended by a line feed:
//   #generated
//   <key>: <value>          one line per present field, in the order
//                           date, direction, processPath, viaProcessPath, peer, port, protocol, action,
//                           origin, connectionAttemptCount, additionalNotes
// Values as written: date as seconds since 2001 with six decimals; direction "incoming"/"outgoing"; text
// values with every line feed written as a backslash followed by n; action and origin as words; numbers in
// decimal. The reader answers typed values: an NS::Date, numbers for direction (0/1), port, protocol (32-bit),
// action, origin, connectionAttemptCount (unsigned) and additionalNotes, strings for the rest.

#include "foundation/Date.h"

#include <QString>
#include <QVariantMap>
#include <optional>

class FWRule;

// Dictionary keys (also the block's keys).
inline const QString FWCHelpTextDateKey = QStringLiteral("date");
inline const QString FWCHelpTextDirectionKey = QStringLiteral("direction");
inline const QString FWCHelpTextProcessPathKey = QStringLiteral("processPath");
inline const QString FWCHelpTextViaProcessPathKey = QStringLiteral("viaProcessPath");
inline const QString FWCHelpTextPeerKey = QStringLiteral("peer");
inline const QString FWCHelpTextPortKey = QStringLiteral("port");
inline const QString FWCHelpTextProtocolKey = QStringLiteral("protocol");
inline const QString FWCHelpTextActionKey = QStringLiteral("action");
inline const QString FWCHelpTextOriginKey = QStringLiteral("origin");
inline const QString FWCHelpTextConnectionAttemptCountKey = QStringLiteral("connectionAttemptCount");
inline const QString FWCHelpTextAdditionalNotesKey = QStringLiteral("additionalNotes");

// Note codes of "additionalNotes".
enum FWCHelpTextNote : int {
    FWCHelpTextNoteNone = 0,
    FWCHelpTextNoteLaunchdSSHPortOnly = 1,   // the daemon's rule for launchd and port 22 alone
    FWCHelpTextNoteMovedSSHRuleToLaunchd = 2, // an incoming rule of the SSH daemon moved to launchd
};

// --- Writers ---------------------------------------------------------------------------------------------------
// Every argument is the value exactly as it is to be written, or a null string for no line.
QString FWCGeneratedHelpText(const QString& date, const QString& direction, const QString& processPath,
                             const QString& viaProcessPath, const QString& port, const QString& protocol,
                             const QString& origin, const QString& peer, const QString& action,
                             const QString& connectionAttemptCount, const QString& additionalNotes);
// The typed form: port and protocol are always written, the count and the note only when not 0, the date
// only when given.
QString FWCGeneratedHelpTextForConnection(const std::optional<NS::Date>& date, int outgoing,
                                          const QString& processPath, const QString& viaProcessPath, int port,
                                          int protocol, int origin, const QString& peer, int action,
                                          quint64 connectionAttemptCount, int additionalNotes);
QString FWCGeneratedHelpTextForConnectionAttempt(const std::optional<NS::Date>& date, int outgoing,
                                                 const QString& processPath, const QString& viaProcessPath,
                                                 int port, int protocol, int origin, const QString& peer,
                                                 int action);
// Direction, paths, the first port of the port range, protocol and origin from the rule.
QString FWCGeneratedHelpTextForRule(const std::optional<NS::Date>& date, const FWRule& rule, const QString& peer,
                                    int action, int additionalNotes);
QString FWCGeneratedHelpTextForRuleWithoutNotes(const std::optional<NS::Date>& date, const FWRule& rule,
                                                const QString& peer, int action);
// Direction, paths and origin from the rule; port 0, protocol 0, action "none", the count; no peer, no note.
QString FWCGeneratedHelpTextForRuleWithCount(const std::optional<NS::Date>& date, const FWRule& rule,
                                             quint64 connectionAttemptCount);
// Writes a dictionary as FWCParseGeneratedHelpText answers it back into a block.
QString FWCGeneratedHelpTextFromDictionary(const QVariantMap& dictionary);
// Sets (code not 0) or removes (code 0) the note of a block.
QString FWCReplaceGeneratedHelpTextNotes(const QString& text, int note);

// --- Reader ------------------------------------------------------------------------------------------------------
// A text without the "#generated" line is read all the same; a later line with the same key wins.
QVariantMap FWCParseGeneratedHelpText(const QString& text);

// --- Localized name fragments -----------------------------------------------------------------------------------
// The display name of the application (or extension) an executable belongs to, without ".app"; null for null.
QString FWCDisplayNameForPath(const QString& path);
// "%@ via %@"; the name alone when the via name is empty; null when the name is null.
QString FWCProcessAndViaDisplayName(const QString& name, const QString& viaName);
QString FWCDisplayNameForPathAndViaPath(const QString& path, const QString& viaPath);
// "%@ protocol" with the protocol's name; null below 1.
QString FWCProtocolDisplayString(int protocol);
// The port at a rule detail level (1: protocol and port, 2: port, 3: neither), followed by " (%@)" with the
// port's service name when it has one that differs from the number. Null for ports below 1 and unknown levels;
// empty at level 3.
QString FWCPortDisplayString(int port, int protocol, int detailLevel);
QString FWCIOSSimulatorDisplayName(const QString& name); // "%@ in iOS Simulator"
// The bundle's localized display name, else its localized name, else the last path component without its
// extension; null for an empty path.
QString FWCLocalizedBundleNameForPath(const QString& path);
QString FWCIOSSimulatorPrefix();                          // "iOS Simulator → "
QString FWCIOSSimulatorPrefixedName(const QString& name); // the prefix and the name
QString FWCIOSAppDisplayName(const QString& name);        // "%@ (iOS)"
