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
//
// The attempt answers these values by key-value coding under their names ("host", "user", "hostTitle",
// "connectionAlertHeaderText", ...), and observers hear of their changes: the header texts change with the
// user's short name, the host's reverse name, the host-name choice and the detail level; host, host title
// and domain names with the host-name and domain choices; the port title with the detail level; the
// host-and-port title with both titles and the level. The setters below announce their keys.

#include "FWAConnectionAlertReply.h"

#include "FWConnectionAttempt.h"

#include "foundation/AttributedString.h"

#include <QStringList>
#include <QVariantMap>

class QVHost;
class QVUser;
namespace NS {
class Image;
}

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
inline const QString UserKey = QStringLiteral("user");
inline const QString BundleIconKey = QStringLiteral("bundleIcon");
inline const QString LocalizedProcessNameKey = QStringLiteral("localizedProcessName");
inline const QString LocalizedViaProcessNameKey = QStringLiteral("localizedViaProcessName");

// An attempt from a dictionary: "identifier", "processPath", "viaProcessPath", "processID", "viaProcessID",
// "userIdentifier" (the owner), "parentProcessOwnerUserID", "address" (a display string), "hostname" (the
// one DNS name), "protocol", "port", "lastUsedDate" and the booleans "isIncomingConnection" and
// "isNonBlocking" (the only flags set). A value of the wrong type, or an address that does not parse, gives
// nil.
NS::Ref<FWConnectionAttempt> initWithPropertyList(const QVariantMap& propertyList);

// The level stored in the attempt; on first read `defaultLevel` (the RuleDetailLevel preference) is stored.
qint64 detailLevel(FWConnectionAttempt& attempt, qint64 defaultLevel);
// The same with the RuleDetailLevel preference as default.
qint64 detailLevel(FWConnectionAttempt& attempt);
void setDetailLevel(FWConnectionAttempt& attempt, qint64 level);

unsigned selectedHostNameIndex(FWConnectionAttempt& attempt);
// Stores the index, resets the domain choice to -1.
void setSelectedHostNameIndex(FWConnectionAttempt& attempt, unsigned index);
int selectedDomainNameIndex(const FWConnectionAttempt& attempt);
void setSelectedDomainNameIndex(FWConnectionAttempt& attempt, int index);
// The selected DNS name, or empty when the attempt has no names (or the stored index lies beyond them).
QString hostName(FWConnectionAttempt& attempt);
QStringList domainNames(FWConnectionAttempt& attempt);
// The user of the socket's process, and the host with the selected name and the address (kept in the
// attempt until the host-name choice changes).
NS::Ref<QVUser> user(FWConnectionAttempt& attempt);
NS::Ref<QVHost> host(FWConnectionAttempt& attempt);

// The scope titles of the alert. Host: the selected name, or "any host in" and the chosen domain, or the
// address, tagged "_domainNames". Port part: "<protocol> protocol" for port 0; else the port (with its
// service name as "443 (https)"), as "port 443 (https)" at level 2 and "TCP port 443 (https)" at level 1;
// empty at level 3.
QString hostTitle(FWConnectionAttempt& attempt);
QString portTitle(FWConnectionAttempt& attempt);
QString hostPortTitle(FWConnectionAttempt& attempt);

bool isViaConnection(const FWConnectionAttempt& attempt);
// Owner 0xFFFFFFFE or above, or below 500 and not 201.
bool isSystemProcess(const FWConnectionAttempt& attempt);
bool isJava(const FWConnectionAttempt& attempt);
// The bundle of the process (or of the via process) is an XPC service (package type "XPC!").
bool isXPC(FWConnectionAttempt& attempt);
bool isViaXPC(const FWConnectionAttempt& attempt);
// The process that opened the socket: the via process for a via connection, for an iOS-simulator
// application its executable behind "iOS Simulator → ", else processPath.
QString requestingProcessPath(FWConnectionAttempt& attempt);
bool isParentProcessTerminated(const FWConnectionAttempt& attempt);
bool isViaProcessTerminated(const FWConnectionAttempt& attempt);
bool isRequestingProcessTerminated(const FWConnectionAttempt& attempt);

// Cached once found; a process that has ended answers empty and nothing is stored.
QString processPathFromProcessID(FWConnectionAttempt& attempt);
QString bundlePath(FWConnectionAttempt& attempt);
QString bundleIdentifier(FWConnectionAttempt& attempt);
// The icon of the process's application (nil without one), and the localized names of the running
// applications of the process and the via process (empty without one; an iOS-simulator application is
// named "<name> (iOS)").
NS::Ref<NS::Image> bundleIcon(FWConnectionAttempt& attempt);
QString localizedProcessName(FWConnectionAttempt& attempt);
QString localizedViaProcessName(FWConnectionAttempt& attempt);
// Reads the cached values at once, while the process still runs.
void cacheEphemeralProperties(FWConnectionAttempt& attempt);

// Names as shown: for Java the name of its bundle; for an XPC service or an iOS-simulator application the
// localized name; else the name of the program at processPath. The via name: the localized name of an XPC
// via process, else the name of the via program. processAndViaName: "<name> via <via name>".
QString processName(FWConnectionAttempt& attempt);
QString viaProcessName(FWConnectionAttempt& attempt);
QString processAndViaName(FWConnectionAttempt& attempt);
// The bundle icon, else the icon of the process's application or program file.
NS::Ref<NS::Image> processIcon(FWConnectionAttempt& attempt);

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
