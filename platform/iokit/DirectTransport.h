#pragma once
// The in-process transport: IOKitLib's functions reach the kernel classes of the same process directly, for
// tests and benchmarks. Requests run on the calling thread; kernel messages are delivered on the thread that
// sends them. The calling process of a request is the thread's KPI process when one is set
// (KPI::ThreadContext, e.g. a simulated process), else this process.
//
//     IOKitUser::setTransport(std::make_shared<IO::DirectTransport>());

#include "iokit/CallContext.h"
#include "iokit/user/Transport.h"

#include <functional>

namespace IO {

class DirectTransport : public IOKitUser::Transport {
public:
    using Identity = std::function<CallerCredentials()>;
    explicit DirectTransport(Identity identity = {});

    IOReturn lookup(const std::string& name) override;
    IOReturn open(const std::string& name, uint32_t type, std::shared_ptr<IOKitUser::Connection>* connection) override;

    static CallerCredentials defaultIdentity();

private:
    Identity m_identity;
};

} // namespace IO
