#pragma once
// The decoder of Distributed Objects messages (the counterpart of PortCoder). Input comes from another
// process and is bounded: the sequential decoder's limits apply, with a bound on values that grows with the
// payload's size (see limitsForPayloadSize), only the classes registered with
// PortCoder::registerByCopyClass are decoded by copy, a reference to one of our objects must name an object
// exported on this connection, and a reference to the peer's object becomes a proxy (NS::DistantObject).
// Every violation raises NSInvalidUnarchiveOperationException.

#include "foundation/Unarchiver.h"

namespace NS {

class Connection;

class PortDecoder : public Unarchiver {
public:
    // A message may hold one value per BytesPerValue bytes of payload (at least MinimumValues): what decoding
    // can allocate grows with what the peer sent, never with a count it claims, and a reply of any size
    // a frame carries is read. Every value takes at least one byte and a model object's values take well
    // over four on average (tags, lengths, fixed-size fields that are no values); a value costs a few dozen
    // bytes of memory (a QVariant in a list, a map node), so a hostile message of nothing but one-byte
    // values makes the decoder hold about ten times its own size, twenty at the peak while a list grows.
    static constexpr qsizetype BytesPerValue = 4;
    static constexpr qsizetype MinimumValues = 16 * 1024;
    static Limits limitsForPayloadSize(qsizetype size);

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
