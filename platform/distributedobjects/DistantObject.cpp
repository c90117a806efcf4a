#include "distributedobjects/DistantObject.h"
#include "distributedobjects/Connection.h"

namespace NS {

NS_DEFINE_CLASS(DistantObject, 0)

DistantObject::DistantObject(const Ref<Connection>& connection, quint64 remoteID)
    : m_connection(connection), m_remoteID(remoteID)
{
}

DistantObject::~DistantObject()
{
    if (m_connection)
        m_connection->proxyDidGo(m_remoteID, this);
}

QString DistantObject::description() const
{
    return QStringLiteral("<DistantObject: %1 of %2>")
        .arg(m_remoteID)
        .arg(m_connection ? m_connection->description() : QStringLiteral("no connection"));
}

} // namespace NS
