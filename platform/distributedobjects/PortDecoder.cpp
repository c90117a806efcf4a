#include "distributedobjects/PortDecoder.h"
#include "distributedobjects/Connection.h"
#include "distributedobjects/DistantObject.h"
#include "distributedobjects/PortCoder.h"

#include <algorithm>

namespace NS {

PortDecoder::Limits PortDecoder::limitsForPayloadSize(qsizetype size)
{
    Limits limits;
    limits.maxTotalSize = PortMessage::MaxFrameSize;
    limits.maxObjects = std::max(MinimumValues, size / BytesPerValue);
    limits.maxDepth = 64;
    return limits;
}

PortDecoder::PortDecoder(Connection& connection, const QByteArray& payload)
    : Unarchiver(payload, limitsForPayloadSize(payload.size())), m_connection(connection)
{
    setAllowedClasses(PortCoder::byCopyClasses());
}

void PortDecoder::finish()
{
    if (!isAtEnd())
        raiseMalformed(QStringLiteral("the message holds more values than its method takes"));
}

ObjectRef PortDecoder::decodeObjectReference()
{
    const quint8 mark = peekByte();
    if (mark == 'P') {
        readByte();
        const quint64 id = readUInt64();
        return m_connection.proxyForRemoteObject(id);
    }
    if (mark == 'L') {
        readByte();
        const quint64 id = readUInt64();
        ObjectRef object = m_connection.exportedObject(id);
        if (!object)
            raiseMalformed(QStringLiteral("reference to object %1, which this side never passed").arg(id));
        return object;
    }
    return Unarchiver::decodeObjectReference();
}

} // namespace NS
