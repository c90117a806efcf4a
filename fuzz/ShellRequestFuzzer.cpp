// Requests to the installer's root helper, as its parent writes them to the helper's standard input: decoded
// one after another until the input ends or a request is refused.

#include "FuzzSupport.h"

#include "QVShell.h"

#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FWFuzz::quietSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = memfd_create("request", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (size > 0 && write(fd, data, size) != ssize_t(size)) {
        close(fd);
        return 0;
    }
    lseek(fd, 0, SEEK_SET);
    std::vector<QByteArray> request;
    size_t total = 0;
    while (QVShellReadRequest(fd, &request)) {
        if (request.empty() || request.size() % 2 != 1)
            abort(); // a command and pairs, always
        for (const QByteArray& s : request)
            total += size_t(s.size()) + 4;
        if (total > size)
            abort(); // every string comes from bytes of its own
    }
    close(fd);
    return 0;
}
