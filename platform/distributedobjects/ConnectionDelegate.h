#pragma once
// The delegate of a Distributed Objects connection. Both methods are optional (nullopt: "does not
// answer"). The sending side's delegate signs each message; the receiving side's delegate checks it:
//   - authenticationDataForComponents: the message's components (the header and payload data, in order;
//     see PortMessage.h) → the authentication data sent with the message;
//   - authenticateComponents: the received components and authentication data (empty when the sender gave
//     none) → whether to accept the message. A refused message is dropped and logged; a refused two-way
//     request is answered with NSFailedAuthenticationException, a refused reply fails its call with it. A
//     client of a service that has not yet had a message accepted gets only a few such answers: the message
//     that fails after them ends its connection (Connection.h).
// A connection does not retain its delegate; connections accepted by a service inherit the service's.

#include <QByteArray>
#include <QVariantList>
#include <optional>

namespace NS {

class ConnectionDelegate {
public:
    virtual ~ConnectionDelegate() = default;

    virtual std::optional<QByteArray> authenticationDataForComponents(const QVariantList& components)
    {
        (void)components;
        return std::nullopt;
    }
    virtual std::optional<bool> authenticateComponents(const QVariantList& components, const QByteArray& data)
    {
        (void)components;
        (void)data;
        return std::nullopt;
    }
};

} // namespace NS
