#pragma once
// One opened user client as both transports (the socket server and the in-process transport) drive it: open
// through the service's newUserClient, then the client's requests, each run on the calling thread acting for
// the calling process; close, or death of the client's process; and the forced end when the service goes
// away (an extension unloads), which closes the client and cuts the transport.
//
// After close, death or the forced end, requests answer MACH_SEND_INVALID_DEST. The user client is released
// when the connection object goes away (the transport keeps it while requests run), or by the forced end;
// the connection keeps the code of the service's owner loaded until then.

#include "iokit/CallContext.h"
#include "iokit/ExternalMethod.h"
#include "iokit/NotificationPort.h"
#include "iokit/UserClient.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace IO {

class UserClientConnection {
public:
    ~UserClientConnection();
    UserClientConnection(const UserClientConnection&) = delete;
    UserClientConnection& operator=(const UserClientConnection&) = delete;

    // Finds the registered service `name` (kIOReturnNotFound when there is none) and asks it for a user
    // client of `type` on behalf of `caller`; the service's code when it refuses.
    static IOReturn open(const std::string& name, uint32_t type, const CallerCredentials& caller,
                         std::shared_ptr<MessageSink> sink, std::shared_ptr<UserClientConnection>* connection);

    IOReturn call(const CallerCredentials& caller, ExternalMethodArguments* arguments);
    IOReturn setNotificationPort(const CallerCredentials& caller, uint32_t type, uint64_t reference);
    // On success *fd is a new descriptor of the memory (the caller closes it).
    IOReturn mapMemory(const CallerCredentials& caller, uint32_t type, uint32_t options, int* fd, uint64_t* size);
    IOReturn close(const CallerCredentials& caller);
    void died(); // the client's side went away without closing

    bool isOpen() const;
    const CallerCredentials& opener() const { return m_opener; }

    // Called once when the kernel side ends the connection (forced end), so the transport cuts it.
    void setDisconnectHandler(std::function<void()> handler);

    // Ends every connection to a user client of `service`: clientDied for those still open, the transport
    // cut, then waits until no request of theirs is running and releases their user clients. Used before a
    // service is torn down (and its extension's code unloaded).
    static void closeClientsOf(Service* service);

private:
    UserClientConnection() = default;
    bool enter();  // false when the connection no longer takes requests
    void leave();
    void endClient(bool died);

    std::shared_ptr<void> m_module; // the code of the user client: let go of last
    UserClient* m_client = nullptr;
    Service* m_service = nullptr;
    CallerCredentials m_opener;
    std::shared_ptr<MessageSink> m_sink;
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_running = 0;
    bool m_open = true;
    std::function<void()> m_disconnect;
};

} // namespace IO
