// Datagrams of the kernel's process-event connector, decoded as the process watch decodes them: every
// reported exec comes from a whole message of its own.

#include "FuzzSupport.h"

#include "tLineEntry.h"

#include <linux/connector.h>
#include <linux/netlink.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<qint32> execs = tLineEntry::execsInConnectorDatagram(data, size);
    if (execs.size() * NLMSG_LENGTH(sizeof(cn_msg)) > size)
        abort();
    return 0;
}
