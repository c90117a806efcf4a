#include "FWConnectionAttemptPresentation.h"

#include "FWMiscFoundationFunctions.h"

#include "FWAProcessInformation.h"

#include "FWGeneratedHelpText.h"
#include "QVHostAndUser.h"
#include "QVLocalizedString.h"
#include "QVSmallPlatformExtensions.h"
#include "appkit/Font.h"
#include "appkit/ParagraphStyle.h"
#include "appkit/StringDrawing.h"

#include "foundation/Clock.h"
#include "foundation/Format.h"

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

void setDetailLevel(FWConnectionAttempt& attempt, qint64 level) { attempt.setAuxiliaryProperty(level, DetailLevelKey); }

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
    attempt.setAuxiliaryProperty(index, HostNameKey);
    attempt.setAuxiliaryProperty(-1, DomainNameKey);
}

int selectedDomainNameIndex(const FWConnectionAttempt& attempt)
{
    const QVariant stored = attempt.auxiliaryPropertyForKey(DomainNameKey);
    return stored.isValid() ? stored.toInt() : -1;
}

void setSelectedDomainNameIndex(FWConnectionAttempt& attempt, int index)
{
    attempt.setAuxiliaryProperty(index, DomainNameKey);
}

QString hostName(FWConnectionAttempt& attempt)
{
    const QStringList names = attempt.DNSNames().value_or(QStringList());
    const unsigned index = selectedHostNameIndex(attempt);
    return index < unsigned(names.size()) ? names.at(index) : QString();
}

QStringList domainNames(FWConnectionAttempt& attempt) { return FWDomainNamesForHostName(hostName(attempt)); }

bool isViaConnection(const FWConnectionAttempt& attempt) { return !attempt.viaProcessPath().isEmpty(); }

bool isSystemProcess(const FWConnectionAttempt& attempt)
{
    return FWUserIDIsSystemAccount(attempt.processOwnerUserID());
}

bool isJava(const FWConnectionAttempt& attempt) { return attempt.processPath().startsWith(QStringLiteral("java.")); }

QString requestingProcessPath(const FWConnectionAttempt& attempt)
{
    return isViaConnection(attempt) ? attempt.viaProcessPath() : attempt.processPath();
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
    return cached(attempt, BundleIdentifierKey,
                  [&] { return FWAProcessInformation::shared().bundleIdentifierForPID(attempt.processID()); });
}

void cacheEphemeralProperties(FWConnectionAttempt& attempt)
{
    processPathFromProcessID(attempt);
    bundlePath(attempt);
    bundleIdentifier(attempt);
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

// The attempt's host with the selected name, kept with the attempt so that its reverse name is looked up
// once (a new name makes a new host).
NS::Ref<QVHost> hostOf(FWConnectionAttempt& attempt)
{
    const QString name = hostName(attempt);
    auto host = NS::unwrap<QVHost>(attempt.auxiliaryPropertyForKey(HostKey));
    if (!host || host->name() != name) {
        host = QVHost::hostWithNameAndAddress(name, attempt.IPAddress() ? attempt.IPAddress()->displayString() : QString());
        attempt.setAuxiliaryProperty(NS::wrap(host), HostKey);
    }
    return host;
}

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
    const auto host = hostOf(attempt);
    const auto user = QVUser::userWithIdentifier(attempt.processOwnerUserID());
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
    QString name = FWCDisplayNameForPathAndViaPath(attempt.processPath(), attempt.viaProcessPath());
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

} // namespace FWConnectionAttemptPresentation
