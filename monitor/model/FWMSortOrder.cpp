#include "FWMSortOrder.h"

#include "FWMSearchStringAndScope.h"

#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/SortDescriptor.h"

#include <cmath>

NS_DEFINE_CLASS(FWMPortAndProtocol, 0)

namespace {

struct WellKnownPort {
    int32_t port;
    const char* name;
};
constexpr WellKnownPort kWellKnownPorts[] = {
    {20, "ftp-data"},  {21, "ftp"},      {22, "ssh"},        {23, "telnet"},    {25, "smtp"},       {53, "dns"},
    {80, "http"},      {88, "kerberos"}, {109, "pop2"},      {110, "pop3"},     {123, "ntp"},       {137, "nbns"},
    {138, "nbdgs"},    {139, "smb"},     {143, "imap"},      {194, "irc"},      {220, "imap3"},     {322, "rtsps"},
    {389, "ldap"},     {443, "https"},   {445, "cifs"},      {548, "afp"},      {554, "rtsp"},      {587, "submission"},
    {636, "ldaps"},    {873, "rsync"},   {888, "cddb"},      {989, "ftps-data"}, {990, "ftps"},     {992, "telnets"},
    {993, "imaps"},    {994, "ircs"},    {995, "pop3s"},     {5059, "sipds"},   {5060, "sip"},      {5061, "sip-tls"},
    {5351, "nat-pmp"}, {5353, "mdns"},   {5354, "mdnsresp"},
};

[[noreturn]] void invalidOption(int option)
{
    NS::Exception::raise(NS::InternalInconsistencyException, NS::format("invalid compare option: %d", option));
}

double activityOf(const FWMConnectionSorting& c)
{
    const std::optional<NS::Date> date = c.lastActivityDate();
    return date ? date->timeIntervalSinceReferenceDate() : NS::Date::distantPast().timeIntervalSinceReferenceDate();
}

int names(const QString& a, const QString& b) { return int(NS::caseInsensitiveNumericCompare(a, b)); }

// The fine value of a against b for the ordered options (0 and 1), before truncation.
double fineValue(const FWMConnectionSorting& a, const FWMConnectionSorting& b, int option)
{
    switch (option) {
    case FWMSortByLastActivity: {
        const double t = activityOf(a) - activityOf(b);
        if (std::fabs(t) < 2)
            return -t / 3;
        return t > 0 ? -1 : 1;
    }
    case FWMSortByTotalTraffic: {
        const double r = (double(b.totalTrafficSummary()) + 1) / (double(a.totalTrafficSummary()) + 1);
        if (r > 0.99 && r < 1.01)
            return (r - 1) * 50;
        return r < 1 ? -1 : 1;
    }
    case FWMSortByProcessName:
        return names(a.displayedProcessName(), b.displayedProcessName());
    case FWMSortByPeerName:
        return names(a.displayedPeerName(), b.displayedPeerName());
    default:
        invalidOption(option);
    }
}

int sign(double v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

} // namespace

int FWMCompareConnections(const FWMConnectionSorting& a, const FWMConnectionSorting& b, int option)
{
    switch (option) {
    case FWMSortByLastActivity:
    case FWMSortByTotalTraffic:
        return sign(std::trunc(fineValue(a, b, option)));
    case FWMSortByProcessName: {
        if (const int n = names(a.displayedProcessName(), b.displayedProcessName()))
            return n;
        if (a.isPlaceholder() != b.isPlaceholder())
            return a.isPlaceholder() ? 1 : -1;
        return names(a.displayedPeerName(), b.displayedPeerName());
    }
    case FWMSortByPeerName: {
        if (a.isPlaceholder() != b.isPlaceholder())
            return a.isPlaceholder() ? 1 : -1;
        if (const int n = names(a.displayedPeerName(), b.displayedPeerName()))
            return n;
        return names(a.displayedProcessName(), b.displayedProcessName());
    }
    default:
        invalidOption(option);
    }
}

qsizetype FWMInsertionIndexForConnection(const std::vector<const FWMConnectionSorting*>& array,
                                         const FWMConnectionSorting& object, int option, qsizetype* currentIndex)
{
    if (option < FWMSortByLastActivity || option > FWMSortByPeerName)
        invalidOption(option);
    if (currentIndex) {
        qsizetype i = -1;
        for (qsizetype k = 0; k < qsizetype(array.size()); ++k)
            if (array[size_t(k)] == &object) {
                i = k;
                break;
            }
        *currentIndex = i;
        if (i < 0)
            return -1;
        const bool afterPrevious = i == 0 || std::trunc(fineValue(*array[size_t(i - 1)], object, option)) <= 0;
        const bool beforeNext =
            i == qsizetype(array.size()) - 1 || std::trunc(fineValue(object, *array[size_t(i + 1)], option)) <= 0;
        if (afterPrevious && beforeNext)
            return i;
    }
    // The bisection leaves the line itself out: at its old place it would break the order the search relies
    // on (a line that became the oldest would be found next to itself and never move). The answer counts
    // the line's old place, as the caller removes it from there before inserting.
    const qsizetype skip = currentIndex ? *currentIndex : -1;
    const auto at = [&](qsizetype k) { return array[size_t(skip >= 0 && k >= skip ? k + 1 : k)]; };
    qsizetype lo = 0, hi = qsizetype(array.size()) - (skip >= 0 ? 1 : 0);
    while (lo < hi) {
        const qsizetype mid = (lo + hi) / 2;
        if (fineValue(*at(mid), object, option) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return skip >= 0 && lo >= skip ? lo + 1 : lo;
}

int FWMCompareDomainNames(const QString& a, const QString& b)
{
    const QStringList x = a.split(QLatin1Char('.')), y = b.split(QLatin1Char('.'));
    qsizetype i = x.size(), j = y.size();
    while (i > 0 && j > 0) {
        if (const int n = names(x[--i], y[--j]))
            return n;
    }
    if (i == 0)
        return j == 0 ? 0 : -1;
    return 1;
}

QString FWMWellKnownPortName(int32_t port)
{
    for (const WellKnownPort& row : kWellKnownPorts)
        if (row.port == port)
            return QString::fromLatin1(row.name);
    return {};
}

bool FWMPortAndProtocol::isEqual(const NS::Object* other) const
{
    const auto* o = dynamic_cast<const FWMPortAndProtocol*>(other);
    return o && o->m_port == m_port && o->m_protocol == m_protocol;
}

int FWMPortAndProtocol::compare(const FWMPortAndProtocol& other) const
{
    if (m_protocol != other.m_protocol)
        return m_protocol < other.m_protocol ? -1 : 1;
    if (m_port != other.m_port)
        return m_port < other.m_port ? -1 : 1;
    return 0;
}

QString FWMPortAndProtocol::protoString() const
{
    if (const char* name = FWMProtocolName(m_protocol))
        return QString::fromLatin1(name);
    if (m_protocol == 254)
        return QStringLiteral("DIVERT");
    if (m_protocol == 255)
        return QStringLiteral("RAW");
    return QString::number(m_protocol);
}

QString FWMPortAndProtocol::portString() const
{
    if (m_protocol != 6 && m_protocol != 17)
        return {};
    const QString name = FWMWellKnownPortName(m_port);
    return name.isEmpty() ? QString::number(m_port) : NS::format("%@ (%d)", name, m_port);
}

QString FWMPortAndProtocol::stringValue() const
{
    const QString port = portString();
    return port.isEmpty() ? protoString() : NS::format("%@/%@", protoString(), port);
}
