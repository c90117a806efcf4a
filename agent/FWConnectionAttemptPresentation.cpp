#include "FWConnectionAttemptPresentation.h"

#include "FWMiscFoundationFunctions.h"
#include "FWServiceNames.h"
#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"

#include "FWAProcessInformation.h"

#include "FWGeneratedHelpText.h"
#include "QVHostAndUser.h"
#include "QVLocalizedString.h"
#include "QVSmallPlatformExtensions.h"
#include "QVWorkspaceExtensions.h"
#include "appkit/Font.h"
#include "appkit/Image.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/StringDrawing.h"
#include "appkit/Workspace.h"

#include "foundation/Bundle.h"

#include "foundation/Clock.h"
#include "foundation/Format.h"
#include "foundation/Log.h"

#include <QSet>
#include <map>

QString FWLastTwoDomainLabels(const QString& name)
{
    const qsizetype last = name.lastIndexOf(QLatin1Char('.'));
    if (last < 0)
        return QString();
    if (last == 0)
        return name;
    const qsizetype secondLast = name.lastIndexOf(QLatin1Char('.'), last - 1);
    if (secondLast < 0)
        return name;
    return name.mid(secondLast + 1);
}

bool FWIsContentDeliveryDomain(const QString& name)
{
    static const QSet<QString> domains{
        QStringLiteral("akamai.net"),     QStringLiteral("akamaiedge.net"),   QStringLiteral("akamaihd.net"),
        QStringLiteral("edgekey.net"),    QStringLiteral("edgesuite.net"),    QStringLiteral("cloudfront.net"),
        QStringLiteral("amazonaws.com"),  QStringLiteral("fastly.net"),       QStringLiteral("fastlylb.net"),
        QStringLiteral("cloudflare.net"), QStringLiteral("llnwd.net"),        QStringLiteral("azureedge.net"),
        QStringLiteral("footprint.net"),  QStringLiteral("googleusercontent.com"), QStringLiteral("cdn77.org"),
    };
    const QString lastTwo = FWLastTwoDomainLabels(name);
    return !lastTwo.isNull() && domains.contains(lastTwo);
}

int FWDefaultHostNameIndex(const QStringList& names)
{
    const int n = int(names.size());
    if (n <= 1)
        return 0;
    for (int i = n - 1; i >= 1; --i) {
        if (!FWIsContentDeliveryDomain(names.at(i)))
            return i;
    }
    return n - 1;
}

QString FWAVendorBundlePrefix() { return QStringLiteral("com.apple"); }
QString FWAVendorContentServerCandidate() { return QStringLiteral("com.cdn-apple"); }

int FWHostNameIndexMatchingBundleIdentifier(const QString& bundleIdentifier, const QStringList& names)
{
    if (bundleIdentifier.isEmpty() || names.isEmpty())
        return -1;
    QStringList candidates{bundleIdentifier};
    if (bundleIdentifier.contains(FWAVendorBundlePrefix()))
        candidates.append(FWAVendorContentServerCandidate());

    // Groups of names by score, each in candidate order, then name order.
    std::map<float, QStringList> groups;
    for (const QString& candidate : candidates) {
        const qsizetype dot = candidate.indexOf(QLatin1Char('.'));
        if (dot < 0)
            continue;
        // An empty label (a doubled or trailing dot) names nothing and would match every name.
        const QStringList components =
            candidate.mid(dot + 1).toLower().split(QLatin1Char('.'), Qt::SkipEmptyParts);
        for (const QString& name : names) {
            const qsizetype last = name.lastIndexOf(QLatin1Char('.'));
            if (last < 0)
                continue;
            const QString front = name.left(last).toLower();
            if (front.isEmpty())
                continue;
            float score = 0.0f;
            for (const QString& component : components) {
                if (!front.contains(component))
                    continue;
                const float ratio = float(component.size()) / float(front.size());
                score = ratio > score ? ratio : 1.0f;
            }
            if (score > 0.0f)
                groups[score].append(name);
        }
    }
    if (groups.empty())
        return -1;
    const QStringList& best = groups.rbegin()->second;
    QString chosen = best.first();
    if (best.size() > 1) {
        const QString firstLabel = bundleIdentifier.section(QLatin1Char('.'), 0, 0).toLower();
        for (const QString& name : best) {
            if (name.section(QLatin1Char('.'), -1).toLower() == firstLabel) {
                chosen = name;
                break;
            }
        }
    }
    return int(names.indexOf(chosen));
}

QStringList FWDomainNamesForHostName(const QString& name)
{
    QStringList result;
    const QStringList labels = name.split(QLatin1Char('.'));
    if (labels.size() < 2)
        return result;
    if (labels.size() == 2) {
        if (!name.startsWith(QStringLiteral("www.")))
            result.append(name);
        return result;
    }
    for (qsizetype i = 1; i + 2 <= labels.size(); ++i)
        result.append(labels.mid(i).join(QLatin1Char('.')));
    return result;
}

namespace FWConnectionAttemptPresentation {

qint64 detailLevel(FWConnectionAttempt& attempt, qint64 defaultLevel)
{
    const QVariant stored = attempt.auxiliaryPropertyForKey(DetailLevelKey);
    if (stored.isValid())
        return stored.toLongLong();
    attempt.setAuxiliaryProperty(defaultLevel, DetailLevelKey);
    return defaultLevel;
}

qint64 detailLevel(FWConnectionAttempt& attempt)
{
    // The preference is read only when the attempt has no level yet.
    const QVariant stored = attempt.auxiliaryPropertyForKey(DetailLevelKey);
    if (stored.isValid())
        return stored.toLongLong();
    return detailLevel(attempt, FWUserDefaults::sharedInstance()->integerForKey(FWRuleDetailLevel));
}

void setDetailLevel(FWConnectionAttempt& attempt, qint64 level)
{
    const QVariant stored = attempt.auxiliaryPropertyForKey(DetailLevelKey);
    if (stored.isValid() && stored.toLongLong() == level)
        return; // the alert sets the level again with every layout; only a change re-lays out the header
    attempt.willChangeValueForKey(DetailLevelKey);
    attempt.setAuxiliaryProperty(level, DetailLevelKey);
    attempt.didChangeValueForKey(DetailLevelKey);
}

unsigned selectedHostNameIndex(FWConnectionAttempt& attempt)
{
    const QVariant stored = attempt.auxiliaryPropertyForKey(HostNameKey);
    if (stored.isValid())
        return stored.toUInt();
    const QStringList names = attempt.DNSNames().value_or(QStringList());
    if (names.size() < 2)
        return 0;
    const int matching = FWHostNameIndexMatchingBundleIdentifier(bundleIdentifier(attempt), names);
    return unsigned(matching >= 0 ? matching : FWDefaultHostNameIndex(names));
}

void setSelectedHostNameIndex(FWConnectionAttempt& attempt, unsigned index)
{
    attempt.willChangeValueForKey(QStringLiteral("selectedHostNameIndex"));
    attempt.setAuxiliaryProperty(index, HostNameKey);
    // The host of the former name goes with it; the next read makes the host of the new one.
    attempt.setAuxiliaryProperty(QVariant(), HostKey);
    attempt.didChangeValueForKey(QStringLiteral("selectedHostNameIndex"));
    setSelectedDomainNameIndex(attempt, -1);
}

int selectedDomainNameIndex(const FWConnectionAttempt& attempt)
{
    const QVariant stored = attempt.auxiliaryPropertyForKey(DomainNameKey);
    return stored.isValid() ? stored.toInt() : -1;
}

void setSelectedDomainNameIndex(FWConnectionAttempt& attempt, int index)
{
    attempt.willChangeValueForKey(QStringLiteral("selectedDomainNameIndex"));
    attempt.setAuxiliaryProperty(index, DomainNameKey);
    attempt.didChangeValueForKey(QStringLiteral("selectedDomainNameIndex"));
}

QString hostName(FWConnectionAttempt& attempt)
{
    const QStringList names = attempt.DNSNames().value_or(QStringList());
    const unsigned index = selectedHostNameIndex(attempt);
    return index < unsigned(names.size()) ? names.at(index) : QString();
}

QStringList domainNames(FWConnectionAttempt& attempt) { return FWDomainNamesForHostName(hostName(attempt)); }

NS::Ref<QVUser> user(FWConnectionAttempt& attempt)
{
    auto found = NS::unwrap<QVUser>(attempt.auxiliaryPropertyForKey(UserKey));
    if (!found) {
        found = QVUser::userWithIdentifier(attempt.processOwnerUserID());
        attempt.setAuxiliaryProperty(NS::wrap(found), UserKey);
    }
    return found;
}

// Kept with the attempt, so that the reverse name is looked up once per host name.
NS::Ref<QVHost> host(FWConnectionAttempt& attempt)
{
    const QString name = hostName(attempt);
    auto found = NS::unwrap<QVHost>(attempt.auxiliaryPropertyForKey(HostKey));
    if (!found || found->name() != name) {
        found = QVHost::hostWithNameAndAddress(name, attempt.IPAddress() ? attempt.IPAddress()->displayString() : QString());
        attempt.setAuxiliaryProperty(NS::wrap(found), HostKey);
    }
    return found;
}

QString hostTitle(FWConnectionAttempt& attempt)
{
    const QString name = hostName(attempt);
    QString shown;
    if (name.isEmpty()) {
        shown = attempt.IPAddress() ? attempt.IPAddress()->displayString() : QString();
    } else {
        const int domain = selectedDomainNameIndex(attempt);
        const QStringList domains = domainNames(attempt);
        shown = domain < 0 || domain >= domains.size()
                    ? name
                    : QVLocalizedString(QStringLiteral("_domainPopupMenuItemPrefix")) + QLatin1Char(' ') + domains.at(domain);
    }
    const QString tag = QStringLiteral("_domainNames");
    return NS::format(QVLocalizedString(QStringLiteral("_hostTitleFormat %@")), NS::format("<%@>%@</%@>", tag, shown, tag));
}

namespace {

QString portPart(const FWConnectionAttempt& attempt, qint64 level)
{
    if (level == 3)
        return QStringLiteral("");
    const quint32 protocol = quint32(quint16(attempt.protocol()));
    if (attempt.port() == 0)
        return NS::format(QVLocalizedString(QStringLiteral("%@ protocol")), FWProtocolNameForNumber(protocol));
    QString port = QString::number(attempt.port());
    const QString service = FWServiceNameForPort(quint32(attempt.port()));
    if (!service.isEmpty() && service != port)
        port = NS::format("%@ (%@)", port, service);
    if (level == 2)
        return NS::format(QVLocalizedString(QStringLiteral("port %@")), port);
    return NS::format(QVLocalizedString(QStringLiteral("%@ port %@")), FWProtocolNameForNumber(protocol), port);
}

} // namespace

QString portTitle(FWConnectionAttempt& attempt)
{
    return NS::format(QVLocalizedString(QStringLiteral("_portTitleFormat %@")), portPart(attempt, detailLevel(attempt)));
}

QString hostPortTitle(FWConnectionAttempt& attempt)
{
    if (detailLevel(attempt) == 3)
        return NS::format(QVLocalizedString(QStringLiteral("_hostPortTitleFormatOmitPortAndProtocol %@")), hostTitle(attempt));
    return NS::format(QVLocalizedString(QStringLiteral("_hostPortTitleFormat %@ %@")), hostTitle(attempt), portTitle(attempt));
}

bool isViaConnection(const FWConnectionAttempt& attempt) { return !attempt.viaProcessPath().isEmpty(); }

bool isSystemProcess(const FWConnectionAttempt& attempt)
{
    return FWUserIDIsSystemAccount(attempt.processOwnerUserID());
}

bool isJava(const FWConnectionAttempt& attempt) { return attempt.processPath().startsWith(QStringLiteral("java.")); }

namespace {

bool isXPCBundle(const QString& path)
{
    const auto bundle = path.isEmpty() ? nullptr : NS::Bundle::bundleWithPath(path);
    return bundle && bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundlePackageType")).toString() == u"XPC!";
}

// The localized name of the running application of a pid: the name of its bundle; empty without one.
QString runningApplicationName(qint32 pid)
{
    if (pid == 0)
        return QString();
    const QString bundle = FWAProcessInformation::shared().bundlePathForPID(pid);
    return bundle.isEmpty() ? QString() : FWCLocalizedBundleNameForPath(bundle);
}

} // namespace

bool isXPC(FWConnectionAttempt& attempt) { return isXPCBundle(bundlePath(attempt)); }

bool isViaXPC(const FWConnectionAttempt& attempt)
{
    return attempt.viaProcessID() != 0 && isXPCBundle(FWAProcessInformation::shared().bundlePathForPID(attempt.viaProcessID()));
}

QString requestingProcessPath(FWConnectionAttempt& attempt)
{
    if (isViaConnection(attempt))
        return attempt.viaProcessPath();
    if (attempt.isIOSSimulatorApplication())
        return FWCIOSSimulatorPrefixedName(processPathFromProcessID(attempt));
    return attempt.processPath();
}

bool isParentProcessTerminated(const FWConnectionAttempt& attempt)
{
    return !FWAProcessInformation::shared().processExists(attempt.processID());
}

bool isViaProcessTerminated(const FWConnectionAttempt& attempt)
{
    return attempt.viaProcessID() != 0 && !FWAProcessInformation::shared().processExists(attempt.viaProcessID());
}

bool isRequestingProcessTerminated(const FWConnectionAttempt& attempt)
{
    return isViaConnection(attempt) ? isViaProcessTerminated(attempt) : isParentProcessTerminated(attempt);
}

namespace {

QString cached(FWConnectionAttempt& attempt, const QString& key, const std::function<QString()>& find)
{
    const QVariant stored = attempt.auxiliaryPropertyForKey(key);
    if (stored.isValid())
        return stored.toString();
    const QString value = find();
    if (!value.isEmpty())
        attempt.setAuxiliaryProperty(value, key);
    return value;
}

NS::Ref<NS::Image> cachedImage(FWConnectionAttempt& attempt, const QString& key,
                               const std::function<NS::Ref<NS::Image>()>& find)
{
    if (const auto stored = NS::unwrap<NS::Image>(attempt.auxiliaryPropertyForKey(key)))
        return stored;
    const auto image = find();
    if (image)
        attempt.setAuxiliaryProperty(NS::wrap(image), key);
    return image;
}

} // namespace

QString processPathFromProcessID(FWConnectionAttempt& attempt)
{
    return cached(attempt, ProcessPathFromProcessIDKey,
                  [&] { return FWAProcessInformation::shared().pathForPID(attempt.processID()); });
}

QString bundlePath(FWConnectionAttempt& attempt)
{
    return cached(attempt, BundlePathKey, [&]() -> QString {
        if (attempt.isIOSSimulatorApplication()) {
            const QString executable = processPathFromProcessID(attempt);
            const QString app = FWAApplicationPathForExecutablePath(executable);
            return app != executable ? app : QString();
        }
        return FWAProcessInformation::shared().bundlePathForPID(attempt.processID());
    });
}

QString bundleIdentifier(FWConnectionAttempt& attempt)
{
    return cached(attempt, BundleIdentifierKey, [&]() -> QString {
        if (attempt.isIOSSimulatorApplication()) {
            const QString path = bundlePath(attempt);
            const auto bundle = path.isEmpty() ? nullptr : NS::Bundle::bundleWithPath(path);
            return bundle ? bundle->bundleIdentifier() : QString();
        }
        return FWAProcessInformation::shared().bundleIdentifierForPID(attempt.processID());
    });
}

NS::Ref<NS::Image> bundleIcon(FWConnectionAttempt& attempt)
{
    return cachedImage(attempt, BundleIconKey, [&]() -> NS::Ref<NS::Image> {
        const QString path = bundlePath(attempt);
        if (path.isEmpty())
            return nullptr;
        const auto workspace = NS::Workspace::sharedWorkspace();
        return attempt.isIOSSimulatorApplication() ? QVWorkspaceExtensions::iOSAppIconAtPath(*workspace, path) : workspace->iconForFile(path);
    });
}

QString localizedProcessName(FWConnectionAttempt& attempt)
{
    return cached(attempt, LocalizedProcessNameKey, [&]() -> QString {
        if (attempt.isIOSSimulatorApplication()) {
            const QString path = bundlePath(attempt);
            if (!path.isEmpty())
                return FWCIOSAppDisplayName(FWCLocalizedBundleNameForPath(path));
            const QString executable = processPathFromProcessID(attempt);
            return executable.isEmpty() ? QString() : FWCIOSAppDisplayName(executable.section(QLatin1Char('/'), -1));
        }
        return runningApplicationName(attempt.processID());
    });
}

QString localizedViaProcessName(FWConnectionAttempt& attempt)
{
    return cached(attempt, LocalizedViaProcessNameKey, [&] { return runningApplicationName(attempt.viaProcessID()); });
}

void cacheEphemeralProperties(FWConnectionAttempt& attempt)
{
    processPathFromProcessID(attempt);
    bundlePath(attempt);
    bundleIdentifier(attempt);
    bundleIcon(attempt);
    localizedProcessName(attempt);
    localizedViaProcessName(attempt);
}

QString processName(FWConnectionAttempt& attempt)
{
    if (isJava(attempt)) {
        const QString path = bundlePath(attempt);
        const QString name = path.isEmpty() ? QString() : FWCDisplayNameForPath(path);
        if (!name.isEmpty())
            return name;
    }
    if (isXPC(attempt) || attempt.isIOSSimulatorApplication()) {
        const QString name = localizedProcessName(attempt);
        if (!name.isEmpty())
            return name;
    }
    return FWCDisplayNameForPath(attempt.processPath());
}

QString viaProcessName(FWConnectionAttempt& attempt)
{
    if (isViaXPC(attempt)) {
        const QString name = localizedViaProcessName(attempt);
        if (!name.isEmpty())
            return name;
    }
    return FWCDisplayNameForPath(attempt.viaProcessPath());
}

QString processAndViaName(FWConnectionAttempt& attempt)
{
    return FWCProcessAndViaDisplayName(processName(attempt), viaProcessName(attempt));
}

NS::Ref<NS::Image> processIcon(FWConnectionAttempt& attempt)
{
    if (const auto icon = bundleIcon(attempt))
        return icon;
    const auto workspace = NS::Workspace::sharedWorkspace();
    if (attempt.isIOSSimulatorApplication()) {
        const QString executable = processPathFromProcessID(attempt);
        if (const auto icon = QVWorkspaceExtensions::iOSAppIconAtPath(*workspace, QVApplicationPathForExecutablePath(executable)))
            return icon;
        return workspace->iconForFile(executable);
    }
    return workspace->iconForFile(QVApplicationPathForExecutablePath(attempt.processPath()));
}

QString helpTextForReply(FWConnectionAttempt& attempt, const FWAConnectionAlertReply& reply)
{
    int origin = 0;
    switch (reply.replyType()) {
    case FWAConnectionAlertReplyTypeUser: origin = 3; break;
    case FWAConnectionAlertReplyTypeAutoConfirmTimeout: origin = 6; break;
    case FWAConnectionAlertReplyTypeFullScreenAutoConfirm: origin = 7; break;
    default: origin = 0; break;
    }
    QString peer = hostName(attempt);
    if (peer.isEmpty()) {
        const QString address = attempt.IPAddress() ? attempt.IPAddress()->displayString() : QString();
        peer = attempt.isIncomingConnection()
                   ? QVLocalizedString(QStringLiteral("a computer with IP address %@")).replace(QStringLiteral("%@"), address)
                   : address;
    }
    const int action = reply.action() == FWAConnectionAlertActionDeny ? 2 : 1;
    return FWCGeneratedHelpTextForConnectionAttempt(NS::Date(NS::Clock::now()), attempt.isIncomingConnection() ? 0 : 1,
                                                    attempt.processPath(), attempt.viaProcessPath(), attempt.port(),
                                                    attempt.protocol(), origin, peer, action);
}

namespace {

QVariantMap fontAttributes(const NS::Ref<NS::Font>& font) { return {{NS::FontAttributeName, NS::wrap(font)}}; }

NS::Ref<NS::ParagraphStyle> paragraphStyle(const std::function<void(NS::MutableParagraphStyle&)>& change)
{
    auto style = NS::ParagraphStyle::defaultParagraphStyle()->mutableParagraphStyle();
    change(*style);
    return style;
}

// The one-line summary: who is reached (bold, tagged "_hostNames") and on which port or with which protocol.
NS::Ref<NS::AttributedString> summaryText(FWConnectionAttempt& attempt, qint64 level, NS::Range* hostNamesRange)
{
    const bool incoming = attempt.isIncomingConnection();
    QString detail = FWCPortDisplayString(int(attempt.port()), int(attempt.protocol()), int(level));
    QString key;
    if (!detail.isNull()) {
        key = incoming ? QStringLiteral("_incomingToPortSummaryFormat") : QStringLiteral("_connectToPortSummaryFormat");
    } else {
        detail = FWCProtocolDisplayString(int(attempt.protocol()));
        key = incoming ? QStringLiteral("_incomingUsingProtocolSummaryFormat") : QStringLiteral("_connectUsingProtocolSummaryFormat");
    }
    if (level == 3)
        key += QStringLiteral("OmitPortAndProtocol");
    else if (level == 2)
        key += QStringLiteral("OmitProtocol");
    QString host = hostName(attempt);
    if (host.isEmpty() && attempt.IPAddress())
        host = attempt.IPAddress()->displayString();
    const QString tagged = NS::format("<%@>%@</%@>", QStringLiteral("_hostNames"), host, QStringLiteral("_hostNames"));
    const QString text = NS::format(QVLocalizedString(key), tagged, detail);
    QHash<QString, NS::Range> ranges;
    auto summary = QVAttributedStringByExtractingSimpleXMLTags(
        NS::AttributedString(text, fontAttributes(NS::Font::systemFontOfSize(13))), &ranges);
    auto result = NS::make<NS::MutableAttributedString>(*summary);
    const auto host_ = ranges.constFind(QStringLiteral("_hostNames"));
    if (host_ != ranges.cend()) {
        result->addAttribute(NS::FontAttributeName, NS::wrap(NS::Font::boldSystemFontOfSize(13)), host_.value());
        if (hostNamesRange)
            *hostNamesRange = host_.value();
    }
    if (incoming)
        result->addAttribute(NS::ParagraphStyleAttributeName,
                             NS::wrap(paragraphStyle([](NS::MutableParagraphStyle& p) { p.setTailIndent(-65); })),
                             NS::Range{0, result->length()});
    return result;
}

// Rows of bold labels and values, each on a line of its own, the values aligned behind the widest label.
NS::Ref<NS::AttributedString> detailsText(FWConnectionAttempt& attempt)
{
    const auto host = FWConnectionAttemptPresentation::host(attempt);
    const auto user = FWConnectionAttemptPresentation::user(attempt);
    const bool via = isViaConnection(attempt);
    QList<std::pair<QString, QString>> rows{
        {QVLocalizedString(QStringLiteral("IP Address")), host->address()},
        {QVLocalizedString(QStringLiteral("Reverse DNS Name")), host->reverseDisplayName()},
        {QVLocalizedString(attempt.isIncomingConnection() ? QStringLiteral("Connecting to") : QStringLiteral("Established by")),
         requestingProcessPath(attempt)},
        {QVLocalizedString(QStringLiteral("Process ID")), QString::number(via ? attempt.viaProcessID() : attempt.processID())},
        {QVLocalizedString(QStringLiteral("User")),
         NS::format(QVLocalizedString(QStringLiteral("%@ (UID: %d)")), user->shortDisplayName(), qint64(attempt.processOwnerUserID()))},
    };
    if (via) {
        rows.append({QVLocalizedString(QStringLiteral("Parent Application")), attempt.processPath()});
        rows.append({QVLocalizedString(QStringLiteral("Process ID")), QString::number(attempt.processID())});
    }
    const QVariantMap labelAttributes = fontAttributes(NS::Font::boldSystemFontOfSize(11));
    const QVariantMap valueAttributes = fontAttributes(NS::Font::systemFontOfSize(11));
    double widest = 0;
    for (const auto& [label, value] : rows)
        widest = std::max(widest, NS::stringSizeWithAttributes(label, labelAttributes).width);
    const double column = widest + 20;
    auto text = NS::make<NS::MutableAttributedString>(QString());
    for (const auto& [label, value] : rows) {
        text->appendAttributedString(NS::AttributedString(QStringLiteral("\n\t"), valueAttributes));
        text->appendAttributedString(NS::AttributedString(label, labelAttributes));
        text->appendAttributedString(NS::AttributedString(QStringLiteral("\t") + value, valueAttributes));
    }
    const auto style = paragraphStyle([column](NS::MutableParagraphStyle& p) {
        p.setTabStops({NS::TextTab{NS::TextAlignment::Right, column - 7}, NS::TextTab{NS::TextAlignment::Left, column}});
        p.setHeadIndent(column);
        p.setParagraphSpacing(4);
    });
    text->addAttribute(NS::ParagraphStyleAttributeName, NS::wrap(style), NS::Range{0, text->length()});
    return text;
}

} // namespace

NS::Ref<NS::AttributedString> connectionAlertHeaderText(FWConnectionAttempt& attempt, bool details, qint64 defaultLevel,
                                                        NS::Range* hostNamesRange)
{
    const qint64 level = detailLevel(attempt, defaultLevel);
    QString name = processAndViaName(attempt);
    if (attempt.isNonBlocking())
        name.prepend(QStringLiteral("[NB] "));
    const bool incoming = attempt.isIncomingConnection();
    const bool system = isSystemProcess(attempt);
    auto text = NS::make<NS::MutableAttributedString>(name, fontAttributes(NS::Font::boldSystemFontOfSize(20)));
    text->addAttribute(NS::ParagraphStyleAttributeName, NS::wrap(paragraphStyle([incoming, system](NS::MutableParagraphStyle& p) {
                           p.setParagraphSpacing(6);
                           if (incoming)
                               p.setTailIndent(-65);
                           if (system)
                               p.setFirstLineHeadIndent(32);
                       })),
                       NS::Range{0, text->length()});
    text->appendAttributedString(NS::AttributedString(QStringLiteral("\n"), fontAttributes(NS::Font::boldSystemFontOfSize(20))));
    const quint64 summaryStart = text->length();
    NS::Range range{0, 0};
    text->appendAttributedString(*summaryText(attempt, level, &range));
    if (hostNamesRange)
        *hostNamesRange = NS::Range{summaryStart + range.location, range.length};
    if (details)
        text->appendAttributedString(*detailsText(attempt));
    return text;
}

// --- from a dictionary ------------------------------------------------------------------------------------------

namespace {

struct BadValue {
    QString key;
};

bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Long: case QMetaType::ULong: case QMetaType::Short: case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

qint64 number(const QVariantMap& list, const char* key)
{
    const QVariant value = list.value(QString::fromLatin1(key));
    if (!value.isValid())
        return 0;
    if (!isNumber(value))
        throw BadValue{QString::fromLatin1(key)};
    return value.toLongLong();
}

QString string(const QVariantMap& list, const char* key)
{
    const QVariant value = list.value(QString::fromLatin1(key));
    if (!value.isValid())
        return QString();
    if (value.typeId() != QMetaType::QString)
        throw BadValue{QString::fromLatin1(key)};
    return value.toString();
}

bool boolean(const QVariantMap& list, const char* key)
{
    const QVariant value = list.value(QString::fromLatin1(key));
    if (!value.isValid())
        return false;
    if (value.typeId() != QMetaType::Bool)
        throw BadValue{QString::fromLatin1(key)};
    return value.toBool();
}

} // namespace

NS::Ref<FWConnectionAttempt> initWithPropertyList(const QVariantMap& list)
{
    try {
        NS::Ref<FWIPAddress> address;
        const QString addressText = string(list, "address");
        if (!addressText.isEmpty()) {
            address = FWIPAddress::addressFromDisplayString(addressText);
            if (!address)
                throw BadValue{QStringLiteral("address")};
        }
        std::optional<QStringList> names;
        const QString hostname = string(list, "hostname");
        if (!hostname.isNull())
            names = QStringList{hostname};
        NS::Date lastUsed;
        const QVariant date = list.value(QStringLiteral("lastUsedDate"));
        if (date.isValid()) {
            if (date.metaType() != QMetaType::fromType<NS::Date>())
                throw BadValue{QStringLiteral("lastUsedDate")};
            lastUsed = date.value<NS::Date>();
        }
        const qint64 protocol = number(list, "protocol");
        const qint64 port = number(list, "port");
        const qint64 processID = number(list, "processID"), viaProcessID = number(list, "viaProcessID");
        const qint64 owner = number(list, "userIdentifier"), parentOwner = number(list, "parentProcessOwnerUserID");
        if (protocol < -32768 || protocol > 65535)
            throw BadValue{QStringLiteral("protocol")};
        if (port < 0 || port > 65535)
            throw BadValue{QStringLiteral("port")};
        for (const auto& [value, key] : {std::pair{processID, "processID"}, std::pair{viaProcessID, "viaProcessID"}})
            if (value < INT32_MIN || value > INT32_MAX)
                throw BadValue{QString::fromLatin1(key)};
        for (const auto& [value, key] : {std::pair{owner, "userIdentifier"}, std::pair{parentOwner, "parentProcessOwnerUserID"}})
            if (value < 0 || value > qint64(UINT32_MAX))
                throw BadValue{QString::fromLatin1(key)};
        quint16 flags = 0;
        if (boolean(list, "isIncomingConnection"))
            flags |= FWConnectionAttemptFlagIsIncomingConnection;
        if (boolean(list, "isNonBlocking"))
            flags |= FWConnectionAttemptFlagIsNonBlocking;
        return NS::make<FWConnectionAttempt>(quint64(number(list, "identifier")), string(list, "processPath"),
                                             string(list, "viaProcessPath"), qint32(processID), qint32(viaProcessID),
                                             quint32(owner), quint32(parentOwner), address, names, qint16(protocol),
                                             qint32(port), flags, lastUsed);
    } catch (const BadValue& bad) {
        NS::Log("%s: %@", "3.7.1 (4722)", NS::format("connection attempt from a property list: bad value for \"%@\"", bad.key));
        return nullptr;
    }
}

} // namespace FWConnectionAttemptPresentation

// --- key-value coding of the presentation -------------------------------------------------------------------------

namespace {

std::optional<QVariant> presentationValue(FWConnectionAttempt& a, const QString& key)
{
    namespace P = FWConnectionAttemptPresentation;
    static const QHash<QString, std::function<QVariant(FWConnectionAttempt&)>> values{
        {QStringLiteral("detailLevel"), [](FWConnectionAttempt& a) { return QVariant(P::detailLevel(a)); }},
        {QStringLiteral("user"), [](FWConnectionAttempt& a) { return NS::wrap(P::user(a)); }},
        {QStringLiteral("host"), [](FWConnectionAttempt& a) { return NS::wrap(P::host(a)); }},
        {QStringLiteral("selectedHostNameIndex"), [](FWConnectionAttempt& a) { return QVariant(P::selectedHostNameIndex(a)); }},
        {QStringLiteral("selectedDomainNameIndex"), [](FWConnectionAttempt& a) { return QVariant(P::selectedDomainNameIndex(a)); }},
        {QStringLiteral("domainNames"), [](FWConnectionAttempt& a) { return QVariant(P::domainNames(a)); }},
        {QStringLiteral("hostTitle"), [](FWConnectionAttempt& a) { return QVariant(P::hostTitle(a)); }},
        {QStringLiteral("portTitle"), [](FWConnectionAttempt& a) { return QVariant(P::portTitle(a)); }},
        {QStringLiteral("hostPortTitle"), [](FWConnectionAttempt& a) { return QVariant(P::hostPortTitle(a)); }},
        {QStringLiteral("connectionAlertHeaderText"),
         [](FWConnectionAttempt& a) { return NS::wrap(P::connectionAlertHeaderText(a, false, P::detailLevel(a))); }},
        {QStringLiteral("detailedConnectionAlertHeaderText"),
         [](FWConnectionAttempt& a) { return NS::wrap(P::connectionAlertHeaderText(a, true, P::detailLevel(a))); }},
        {QStringLiteral("processName"), [](FWConnectionAttempt& a) { return QVariant(P::processName(a)); }},
        {QStringLiteral("processAndViaName"), [](FWConnectionAttempt& a) { return QVariant(P::processAndViaName(a)); }},
        {QStringLiteral("processIcon"), [](FWConnectionAttempt& a) { return NS::wrap(P::processIcon(a)); }},
        {QStringLiteral("isViaConnection"), [](FWConnectionAttempt& a) { return QVariant(P::isViaConnection(a)); }},
        {QStringLiteral("isSystemProcess"), [](FWConnectionAttempt& a) { return QVariant(P::isSystemProcess(a)); }},
        {QStringLiteral("isParentProcessTerminated"),
         [](FWConnectionAttempt& a) { return QVariant(P::isParentProcessTerminated(a)); }},
        {QStringLiteral("isViaProcessTerminated"), [](FWConnectionAttempt& a) { return QVariant(P::isViaProcessTerminated(a)); }},
        {QStringLiteral("isRequestingProcessTerminated"),
         [](FWConnectionAttempt& a) { return QVariant(P::isRequestingProcessTerminated(a)); }},
        {QStringLiteral("requestingProcessPath"), [](FWConnectionAttempt& a) { return QVariant(P::requestingProcessPath(a)); }},
        {QStringLiteral("isJava"), [](FWConnectionAttempt& a) { return QVariant(P::isJava(a)); }},
        {QStringLiteral("isXPC"), [](FWConnectionAttempt& a) { return QVariant(P::isXPC(a)); }},
        {QStringLiteral("isViaXPC"), [](FWConnectionAttempt& a) { return QVariant(P::isViaXPC(a)); }},
        {QStringLiteral("bundleIdentifier"), [](FWConnectionAttempt& a) { return QVariant(P::bundleIdentifier(a)); }},
        {QStringLiteral("bundlePath"), [](FWConnectionAttempt& a) { return QVariant(P::bundlePath(a)); }},
        {QStringLiteral("bundleIcon"), [](FWConnectionAttempt& a) { return NS::wrap(P::bundleIcon(a)); }},
        {QStringLiteral("localizedProcessName"), [](FWConnectionAttempt& a) { return QVariant(P::localizedProcessName(a)); }},
        {QStringLiteral("localizedViaProcessName"),
         [](FWConnectionAttempt& a) { return QVariant(P::localizedViaProcessName(a)); }},
        {QStringLiteral("processPathFromProcessID"),
         [](FWConnectionAttempt& a) { return QVariant(P::processPathFromProcessID(a)); }},
    };
    const auto found = values.constFind(key);
    if (found == values.cend())
        return std::nullopt;
    return (*found)(a);
}

QStringList keyPathsAffecting(const QString& key)
{
    static const QStringList header{QStringLiteral("user.shortDisplayName"), QStringLiteral("host.reverseDisplayName"),
                                    QStringLiteral("selectedHostNameIndex"), QStringLiteral("detailLevel")};
    static const QStringList hostChoice{QStringLiteral("selectedDomainNameIndex"), QStringLiteral("selectedHostNameIndex")};
    static const QHash<QString, QStringList> dependencies{
        {QStringLiteral("connectionAlertHeaderText"), header},
        {QStringLiteral("detailedConnectionAlertHeaderText"), header},
        {QStringLiteral("host"), hostChoice},
        {QStringLiteral("hostTitle"), hostChoice},
        {QStringLiteral("domainNames"), hostChoice},
        {QStringLiteral("portTitle"), {QStringLiteral("detailLevel")}},
        {QStringLiteral("hostPortTitle"), {QStringLiteral("portTitle"), QStringLiteral("hostTitle"), QStringLiteral("detailLevel")}},
    };
    return dependencies.value(key);
}

// Installed with the first use of this layer in a program; the daemon never links it.
[[maybe_unused]] const bool presentationKeysInstalled = [] {
    FWConnectionAttempt::setPresentationKeys({presentationValue, keyPathsAffecting});
    return true;
}();

} // namespace
