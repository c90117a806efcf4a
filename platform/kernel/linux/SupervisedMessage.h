#pragma once
// The control messages of a supervised program's sendmsg that the kernel host may pass on when it performs the
// send itself: only those that need no privilege (IP packet info, TOS, TTL; IPv6 packet info, hop limit,
// traffic class, don't-fragment; UDP segmentation), because the host's own privileges would otherwise apply.
// The bytes come from the program's memory and are checked as untrusted: every header must lie inside them.

#include <cstddef>
#include <cstdint>

namespace KPI {

bool supervisedControlAllowed(const uint8_t* bytes, size_t length);

} // namespace KPI
