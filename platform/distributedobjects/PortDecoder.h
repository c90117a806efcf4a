#pragma once
// The decoder of Distributed Objects messages (the counterpart of PortCoder). Input comes from another
// process and is bounded: the sequential decoder's limits apply, only the classes registered with
// PortCoder::registerByCopyClass are decoded by copy, a reference to one of our objects must name an object
// exported on this connection, and a reference to the peer's object becomes a proxy (NS::DistantObject).
// Every violation raises NSInvalidUnarchiveOperationException.

#include "foundation/Unarchiver.h"

namespace NS {

class Connection;

class PortDecoder : public Unarchiver {
public:
    static Limits portLimits();

    PortDecoder(Connection& connection, const QByteArray& payload);

    Connection& connection() const { return m_connection; }
    // Raises when the payload holds more than what was decoded.
    void finish();

protected:
    ObjectRef decodeObjectReference() override;

private:
    Connection& m_connection;
};

} // namespace NS
