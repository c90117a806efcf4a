#pragma once
// A service object of the kernel side. Its life, driven by whoever loads it (the kernel host, or a test):
// init (with properties) -> probe (a null answer refuses the match) -> attach to the provider -> start ->
// registerService (visible to clients by name) ... terminate / finalize -> stop -> detach -> free.
// newUserClient makes the user clients that IOServiceOpen asks for.

#include "iokit/IOReturn.h"
#include "iokit/Object.h"
#include "kernel/Process.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace IO {

class UserClient;

using Properties = std::map<std::string, std::string>;
using IOOptionBits = uint32_t;

class Service : public Object {
public:
    virtual bool init(const Properties* properties = nullptr);
    // This service when it matches `provider` (the score may be changed), else null.
    virtual Service* probe(Service* provider, int32_t* score);
    virtual bool start(Service* provider);
    virtual void stop(Service* provider);
    // Begins termination: marks the service inactive, unregisters it, then stop, finalize and detach. False
    // when refused (an override) or already inactive.
    virtual bool terminate(IOOptionBits options = 0);
    virtual bool finalize(IOOptionBits options);
    // Creates, initialises (initWithTask), attaches and starts a user client of `type`. The base answers
    // kIOReturnUnsupported.
    virtual IOReturn newUserClient(KPI::task_t owningTask, void* securityID, uint32_t type,
                                   const Properties* properties, UserClient** handler);

    // Makes the service visible to IOServiceGetMatchingService by its name.
    void registerService(IOOptionBits options = 0);
    bool attach(Service* provider); // retains the provider
    void detach(Service* provider);
    Service* getProvider() const { return m_provider; }
    bool isInactive() const { return m_inactive.load(); }

    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    const Properties& getProperties() const { return m_properties; }

protected:
    void free() override;
    bool markInactive() { return !m_inactive.exchange(true); } // true for the first caller

private:
    friend class Registry;
    std::string m_name = "IOService";
    Properties m_properties;
    Service* m_provider = nullptr;
    std::atomic<bool> m_inactive{false};
};

} // namespace IO
