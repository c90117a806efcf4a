#pragma once
// The transport to the kernel host over its Unix SOCK_SEQPACKET socket (WireProtocol.h describes the
// sockets and frames). Each calling thread of each process gets its own call channel on a connection, made
// on its first call; a reader thread of the opening process receives the kernel's messages and notices the
// death of the connection.

#include "iokit/user/Transport.h"

#include <string>

namespace IOKitUser {

class SocketTransport : public Transport {
public:
    explicit SocketTransport(std::string socketPath = {}); // empty: IOKitWire::ioKitSocketPath() at each use

    IOReturn lookup(const std::string& name) override;
    IOReturn open(const std::string& name, uint32_t type, std::shared_ptr<Connection>* connection) override;

private:
    int connectSocket() const; // -1 when the host cannot be reached
    std::string m_path;
};

} // namespace IOKitUser
