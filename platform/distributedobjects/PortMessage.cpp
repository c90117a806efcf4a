#include "distributedobjects/PortMessage.h"

#include <QtEndian>
#include <algorithm>

namespace NS {

namespace {

void appendU16(QByteArray& out, quint16 v)
{
    const quint16 le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&le), sizeof le);
}
void appendU32(QByteArray& out, quint32 v)
{
    const quint32 le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&le), sizeof le);
}
void appendU64(QByteArray& out, quint64 v)
{
    const quint64 le = qToLittleEndian(v);
    out.append(reinterpret_cast<const char*>(&le), sizeof le);
}
template <class T> T readLE(const QByteArray& data, qsizetype at) { return qFromLittleEndian<T>(data.constData() + at); }

} // namespace

bool PortMessage::isValidSelector(const QString& selector)
{
    if (selector.isEmpty() || selector.size() > MaxSelectorLength)
        return false;
    for (QChar c : selector) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == ':';
        if (!ok)
            return false;
    }
    return true;
}

QByteArray PortMessage::headerData() const
{
    const QByteArray sel = kind == Kind::Request ? selector.toLatin1() : QByteArray();
    QByteArray out;
    out.reserve(HeaderSize + sel.size());
    out.append(char(kind));
    out.append(char(kind == Kind::Request && oneway ? 1 : 0));
    appendU16(out, quint16(sel.size()));
    appendU32(out, sequence);
    appendU64(out, kind == Kind::Request ? target : 0);
    out.append(sel);
    return out;
}

QByteArray PortMessage::frame() const
{
    const QByteArray header = headerData();
    const qsizetype body = 4 + 4 + header.size() + 4 + payload.size() + authenticationData.size();
    QByteArray out;
    out.reserve(4 + body);
    appendU32(out, quint32(body));
    out.append(char(Version));
    out.append(char(2));
    appendU16(out, quint16(authenticationData.size()));
    appendU32(out, quint32(header.size()));
    out.append(header);
    appendU32(out, quint32(payload.size()));
    out.append(payload);
    out.append(authenticationData);
    return out;
}

bool PortMessage::parseHeader(const QByteArray& header, PortMessage& m, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (header.size() < HeaderSize)
        return fail(QStringLiteral("header of %1 bytes is too short").arg(header.size()));
    const quint8 kind = quint8(header.at(0));
    const quint8 flags = quint8(header.at(1));
    const quint16 selLength = readLE<quint16>(header, 2);
    const quint32 sequence = readLE<quint32>(header, 4);
    const quint64 target = readLE<quint64>(header, 8);
    if (kind < 1 || kind > 4)
        return fail(QStringLiteral("unknown message kind %1").arg(kind));
    if (header.size() != HeaderSize + selLength)
        return fail(QStringLiteral("header length does not match its selector length"));
    m.kind = Kind(kind);
    if (m.kind == Kind::Request) {
        if (flags > 1)
            return fail(QStringLiteral("unknown request flags 0x%1").arg(flags, 0, 16));
        m.oneway = flags == 1;
        if (selLength == 0 || selLength > MaxSelectorLength)
            return fail(QStringLiteral("request without a valid selector length"));
        m.selector = QString::fromLatin1(header.constData() + HeaderSize, selLength);
        if (!isValidSelector(m.selector))
            return fail(QStringLiteral("malformed selector"));
        if (m.oneway != (sequence == 0))
            return fail(QStringLiteral("sequence number does not match the one-way flag"));
        m.target = target;
    } else {
        if (flags != 0 || selLength != 0 || target != 0)
            return fail(QStringLiteral("reply or release with request fields"));
        m.oneway = false;
        m.selector.clear();
        m.target = 0;
        if ((m.kind == Kind::Release) != (sequence == 0))
            return fail(QStringLiteral("bad sequence number for this kind of message"));
    }
    m.sequence = sequence;
    return true;
}

std::optional<PortMessage> PortMessage::takeFrame(const QByteArray& buffer, qsizetype* consumed, QString* error,
                                                  quint32 maxFrameSize)
{
    *consumed = 0;
    if (buffer.size() < 4)
        return std::nullopt;
    const quint32 length = readLE<quint32>(buffer, 0);
    if (length > std::min(maxFrameSize, MaxFrameSize) || length < 4 + 4 + HeaderSize + 4) {
        if (error)
            *error = QStringLiteral("frame length %1 out of range").arg(length);
        return std::nullopt;
    }
    if (buffer.size() - 4 < qsizetype(length))
        return std::nullopt; // not complete yet
    auto fail = [&](const QString& why) -> std::optional<PortMessage> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const qsizetype end = 4 + qsizetype(length);
    const quint8 version = quint8(buffer.at(4));
    const quint8 count = quint8(buffer.at(5));
    const quint16 authLength = readLE<quint16>(buffer, 6);
    if (version != Version)
        return fail(QStringLiteral("unknown frame version %1").arg(version));
    if (count != 2)
        return fail(QStringLiteral("frame with %1 components").arg(count));
    if (authLength > MaxAuthenticationSize)
        return fail(QStringLiteral("authentication data of %1 bytes").arg(authLength));
    qsizetype pos = FramePrefixSize;
    QByteArray components[2];
    for (QByteArray& component : components) {
        if (end - pos < 4)
            return fail(QStringLiteral("frame ends inside a component length"));
        const quint32 clen = readLE<quint32>(buffer, pos);
        pos += 4;
        if (qsizetype(clen) > end - pos)
            return fail(QStringLiteral("component of %1 bytes exceeds its frame").arg(clen));
        component = buffer.mid(pos, clen);
        pos += clen;
    }
    if (end - pos != authLength)
        return fail(QStringLiteral("frame length does not match its contents"));
    PortMessage m;
    QString why;
    if (!parseHeader(components[0], m, &why))
        return fail(why);
    m.payload = components[1];
    m.authenticationData = buffer.mid(pos, authLength);
    *consumed = end;
    return m;
}

} // namespace NS
