#pragma once
// The process's session with the daemon: one authenticated Distributed Objects connection, opened by the
// first call of FWDaemonProxy() on the main thread.
//
// Opening: the kernel extension is asked (through the kernel hook below) to accept this process, for the
// per-boot session secret and for the seed of the daemon's service name; then the link connects to the
// service registered under FWDaemonConnectionName(), makes QVComponentData its delegate (every message in
// both directions carries an HMAC keyed with the secret), asks the root object for a session with the
// process's real user id, client type and process id, registers QVNotificationCenter::defaultCenter() for
// the daemon's notifications and serves the connection in the modal-panel and event-tracking modes as well.
// The daemon takes the caller's identity from the socket; the ids sent are informative.
//
// Errors (FWDaemonConnectionError(), FWError codes): 7 the kernel extension is not reachable or refused the
// process, 8 its build does not match or it could not be opened, 9 the daemon could not be reached, gave
// no session, or died. Every later call of FWDaemonProxy() answers the first attempt's result at once.
//
// Death: when the connection dies, the error becomes 9, the session is released, the local notification
// FWDaemonConnectionDidDieNotification is posted (object: FWDaemonProxyConnection::notificationObject())
// and the kernel connection is closed through the hook. The link stays dead: programs quit and are
// started again. A program that prefers to wait for a new daemon (the agent) calls FWDaemonProxyReconnect(),
// which makes a fresh attempt (kernel steps included) and asks the new session to relay the names observed
// before; attempts that keep failing for the same reason log it once.

#include "FWDaemonProtocols.h"
#include "FWError.h"
#include "FWSharedNotificationNames.h"

#include "foundation/Notification.h"

#include <QString>
#include <functional>

// What the link needs of the kernel extension's client (opened, handshake done, secret and seed fetched).
// `open` answers nil on success with the seed and the secret filled in, or the error (7 or 8) that stops
// the attempt; `close` closes the kernel connection. Without a hook the link uses this process's
// kernel-extension client (FWKextClient.h) with the client type set by FWSetClientType.
struct FWDaemonLinkKernel {
    std::function<NS::Ref<FWError>(quint32& seed, QByteArray& secret)> open;
    std::function<void()> close;
    qint32 clientType = 0;
};
void FWSetDaemonLinkKernel(FWDaemonLinkKernel kernel);
// The kernel steps done by the kernel-extension client: loaded-version check, open with the client type, ping,
// build check, authentication, then the seed and the secret (which also keys the command-argument codec).
FWDaemonLinkKernel FWDaemonLinkKernelUsingKextClient(qint32 clientType);

// Programs with windows bound how long a two-way call waits for the daemon, so that a daemon that does not
// answer cannot hang them: once limited (before the first FWDaemonProxy(); every later attempt too), each
// call waits at most FWDaemonReplyTimeLimit() seconds of the process clock for its reply, then raises
// NSPortTimeoutException, which the program reports to the user. The link stays up; a reply that comes
// later is dropped. Without it (the default) a call waits as long as the link lives.
void FWLimitDaemonCallTime(bool limited);
// The settings file's DaemonReplyTimeLimit (seconds, more than 0), else 120.
double FWDaemonReplyTimeLimit();

// The session proxy, or nil. The first call makes the attempt.
NS::Ref<FWDaemonProtocol> FWDaemonProxy();
// The error of the last failure, or nil; asks FWDaemonProxy() first.
NS::Ref<FWError> FWDaemonConnectionError();
// The registered name of the daemon's service for the seed of the last attempt.
QString FWDaemonConnectionName();
// "io.quorv.Ferrowall" followed by three numbers derived from the seed, each in upper-case hexadecimal.
QString FWDaemonConnectionNameForSeed(quint32 seed);
// Drops the current link (without the death notification) and makes a new attempt; answers the session.
NS::Ref<FWDaemonProtocol> FWDaemonProxyReconnect();
// The connection of the current session; nil without one.
NS::Ref<NS::Connection> FWDaemonProxyConnectionForTesting();
// Forgets every state of the link (tests): the next FWDaemonProxy() makes a new attempt.
void FWResetDaemonProxyForTesting();
// Makes `session` the process's session without an attempt (tests that serve the protocol in process).
void FWSetDaemonProxyForTesting(const NS::Ref<FWDaemonProtocol>& session);

// The handler of the connection's death.
class FWDaemonProxyConnection : public NS::Object {
    NS_OBJECT(FWDaemonProxyConnection, NS::Object)
public:
    // The sender of FWDaemonConnectionDidDieNotification.
    static const NS::Object* notificationObject();
    static void postDaemonConnectionDidDieNotification(const NS::Notification& notification);
};
