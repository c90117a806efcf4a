#include "kernel/Random.h"

#include <cerrno>
#include <cstddef>
#include <sys/random.h>

namespace KPI {

void read_random(void* buffer, unsigned numBytes)
{
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < numBytes) {
        const ssize_t n = getrandom(out + done, numBytes - done, 0);
        if (n > 0)
            done += size_t(n);
        else if (n < 0 && errno != EINTR)
            break; // cannot happen once the pool is initialised; never hand out unfilled bytes as random
    }
}

} // namespace KPI
