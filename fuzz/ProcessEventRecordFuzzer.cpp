// A record of perf's task-event rings as the process events' reader copies it out of a ring and decodes it:
// an exec or exit only from a whole record of a main thread, whatever the record claims of its size. The same
// bytes as a record of the BPF source's ring: an exec or exit only from a whole one.

#include "kernel/linux/ProcConnector.h"

#include <cstdint>
#include <cstdlib>
#include <linux/perf_event.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> record(data, data + size); // exact length, so reads past it are caught
    bool lost = false;
    const auto event = KPI::ProcConnector::decodeRecord(record.data(), record.size(), &lost);
    // The shortest record that reports: an exec's (header, two ids, a name of at least its end padded to 8
    // bytes, the ids and time that end every record).
    if (event && (event->pid <= 0 || record.size() < sizeof(perf_event_header) + 8 + 8 + 16))
        abort();
    const auto bpf = KPI::ProcConnector::decodeBpfRecord(record.data(), record.size());
    if (bpf && (bpf->pid <= 0 || record.size() < 16))
        abort();
    return 0;
}
