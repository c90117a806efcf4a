// kernelhost [--boot-args "ARGS"] [--darwin-release X.Y.Z]
// Runs the kernel host until SIGTERM or SIGINT (see KernelHost.h for its sockets and log file).

#include "kernel/BootArgs.h"
#include "kernelhost/KernelHost.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--boot-args" && i + 1 < argc) {
            KPI::BootArgs::set(argv[++i]);
        } else if (a == "--darwin-release" && i + 1 < argc) {
            if (!KPI::BootArgs::setDarwinRelease(argv[++i])) {
                std::fprintf(stderr, "kernelhost: bad Darwin release %s\n", argv[i]);
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: kernelhost [--boot-args \"ARGS\"] [--darwin-release X.Y.Z]\n");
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
