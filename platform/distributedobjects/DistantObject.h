#pragma once
// A proxy: this process's stand-in for an object of the peer of a connection. Messages reach it through a
// protocol proxy (Protocol.h: P::proxyWithTarget(distantObject)), which encodes them from the protocol's
// declaration. While a proxy lives, the peer keeps its object exported; when the last reference to the proxy
// goes, the connection tells the peer (a release message). The same remote object received again while its
// proxy lives gives the same proxy, so identity holds. A proxy retains its connection.

#include "foundation/Object.h"

namespace NS {

class Connection;

class DistantObject : public Object {
    NS_OBJECT(DistantObject, Object)
public:
    DistantObject(const Ref<Connection>& connection, quint64 remoteID);
    ~DistantObject() override;

    Ref<Connection> connectionForProxy() const { return m_connection; }
    // The object's id on the peer's side (0: its root object).
    quint64 remoteObjectID() const { return m_remoteID; }

    QString description() const override;

private:
    Ref<Connection> m_connection;
    quint64 m_remoteID;
};

} // namespace NS
