#include "FWCRuleTextFormat.h"

#include "FWServiceNames.h"
#include "FWSharedNotificationNames.h"
#include "FWUserDefaults.h"

#include "QVErrorExtensions.h"
#include "QVLineEnumerator.h"
#include "FWCWindowTexts.h"
#include "QVLocalizedString.h"
#include "QVStringExtensions.h"

#include "foundation/Format.h"

#include <limits>

namespace {

const QString ValidationTable = QStringLiteral("Validation");

const QString ActionKey = QStringLiteral("action:");
const QString DirectionKey = QStringLiteral("direction:");
const QString ProcessKey = QStringLiteral("process:");
const QString ViaKey = QStringLiteral("via:");
const QString ModuleNameKey = QStringLiteral("module-name:");
const QString OwnerKey = QStringLiteral("owner:");
const QString DestinationKey = QStringLiteral("destination:");
const QString PortKey = QStringLiteral("port:");
const QString ProtocolKey = QStringLiteral("protocol:");
const QString HelpKey = QStringLiteral("help:");

const QString Any = QStringLiteral("any");
const QString EscapedLineBreak = QStringLiteral("\\n");


// The lines of a text joined with backslash-n (the line ends of the platform: LF, CR, CRLF, U+2028, U+2029).
QString joinedLines(const QString& text)
{
    QStringList lines;
    QVLineEnumerator enumerator(text);
    for (QVariant line = enumerator.nextObject(); line.isValid(); line = enumerator.nextObject())
        lines.append(line.toString());
    return lines.join(EscapedLineBreak);
}

// A single-line value as written: a value with line breaks keeps to its own line.
QString singleLine(const QString& value)
{
    if (!value.contains(u'\n') && !value.contains(u'\r') && !value.contains(QChar(0x2028))
        && !value.contains(QChar(0x2029)))
        return value;
    QString out = joinedLines(value);
    // A trailing line break vanishes in the line enumeration; keep it visible.
    if (value.endsWith(u'\n') || value.endsWith(u'\r') || value.endsWith(QChar(0x2028)) || value.endsWith(QChar(0x2029)))
        out += EscapedLineBreak;
    return out;
}

QString destinationValue(const FWCDestination* destination)
{
    const qint64 type = destination ? destination->type() : FWCDestinationTypeAny;
    switch (type) {
    case FWCDestinationTypeDomain:
        return QStringLiteral("domain ") + destination->names().join(QStringLiteral(", "));
    case FWCDestinationTypeHosts: {
        const QString names = destination->names().join(QStringLiteral(", "));
        // A lone host named like one of the words here would read back as that destination, a wider one; named
        // twice it reads back as itself (names are a set).
        static const QStringList words = {Any,
                                          QStringLiteral("local-net"),
                                          QStringLiteral("multicast"),
                                          QStringLiteral("bonjour"),
                                          QStringLiteral("broadcast"),
                                          QStringLiteral("dns-servers")};
        return words.contains(names) ? names + QStringLiteral(", ") + names : names;
    }
    case FWCDestinationTypeAddresses:
        return destination->addressDisplayString();
    case FWCDestinationTypeLocalNetwork:
        return QStringLiteral("local-net");
    case FWCDestinationTypeMulticast:
        return QStringLiteral("multicast");
    case FWCDestinationTypeBonjour:
        return QStringLiteral("bonjour");
    case FWCDestinationTypeBroadcast:
        return QStringLiteral("broadcast");
    case FWCDestinationTypeDNSServers:
        return QStringLiteral("dns-servers");
    default:
        return Any;
    }
}

NS::Ref<NS::Error> validationError(const QString& descriptionKey, const QString& recoveryKey)
{
    return QVErrorExtensions::localizedErrorWithDescription(descriptionKey, recoveryKey, ValidationTable);
}

bool isAnyText(const QString& trimmed)
{
    return trimmed.isEmpty() || trimmed == QVLocalizedStringFromTable(Any, ValidationTable);
}

bool allowsGlobalEditing()
{
    return FWUserDefaults::sharedInstance()->boolForKey(FWAllowGlobalEditing);
}

} // namespace

QString FWCValueAfterKeyPrefix(const QString& line, const QString& key)
{
    if (!line.startsWith(key))
        return QString();
    const QString rest = line.mid(key.size()).trimmed();
    return rest.isNull() ? QStringLiteral("") : rest;
}

qint64 FWCDecimalNumberFromString(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return NS::NotFound;
    quint64 value = 0;
    bool saturated = false;
    for (QChar c : trimmed) {
        if (c < u'0' || c > u'9')
            return NS::NotFound;
        if (!saturated) {
            value = value * 10 + quint64(c.unicode() - u'0');
            if (value >= quint64(NS::NotFound - 1))
                saturated = true;
        }
    }
    return saturated ? NS::NotFound - 1 : qint64(value);
}

namespace FWCRuleTextFormat {

QString stringRepresentation(const FWCRuleTextValues& rule)
{
    static const char* const actions[] = {"allow", "deny", "ask", "suggest"};
    QStringList lines;
    if (rule.action >= 0 && rule.action <= 3)
        lines << ActionKey + u' ' + QString::fromLatin1(actions[rule.action]);
    lines << DirectionKey + u' ' + (rule.direction != 0 ? QStringLiteral("incoming") : QStringLiteral("outgoing"));
    lines << ProcessKey + u' ' + (rule.processPath.isEmpty() ? Any : singleLine(rule.processPath));
    if (!rule.viaProcessPath.isEmpty())
        lines << ViaKey + u' ' + singleLine(rule.viaProcessPath);
    if (!rule.moduleName.isEmpty())
        lines << ModuleNameKey + u' ' + singleLine(rule.moduleName);
    const QString owner = rule.processOwnerScope == 1   ? QStringLiteral("system")
                          : rule.processOwnerScope == 2 ? Any
                                                        : QStringLiteral("me");
    lines << OwnerKey + u' ' + owner;
    lines << DestinationKey + u' ' + singleLine(destinationValue(rule.destination.get()));
    QString port = Any;
    if (rule.portRange != FWCAnyPortRange) {
        port = QString::number(rule.portRange.location);
        if (rule.portRange.length > 1)
            port += u'-' + QString::number(rule.portRange.location + rule.portRange.length - 1);
    }
    lines << PortKey + u' ' + port;
    lines << ProtocolKey + u' ' + (rule.protocol == 0 ? Any : QString::number(rule.protocol));
    if (!rule.localizedHelpText.isEmpty())
        lines << HelpKey + u' ' + joinedLines(rule.localizedHelpText);
    return lines.join(u'\n');
}

std::optional<QVariantMap> valueDictionaryFromStringRepresentation(const QString& text)
{
    static const QString keys[] = {ActionKey, DirectionKey, ProcessKey, ViaKey,      ModuleNameKey,
                                   OwnerKey,  DestinationKey, PortKey,  ProtocolKey, HelpKey};
    QVariantMap values;
    bool actionSet = false;
    QVLineEnumerator enumerator(text);
    for (QVariant next = enumerator.nextObject(); next.isValid(); next = enumerator.nextObject()) {
        const QString line = next.toString();
        QString key, value;
        for (const QString& candidate : keys) {
            value = FWCValueAfterKeyPrefix(line, candidate);
            if (!value.isNull()) {
                key = candidate;
                break;
            }
        }
        if (key.isNull())
            continue;
        if (key == ActionKey) {
            if (value == u"allow")
                values[FWCRuleActionKey] = qint64(0);
            else if (value == u"deny")
                values[FWCRuleActionKey] = qint64(1);
            else if (value == u"ask")
                values[FWCRuleActionKey] = qint64(2);
            else if (value != u"suggest")
                return std::nullopt;
            if (value != u"suggest")
                actionSet = true;
        } else if (key == DirectionKey) {
            if (value == u"outgoing")
                values[FWCRuleDirectionKey] = qint64(0);
            else if (value == u"incoming")
                values[FWCRuleDirectionKey] = qint64(1);
        } else if (key == ProcessKey || key == ViaKey) {
            if (value != Any && QVStringExtensions::containsVisibleCharacters(value))
                values[key == ProcessKey ? FWCRuleProcessPathKey : FWCRuleViaProcessPathKey] = value;
        } else if (key == ModuleNameKey) {
            if (value != Any)
                values[FWCRuleModuleNameKey] = value;
        } else if (key == OwnerKey) {
            if (value == u"system")
                values[FWCRuleProcessOwnerScopeKey] = qint64(1);
            else if (value == Any && allowsGlobalEditing())
                values[FWCRuleProcessOwnerScopeKey] = qint64(2);
        } else if (key == DestinationKey) {
            static const struct {
                const char16_t* word;
                FWCDestinationType type;
            } symbolic[] = {{u"local-net", FWCDestinationTypeLocalNetwork},
                            {u"broadcast", FWCDestinationTypeBroadcast},
                            {u"dns-servers", FWCDestinationTypeDNSServers},
                            {u"multicast", FWCDestinationTypeMulticast},
                            {u"bonjour", FWCDestinationTypeBonjour}};
            bool done = value == Any;
            for (const auto& s : symbolic)
                if (!done && value == s.word) {
                    values[FWCRuleDestinationKey] = NS::wrap(FWCDestination::destinationWithType(s.type));
                    done = true;
                }
            if (!done) {
                const QString domainPrefix = QStringLiteral("domain ");
                const bool domains = value.startsWith(domainPrefix);
                auto destination =
                    FWCDestination::destinationWithString(domains ? value.mid(domainPrefix.size()) : value, domains);
                if (!destination)
                    return std::nullopt;
                values[FWCRuleDestinationKey] = NS::wrap(destination);
            }
        } else if (key == PortKey) {
            if (value != Any) {
                const NS::Range range = portRangeFromString(value);
                if (range.location == quint64(NS::NotFound))
                    return std::nullopt;
                values[FWCRulePortRangeKey] = QVariant::fromValue(range);
            }
        } else if (key == ProtocolKey) {
            if (value != Any) {
                const qint64 protocol = protocolFromString(value);
                if (protocol == NS::NotFound)
                    return std::nullopt;
                values[FWCRuleProtocolKey] = protocol;
            }
        } else if (key == HelpKey) {
            if (!value.isEmpty())
                values[FWCRuleLocalizedHelpTextKey] = QString(value).replace(EscapedLineBreak, QStringLiteral("\n"));
        }
    }
    if (!actionSet)
        return std::nullopt;
    return values;
}

std::optional<NS::Range> portRangeFromString(const QString& text, NS::Ref<NS::Error>* error)
{
    auto fail = [error](const char* description, const char* recovery) -> std::optional<NS::Range> {
        if (error)
            *error = validationError(QString::fromLatin1(description), QString::fromLatin1(recovery));
        return std::nullopt;
    };
    const QString trimmed = text.trimmed();
    if (isAnyText(trimmed))
        return FWCAnyPortRange;
    const qint64 servicePort = FWPortForServiceName(trimmed);
    if (servicePort != NS::NotFound && servicePort >= 0 && servicePort <= 65535)
        return NS::Range{quint64(servicePort), 1};
    const QStringList parts = trimmed.split(u'-');
    if (parts.size() > 2)
        return fail("invalidPortRange", "invalidPortRangeDetail");
    const bool isRange = parts.size() == 2;
    if (isRange && parts.at(0).trimmed().isEmpty())
        return fail("invalidPort", "invalidPortDetail");
    const qint64 first = FWCDecimalNumberFromString(parts.at(0));
    if (first == NS::NotFound)
        return isRange ? fail("invalidPortRange", "invalidPortRangeDetail") : fail("invalidPort", "invalidPortDetail");
    if (first > 65535)
        return fail("invalidPortRange", "invalidPortDetail");
    if (!isRange)
        return NS::Range{quint64(first), 1};
    const qint64 last = FWCDecimalNumberFromString(parts.at(1));
    if (last == NS::NotFound)
        return fail("invalidPortRange", "invalidPortRangeDetail");
    if (last > 65535)
        return fail("invalidPort", "invalidPortDetail");
    if (last < first)
        return fail("invalidPortRange", "invalidPortDetailEndPortGreater");
    return NS::Range{quint64(first), quint64(last - first + 1)};
}

NS::Range portRangeFromString(const QString& text)
{
    return portRangeFromString(text, nullptr).value_or(NS::Range{quint64(NS::NotFound), 0});
}

std::optional<quint64> protocolFromString(const QString& text, NS::Ref<NS::Error>* error)
{
    const QString trimmed = text.trimmed();
    if (isAnyText(trimmed))
        return 0;
    qint64 number = FWCDecimalNumberFromString(trimmed);
    if (number == NS::NotFound)
        number = FWProtocolNumberForName(trimmed);
    if (number == NS::NotFound || number < 0 || number > 255) {
        if (error)
            *error = validationError(QStringLiteral("invalidProtocol"), QStringLiteral("invalidProtocolDetail"));
        return std::nullopt;
    }
    return quint64(number);
}

qint64 protocolFromString(const QString& text)
{
    const auto protocol = protocolFromString(text, nullptr);
    return protocol ? qint64(*protocol) : NS::NotFound;
}

QString portRangeDescriptionForPortRange(NS::Range range)
{
    if (range == FWCAnyPortRange)
        return QVLocalizedStringFromTable(Any, FWCRuleTable);
    if (range.length != 1)
        return NS::format("%ld-%ld", qint64(range.location), qint64(range.location + range.length) - 1);
    QString text = NS::format("%ld", qint64(range.location));
    const QString service = range.location <= 0xFFFFFFFFu ? FWServiceNameForPort(quint32(range.location)) : QString();
    if (!service.isEmpty())
        text += NS::format(" (%@)", service);
    return text;
}

QString protocolDescriptionForProtocol(quint64 protocol)
{
    if (protocol == 0)
        return QVLocalizedStringFromTable(Any, FWCRuleTable);
    QString text = NS::format("%ld", qint64(protocol));
    const QString name = protocol <= 0xFFFFFFFFu ? FWProtocolNameForNumber(quint32(protocol)) : QString();
    if (!name.isEmpty())
        text += NS::format(" (%@)", name);
    return text;
}

} // namespace FWCRuleTextFormat
