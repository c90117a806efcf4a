// rtnetlink messages from a socket (dump answers and change announcements): decoded as the network source
// decodes them, then used as the daemon uses them: the state's default route, network signature and local
// address sets are computed from what decoded.

#include "FuzzSupport.h"

#include "FWDLocalAddresses.h"
#include "FWDNetlinkDecoder.h"
#include "FWDNetworkSignatureMonitor.h"

#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FWDNetlinkBatch batch;
    FWDDecodeNetlinkMessages(data, size, &batch);
    if (batch.links.size() + batch.addresses.size() + batch.routes.size() + batch.neighbours.size() > qsizetype(size))
        abort(); // every object comes from bytes of its own

    auto source = std::make_shared<FWDScriptedNetworkSource>();
    FWDNetworkState& state = source->script();
    state.links = batch.links;
    state.addresses = batch.addresses;
    state.routes = batch.routes;
    state.neighbours = batch.neighbours;
    for (FWDNetworkAddress& address : state.addresses)
        if (const FWDNetworkLink* link = state.linkWithIndex(address.interfaceIndex))
            address.interfaceName = link->name;
    (void)FWDDefaultRouteInterfaceName(state);
    (void)FWDNetworkSignatureFromDynamicStore(state, false);
    (void)FWDNetworkSignatureFromDynamicStore(state, true);

    FWDNetworkSource::setShared(source);
    FWDLocalAddresses::reset();
    FWDLocalAddresses::updateAllAddresses();
    (void)FWDLocalNetworkAddresses();
    FWDLocalAddresses::reset();
    FWDNetworkSource::setShared(nullptr);
    return 0;
}
