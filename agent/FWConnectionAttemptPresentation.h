#pragma once
// The agent's view of a connection attempt: which of its DNS names is shown, the parent domains a rule may
// name instead, the detail level, who asked, whether that process still runs, and the help text of the rule
// made from a reply. Values are computed from the attempt and cached in its auxiliary properties (never
// sent back to the daemon).
//
// Host-name choice: a stored choice wins; otherwise, with two or more names, the name that looks most like
// the application's own domain (FWHostNameIndexMatchingBundleIdentifier), failing that the last name that
// is not a content-delivery or cloud-hosting domain (FWDefaultHostNameIndex); with fewer names index 0.
// A computed choice is not stored, so it follows the bundle identifier once that becomes known.

#include "FWAConnectionAlertReply.h"

#include "FWConnectionAttempt.h"

#include "foundation/AttributedString.h"

#include <QStringList>

// nil without "."; the whole name with exactly one "."; else the part behind the second-to-last ".".
QString FWLastTwoDomainLabels(const QString& name);
// The last two labels are one of the built-in registrable domains of content-delivery and cloud-hosting
// networks (exact, case-sensitive comparison).
bool FWIsContentDeliveryDomain(const QString& name);
// 0 for one name; else the highest index from n-1 down to 1 whose name is no content-delivery domain, n-1
// when all are. Index 0 is never examined.
int FWDefaultHostNameIndex(const QStringList& names);
// The index of the name that scores best against the bundle identifier's labels (see the source), -1 when
// none scores or either argument is empty.
int FWHostNameIndexMatchingBundleIdentifier(const QString& bundleIdentifier, const QStringList& names);
// The suffixes of `name` that still contain a ".", longest first, without the name itself; a name of
// exactly two labels lists itself unless it begins with "www.".
QStringList FWDomainNamesForHostName(const QString& name);

// The vendor prefix of bundle identifiers whose applications also fetch from the vendor's content servers,
// and that content-server domain written like a bundle identifier (settings with these defaults).
QString FWAVendorBundlePrefix();
QString FWAVendorContentServerCandidate();

namespace FWConnectionAttemptPresentation {

inline const QString HostNameKey = QStringLiteral("FWAConnectionAttemptHostNameKey");
inline const QString DomainNameKey = QStringLiteral("FWAConnectionAttemptDomainNameKey");
inline const QString DetailLevelKey = QStringLiteral("detailLevel");
inline const QString HostKey = QStringLiteral("host");
inline const QString BundleIdentifierKey = QStringLiteral("bundleIdentifier");
inline const QString BundlePathKey = QStringLiteral("bundlePath");
inline const QString ProcessPathFromProcessIDKey = QStringLiteral("processPathFromProcessID");

// The level stored in the attempt; on first read `defaultLevel` (the RuleDetailLevel preference) is stored.
qint64 detailLevel(FWConnectionAttempt& attempt, qint64 defaultLevel);
void setDetailLevel(FWConnectionAttempt& attempt, qint64 level);

unsigned selectedHostNameIndex(FWConnectionAttempt& attempt);
// Stores the index, resets the domain choice to -1.
void setSelectedHostNameIndex(FWConnectionAttempt& attempt, unsigned index);
int selectedDomainNameIndex(const FWConnectionAttempt& attempt);
void setSelectedDomainNameIndex(FWConnectionAttempt& attempt, int index);
// The selected DNS name, or empty when the attempt has no names (or the stored index lies beyond them).
QString hostName(FWConnectionAttempt& attempt);
QStringList domainNames(FWConnectionAttempt& attempt);

bool isViaConnection(const FWConnectionAttempt& attempt);
// Owner 0xFFFFFFFE or above, or below 500 and not 201.
bool isSystemProcess(const FWConnectionAttempt& attempt);
bool isJava(const FWConnectionAttempt& attempt);
// The process that opened the socket: the via process for a via connection, else processPath.
QString requestingProcessPath(const FWConnectionAttempt& attempt);
bool isParentProcessTerminated(const FWConnectionAttempt& attempt);
bool isViaProcessTerminated(const FWConnectionAttempt& attempt);
bool isRequestingProcessTerminated(const FWConnectionAttempt& attempt);

// Cached once found; a process that has ended answers empty and nothing is stored.
QString processPathFromProcessID(FWConnectionAttempt& attempt);
QString bundlePath(FWConnectionAttempt& attempt);
QString bundleIdentifier(FWConnectionAttempt& attempt);
// Reads the cached values at once, while the process still runs.
void cacheEphemeralProperties(FWConnectionAttempt& attempt);

// The generated help text of the rule made from `reply`.
QString helpTextForReply(FWConnectionAttempt& attempt, const FWAConnectionAlertReply& reply);

// The alert's header: "[NB] " for a non-blocking attempt and the process (with its via process) in bold
// 20 points; below it the summary (host, port or protocol at the attempt's detail level; the host part bold
// and its range recorded as the tag "_hostNames"); with `details` the rows address, reverse name, process,
// process ID and user (and for a via connection the parent application) under aligned bold labels.
// `defaultLevel` is the level stored on first read (see detailLevel).
NS::Ref<NS::AttributedString> connectionAlertHeaderText(FWConnectionAttempt& attempt, bool details, qint64 defaultLevel,
                                                        NS::Range* hostNamesRange = nullptr);

} // namespace FWConnectionAttemptPresentation
