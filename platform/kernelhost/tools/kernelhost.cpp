// kernelhost [--boot-args "ARGS"] [--darwin-release X.Y.Z] [--system-wide [--queue N]]
// Runs the kernel host until SIGTERM or SIGINT (see KernelHost.h for its sockets and log file).
// --system-wide (root only) decides every new connection of the host's network namespace through netfilter
// queue N (default 0); see SystemWideDriver.h.

#include "kernel/BootArgs.h"
#include "kernelhost/KernelHost.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>

int main(int argc, char** argv)
{
    // Records of sockets come and go by the thousand between two sweeps: memory the heap has once held stays
    // held, instead of going back to the system after every sweep and faulting in again page by page on the
    // next connects (a page fault costs several microseconds in a virtual machine). The heap then stays at
    // its peak, which the bounds on records keep.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 4 << 20);
    bool systemWide = false;
    long queue = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--boot-args" && i + 1 < argc) {
            KPI::BootArgs::set(argv[++i]);
        } else if (a == "--darwin-release" && i + 1 < argc) {
            if (!KPI::BootArgs::setDarwinRelease(argv[++i])) {
                std::fprintf(stderr, "kernelhost: bad Darwin release %s\n", argv[i]);
                return 2;
            }
        } else if (a == "--system-wide") {
            systemWide = true;
        } else if (a == "--queue" && i + 1 < argc) {
            char* end = nullptr;
            queue = std::strtol(argv[++i], &end, 10);
            if (!*argv[i] || *end || queue < 0 || queue > 65535) {
                std::fprintf(stderr, "kernelhost: bad queue number %s\n", argv[i]);
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: kernelhost [--boot-args \"ARGS\"] [--darwin-release X.Y.Z] "
                                 "[--system-wide [--queue N]]\n");
            return 2;
        }
    }
    // Signals are taken by sigwait below; every thread started later inherits the blocked set.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    KernelHost::KernelHost host;
    if (systemWide)
        host.enableSystemWide(uint16_t(queue));
    std::string error;
    if (!host.start(&error)) {
        std::fprintf(stderr, "kernelhost: %s\n", error.c_str());
        return 1;
    }
    int signal = 0;
    sigwait(&signals, &signal);
    host.stop();
    return 0;
}
