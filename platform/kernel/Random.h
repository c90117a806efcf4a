#pragma once
// Random bytes from the system's generator (getrandom), for nonces, seeds and secrets.

namespace KPI {

void read_random(void* buffer, unsigned numBytes);

} // namespace KPI
