#include "FWMSearchStringAndScope.h"

#include <QStringList>
#include <cstring>

NS_DEFINE_CLASS(FWMSearchStringAndScope, 0)

namespace {
const char* const kProtocolNames[] = {
    "IP", "ICMP", "IGMP", "GGP", "IPV4", "PROTO 5", "TCP", "ST", "EGP", "PIGP", "RCCMON", "NVPII", "PUP", "ARGUS",
    "EMCON", "XNET", "CHAOS", "UDP", "MUX", "MEAS", "HMP", "PRM", "IDP", "TRUNK1", "TRUNK2", "LEAF1", "LEAF2", "RDP",
    "IRTP", "TP", "BLT", "NSP", "INP", "SEP", "3PC", "IDPR", "XTP", "DDP", "CMTP", "TPXX", "IL", "IPV6", "SDRP",
    "ROUTING", "FRAGMENT", "IDRP", "RSVP", "GRE", "MHRP", "BHA", "ESP", "AH", "INLSP", "SWIPE", "NHRP", "PROTO 55",
    "PROTO 56", "PROTO 57", "ICMPV6", "NONE", "DSTOPTS", "AHIP", "CFTP", "HELLO", "SATEXPAK", "KRYPTOLAN", "RVD",
    "IPPC", "ADFS", "SATMON", "VISA", "IPCV", "CPNX", "CPHB", "WSN", "PVP", "BRSATMON", "ND", "WBMON", "WBEXPAK",
    "EON", "VMTP", "SVMTP", "VINES", "TTP", "IGP", "DGP", "TCF", "IGRP", "OSPFIGP", "SRPC", "LARP", "MTP", "AX25",
    "IPEIP", "MICP", "SCCSP", "ETHERIP", "ENCAP", "APES", "GMTP", "PROTO 101", "PROTO 102", "PIM", "PROTO 104",
    "PROTO 105", "PROTO 106", "PROTO 107", "IPCOMP", "PROTO 109", "PROTO 110", "PROTO 111", "PROTO 112", "PGM",
};
static_assert(sizeof kProtocolNames / sizeof kProtocolNames[0] == 114);

bool allOf(const QString& s, const char* allowed)
{
    for (QChar c : s)
        if (c.unicode() > 127 || !std::strchr(allowed, char(c.unicode())))
            return false;
    return true;
}
} // namespace

const char* FWMProtocolName(int protocol)
{
    return protocol >= 0 && protocol < 114 ? kProtocolNames[protocol] : nullptr;
}

int FWMProtocolNameCount()
{
    return 114;
}

bool FWMSearchStringAndScope::isIPFragment(const QString& string)
{
    const QStringList dotted = string.split(QLatin1Char('.'));
    if (dotted.size() <= 4) {
        bool ok = true;
        for (const QString& part : dotted)
            ok = ok && part.size() <= 3 && allOf(part, "0123456789");
        if (ok)
            return true;
    }
    const QStringList colons = string.split(QLatin1Char(':'));
    if (colons.size() <= 8) {
        for (const QString& part : colons)
            if (part.size() > 4 || !allOf(part, "0123456789abcdefABCDEF"))
                return false;
        return true;
    }
    return false;
}

FWMSearchStringAndScope::FWMSearchStringAndScope(const QString& string, int32_t scope) : m_scope(scope), m_string(string)
{
    switch (scope) {
    case 1:
    case 2:
        break;
    case 4: {
        m_scope = 7;
        for (int i = 0; i < 114; ++i) {
            if (string.compare(QLatin1String(kProtocolNames[i]), Qt::CaseInsensitive) == 0) {
                m_intValue = i;
                m_scope = 4;
                break;
            }
        }
        break;
    }
    case 5: {
        // The leading number of the word, as a text's integer value reads it.
        const QString t = string.trimmed();
        qsizetype i = 0;
        bool negative = false;
        if (i < t.size() && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+')))
            negative = t[i++] == QLatin1Char('-');
        qint64 value = 0;
        while (i < t.size() && t[i].isDigit() && t[i].unicode() < 128 && value < 0x7fffffff)
            value = value * 10 + (t[i++].unicode() - '0');
        m_intValue = int32_t(negative ? -value : value);
        if (m_intValue == 0)
            m_scope = 7;
        break;
    }
    case 6: {
        static const char* const words[] = {"connected", "disconnected", "denied", "allowed", "incoming", "outgoing"};
        m_scope = 7;
        for (int i = 0; i < 6; ++i) {
            if (string.compare(QLatin1String(words[i]), Qt::CaseInsensitive) == 0) {
                m_intValue = i + 1;
                m_scope = 6;
                break;
            }
        }
        break;
    }
    case 7:
        break;
    default:
        m_isValidIPFragment = isIPFragment(string);
        break;
    }
}
