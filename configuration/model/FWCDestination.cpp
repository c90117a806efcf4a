#include "FWCDestination.h"

#include "FWCHostResolver.h"
#include "FWRemoteEndpointDNS.h"

#include "QVErrorExtensions.h"
#include "FWCWindowTexts.h"
#include "QVLocalizedString.h"

#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/KeyValueCoding.h"
#include "foundation/Log.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

NS_DEFINE_CLASS(FWCDestination, 0)
// Rules store a destination as its endpoint and read it through this key.
NS_PROPERTIES(FWCDestination, NS::toOne("remoteEndpoint", &FWCDestination::remoteEndpoint))

namespace {

const QString ValidationTable = QStringLiteral("Validation");

bool isSeparator(QChar c) { return c.isSpace() || c == u','; }

// The pieces of text between white space, newlines and commas, without empty ones.
QStringList splitAtSeparators(const QString& text)
{
    QStringList out;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool separator = i == text.size() || isSeparator(text.at(i));
        if (separator) {
            if (start >= 0)
                out.append(text.mid(start, i - start));
            start = -1;
        } else if (start < 0) {
            start = i;
        }
    }
    return out;
}

// The value of a decimal string, saturated far above any limit the callers test against.
quint64 decimalValue(const QString& string)
{
    quint64 value = 0;
    for (QChar c : string) {
        value = value * 10 + quint64(c.unicode() - u'0');
        if (value > 1000000)
            return 1000000;
    }
    return value;
}

bool isHostNameCharacter(char32_t c)
{
    return c == U'.' || c == U'-' || QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

bool isLetter(char32_t c) { return QChar::isLetter(c) || QChar::isMark(c); }

NS::Ref<FWRemoteEndpoint> endpointWithNames(bool domains, const QStringList& names)
{
    const QStringList given = names.isEmpty() ? QStringList{domains ? FWCPlaceholderDomain : FWCPlaceholderHost}
                                              : names;
    try {
        return domains ? FWRemoteEndpoint::remoteEndpointWithDomainNames(given)
                       : FWRemoteEndpoint::remoteEndpointWithHostNames(given);
    } catch (const NS::Exception&) {
        // No name survived normalization: the placeholder stands for "no name given".
        return domains ? FWRemoteEndpoint::remoteEndpointWithDomainNames({FWCPlaceholderDomain})
                       : FWRemoteEndpoint::remoteEndpointWithHostNames({FWCPlaceholderHost});
    }
}

NS::Ref<NS::Error> validationError(const QString& descriptionKey, const QString& recoveryKey)
{
    return QVErrorExtensions::localizedErrorWithDescription(descriptionKey, recoveryKey, ValidationTable);
}

// The address set of joined address text, or nil when the text is not a valid list of addresses.
NS::Ref<FWCDestination> addressDestinationOrNil(const QStringList& addresses)
{
    auto endpoint = FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString(addresses.join(u','));
    if (!endpoint)
        return {};
    return FWCDestination::destinationWithRemoteEndpoint(endpoint);
}

} // namespace

// --- Token tests -----------------------------------------------------------------------------------------------

bool FWCIsDecimalString(const QString& string)
{
    return std::all_of(string.begin(), string.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

bool FWCIsDottedDecimal(const QString& string, int minimumParts)
{
    const QStringList parts = string.split(u'.');
    if (parts.size() < minimumParts || parts.size() > 4)
        return false;
    for (const QString& part : parts)
        if (!FWCIsDecimalString(part) || decimalValue(part) > 255)
            return false;
    return true;
}

bool FWCIsValidHostName(const QString& string)
{
    const QList<uint> characters = string.toUcs4();
    if (!std::all_of(characters.begin(), characters.end(), [](uint c) { return isHostNameCharacter(char32_t(c)); }))
        return false;
    const QStringList labels = string.split(u'.');
    for (qsizetype i = 0; i < labels.size(); ++i) {
        const QString& label = labels.at(i);
        if (labels.size() >= 2 && i == labels.size() - 1) {
            const QList<uint> top = label.toUcs4();
            if (top.size() < 2 || !std::all_of(top.begin(), top.end(), [](uint c) { return isLetter(char32_t(c)); }))
                return false;
            continue;
        }
        if (label.isEmpty() || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
    }
    return true;
}

bool FWCIsIPAddressToken(const QString& string)
{
    static const QString allowed = QStringLiteral("0123456789ABCDEFabcdef.:/");
    if (!std::all_of(string.begin(), string.end(), [](QChar c) { return allowed.contains(c); }))
        return false;
    const QStringList slashParts = string.split(u'/');
    if (slashParts.size() > 2)
        return false;
    const bool hasPrefix = slashParts.size() == 2;
    if (hasPrefix && !FWCIsDecimalString(slashParts.at(1)))
        return false;
    const quint64 prefix = hasPrefix ? decimalValue(slashParts.at(1)) : 0;
    const QString& address = slashParts.at(0);
    const QStringList groups = address.split(u':');
    const qsizetype n = groups.size();
    if (n >= 3 && n <= 8) {
        if (n <= 7 && address.split(QStringLiteral("::")).size() != 2)
            return false;
        for (qsizetype i = 0; i < n; ++i) {
            const QString& group = groups.at(i);
            if (i == n - 1 && FWCIsDottedDecimal(group, 4))
                continue; // an embedded IPv4 address
            if (group.size() > 4 || group.contains(u'.'))
                return false;
        }
        return !hasPrefix || prefix <= 128;
    }
    if (n == 1)
        return (!hasPrefix || prefix <= 32) && FWCIsDottedDecimal(address, 4);
    return false;
}

void FWCSplitDestinationTokens(const QString& text, QStringList* names, QStringList* addresses)
{
    QStringList joined;
    bool pendingDash = false;
    for (const QString& token : splitAtSeparators(text)) {
        if (token == u"-") {
            if (!joined.isEmpty())
                pendingDash = true;
        } else if (token.endsWith(u'-')) {
            joined.append(token.chopped(1));
            pendingDash = true;
        } else if (pendingDash || (!joined.isEmpty() && token.startsWith(u'-'))) {
            const QString rest = token.startsWith(u'-') ? token.mid(1) : token;
            joined.last() = joined.last() + u'-' + rest;
            pendingDash = false;
        } else {
            joined.append(token);
            pendingDash = false;
        }
    }
    for (const QString& entry : std::as_const(joined)) {
        QString tested = entry;
        const QStringList parts = entry.split(u'-');
        if (parts.size() == 2) {
            if (!FWCIsIPAddressToken(parts.at(0))) {
                if (FWCIsValidHostName(entry) && names)
                    names->append(entry);
                continue;
            }
            tested = parts.at(1);
        }
        if (FWCIsIPAddressToken(tested)) {
            if (addresses)
                addresses->append(entry);
        } else if (FWCIsValidHostName(entry)) {
            if (names)
                names->append(entry);
        }
    }
}

// --- Numbers ---------------------------------------------------------------------------------------------------

QString FWCFormattedNumberOfAddresses(double number)
{
    if (number >= 1e15)
        return QVLocalizedStringFromTable(QStringLiteral("bazillions of"), FWCRuleTable);
    QString word;
    double value = number;
    if (number >= 1e12) {
        value = number / 1e12;
        word = QStringLiteral("trillion");
    } else if (number >= 1e9) {
        value = number / 1e9;
        word = QStringLiteral("billion");
    } else if (number >= 1e6) {
        value = number / 1e6;
        word = QStringLiteral("million");
    }
    const QLocale locale;
    QString formatted;
    if (word.isEmpty()) {
        formatted = locale.toString(qint64(std::llround(value)));
    } else {
        const double tenths = std::round(value * 10.0);
        formatted = std::fmod(tenths, 10.0) == 0.0 ? locale.toString(qint64(tenths / 10.0))
                                                  : locale.toString(tenths / 10.0, 'f', 1);
        formatted += u' ' + QVLocalizedStringFromTable(word, FWCRuleTable);
    }
    return formatted;
}

// --- FWCDestination ----------------------------------------------------------------------------------------

FWCDestination::FWCDestination() : m_endpoint(FWRemoteEndpoint::remoteEndpointAny()) {}

FWCDestination::FWCDestination(NS::Ref<FWRemoteEndpoint> endpoint)
    : m_endpoint(endpoint ? std::move(endpoint) : FWRemoteEndpoint::remoteEndpointAny())
{
}

NS::Ref<FWCDestination> FWCDestination::destinationWithRemoteEndpoint(const NS::Ref<FWRemoteEndpoint>& endpoint)
{
    return NS::make<FWCDestination>(endpoint);
}

NS::Ref<FWCDestination> FWCDestination::_destinationWithType(qint64 type, const QStringList& names,
                                                             const QString& addressDisplayString)
{
    NS::Ref<FWRemoteEndpoint> endpoint;
    switch (type) {
    case FWCDestinationTypeDomain:
        endpoint = endpointWithNames(true, names);
        break;
    case FWCDestinationTypeHosts:
        endpoint = endpointWithNames(false, names);
        break;
    case FWCDestinationTypeAddresses:
        endpoint = FWRemoteEndpoint::remoteEndpointWithIPAddressSetFromString(
            addressDisplayString.isEmpty() ? QStringLiteral("0.0.0.0") : addressDisplayString);
        break;
    case FWCDestinationTypeLocalNetwork:
        endpoint = FWRemoteEndpoint::remoteEndpointLocalNetwork();
        break;
    case FWCDestinationTypeMulticast:
        endpoint = FWRemoteEndpoint::remoteEndpointMulticast();
        break;
    case FWCDestinationTypeBonjour:
        endpoint = FWRemoteEndpoint::remoteEndpointBonjour();
        break;
    case FWCDestinationTypeBroadcast:
        endpoint = FWRemoteEndpoint::remoteEndpointBroadcast();
        break;
    case FWCDestinationTypeDNSServers:
        endpoint = FWRemoteEndpoint::remoteEndpointDNSServers();
        break;
    default:
        break;
    }
    return NS::make<FWCDestination>(endpoint); // nil -> any
}

NS::Ref<FWCDestination> FWCDestination::destinationWithDomainNames(const QStringList& names)
{
    return _destinationWithType(FWCDestinationTypeDomain, names, QString());
}

NS::Ref<FWCDestination> FWCDestination::destinationWithHostnames(const QStringList& names)
{
    return _destinationWithType(FWCDestinationTypeHosts, names, QString());
}

NS::Ref<FWCDestination> FWCDestination::destinationWithAddressDisplayString(const QString& text)
{
    return _destinationWithType(FWCDestinationTypeAddresses, {}, text);
}

NS::Ref<FWCDestination> FWCDestination::destinationWithType(qint64 type)
{
    return _destinationWithType(type, {}, QString());
}

NS::Ref<FWCDestination> FWCDestination::destinationWithString(const QString& text, bool includeSubdomains)
{
    QStringList names, addresses;
    FWCSplitDestinationTokens(text, &names, &addresses);
    if (addresses.isEmpty()) {
        if (names.isEmpty())
            return {};
        return includeSubdomains ? destinationWithDomainNames(names) : destinationWithHostnames(names);
    }
    for (const QString& name : std::as_const(names))
        addresses += FWCAddressesForHostName(name);
    // Address text that does not parse must not widen the destination to any address.
    return addressDestinationOrNil(addresses);
}

NS::Ref<FWCDestination> FWCDestination::destinationFromString(const QString& text, qint64 suggestedType,
                                                              NS::Ref<NS::Error>* error)
{
    QString descriptionKey;
    switch (suggestedType) {
    case FWCDestinationTypeHosts:
        descriptionKey = QStringLiteral("invalidHostname");
        break;
    case FWCDestinationTypeDomain:
        descriptionKey = QStringLiteral("invalidDomain");
        break;
    case FWCDestinationTypeAddresses:
        descriptionKey = QStringLiteral("invalidIPAddress");
        break;
    default:
        descriptionKey = QStringLiteral("invalidDestination");
        break;
    }
    auto fail = [&](const QString& key, const QString& recovery) -> NS::Ref<FWCDestination> {
        if (error)
            *error = validationError(key, recovery);
        return {};
    };
    if (text.isEmpty())
        return fail(descriptionKey, QStringLiteral("invalidDestinationDetailEmpty"));

    QString string = text;
    qint64 type = suggestedType;
    if (type == FWCDestinationTypeDomain || type == FWCDestinationTypeHosts) {
        const QStringList pieces = splitAtSeparators(string);
        if (pieces.size() == 1 && pieces.first().startsWith(QStringLiteral("*."))) {
            string = pieces.first().mid(2);
            type = FWCDestinationTypeDomain;
        }
    }
    QStringList names, addresses;
    FWCSplitDestinationTokens(string, &names, &addresses);
    if (type != FWCDestinationTypeDomain && type != FWCDestinationTypeHosts && type != FWCDestinationTypeAddresses)
        return fail(descriptionKey, QString());

    const qint64 effective = addresses.isEmpty() ? type : qint64(FWCDestinationTypeAddresses);
    if (effective == FWCDestinationTypeAddresses && !names.isEmpty()) {
        for (const QString& name : std::as_const(names))
            addresses += FWCAddressesForHostName(name);
        if (addresses.isEmpty())
            return fail(QStringLiteral("invalidHostname"), QStringLiteral("invalidDestinationDetailUnableToResolve"));
    }
    if ((effective == FWCDestinationTypeDomain || effective == FWCDestinationTypeHosts) && !names.isEmpty())
        return effective == FWCDestinationTypeDomain ? destinationWithDomainNames(names)
                                                     : destinationWithHostnames(names);
    if (effective == FWCDestinationTypeAddresses && !addresses.isEmpty()) {
        if (auto destination = addressDestinationOrNil(addresses))
            return destination;
    }
    return fail(descriptionKey, QStringLiteral("invalidDestinationDetail"));
}

FWCDestinationType FWCDestination::type() const
{
    switch (m_endpoint->type()) {
    case FWRemoteEndpointTypeDomain:
        return FWCDestinationTypeDomain;
    case FWRemoteEndpointTypeHostname:
        return FWCDestinationTypeHosts;
    case FWRemoteEndpointTypeIPRange:
        return FWCDestinationTypeAddresses;
    case FWRemoteEndpointTypeLocalNetwork:
    case FWRemoteEndpointTypeLocalNetIPv4:
    case FWRemoteEndpointTypeLocalNetIPv6:
        return FWCDestinationTypeLocalNetwork;
    case FWRemoteEndpointTypeMulticast:
    case FWRemoteEndpointTypeMulticastIPv4:
    case FWRemoteEndpointTypeMulticastIPv6:
        return FWCDestinationTypeMulticast;
    case FWRemoteEndpointTypeBonjour:
        return FWCDestinationTypeBonjour;
    case FWRemoteEndpointTypeBroadcast:
        return FWCDestinationTypeBroadcast;
    case FWRemoteEndpointTypeDNSServers:
        return FWCDestinationTypeDNSServers;
    default:
        return FWCDestinationTypeAny;
    }
}

QStringList FWCDestination::names() const
{
    const auto set = m_endpoint->dnsNames();
    if (!set)
        return {};
    QStringList sorted(set->begin(), set->end());
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return a.compare(b) < 0; });
    return sorted;
}

QString FWCDestination::addressDisplayString() const
{
    const auto set = m_endpoint->ipAddressSet();
    return set ? set->displayString() : QString();
}

double FWCDestination::numberOfAddresses() const
{
    const auto set = m_endpoint->ipAddressSet();
    return set ? set->numberOfAddresses() : 0.0;
}

QString FWCDestination::formattedNumberOfAddresses() const { return FWCFormattedNumberOfAddresses(numberOfAddresses()); }

bool FWCDestination::isArgumentEditable() const
{
    const FWCDestinationType t = type();
    return t == FWCDestinationTypeDomain || t == FWCDestinationTypeHosts || t == FWCDestinationTypeAddresses;
}

bool FWCDestination::hasArgument() const { return isArgumentEditable() || type() == FWCDestinationTypeDNSServers; }

QString FWCDestination::argument() const
{
    const FWCDestinationType t = type();
    if (t == FWCDestinationTypeDomain || t == FWCDestinationTypeHosts)
        return names().join(QStringLiteral(", "));
    const QString addresses = addressDisplayString();
    return addresses.isEmpty() ? QString() : addresses;
}

QString FWCDestination::localizedDescriptionWithPrefix(const QString& prefix, bool detailed) const
{
    const FWCDestinationType t = type();
    QString text;
    QString word = prefix;
    switch (t) {
    case FWCDestinationTypeAny:
        return QString();
    case FWCDestinationTypeDomain:
        text = names().join(QStringLiteral(", "));
        word = prefix == u"of" ? QStringLiteral("in domain") : prefix + QStringLiteral(" domain");
        break;
    case FWCDestinationTypeHosts:
        text = names().join(QStringLiteral(", "));
        break;
    case FWCDestinationTypeAddresses:
        text = detailed || numberOfAddresses() == 1.0
                   ? addressDisplayString()
                   : NS::format(QVLocalizedStringFromTable(QStringLiteral("%@ IP addresses"), FWCRuleTable),
                                formattedNumberOfAddresses());
        break;
    case FWCDestinationTypeLocalNetwork:
        text = QStringLiteral("local network");
        break;
    case FWCDestinationTypeMulticast:
        text = QStringLiteral("multicast addresses");
        break;
    case FWCDestinationTypeBonjour:
        text = QStringLiteral("Bonjour addresses");
        break;
    case FWCDestinationTypeBroadcast:
        text = QStringLiteral("broadcast addresses");
        break;
    case FWCDestinationTypeDNSServers:
        text = QStringLiteral("DNS servers");
        break;
    }
    if (text.isEmpty())
        return QString();
    QString result;
    if (t <= FWCDestinationTypeAddresses)
        result = QVLocalizedStringFromTable(word, FWCRuleTable) + u' ' + text;
    else
        result = QVLocalizedStringFromTable(word + u' ' + text, FWCRuleTable);
    const QString addresses = addressDisplayString();
    if (detailed && t != FWCDestinationTypeAddresses && !addresses.isEmpty())
        result += NS::format(" (%@)", addresses);
    return result;
}

bool FWCDestination::isEqual(const NS::Object* other) const
{
    if (other == this)
        return true;
    const auto* destination = dynamic_cast<const FWCDestination*>(other);
    if (!destination)
        return false;
    const FWRemoteEndpoint* mine = m_endpoint.get();
    const FWRemoteEndpoint* theirs = destination->m_endpoint.get();
    if (mine == theirs)
        return true;
    if (!mine->isEqual(theirs))
        return false;
    if (mine->type() == FWRemoteEndpointTypeHostname || mine->type() == FWRemoteEndpointTypeDomain) {
        const auto a = mine->ipAddressSet();
        const auto b = theirs->ipAddressSet();
        if (a && b)
            return a->isEqual(b.get());
        return (!a || a->numberOfAddresses() == 0) && (!b || b->numberOfAddresses() == 0);
    }
    return true;
}

size_t FWCDestination::hash() const { return m_endpoint->hash(); }

NS::ObjectRef FWCDestination::copy() const { return std::const_pointer_cast<NS::Object>(self()); }

QString FWCDestination::description() const
{
    return NS::format("%@ type=%ld names=(%@) addresses=(%@)", NS::Object::description(), qint64(type()),
                      names().join(QStringLiteral(", ")), addressDisplayString());
}
