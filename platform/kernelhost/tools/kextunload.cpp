// kextunload <bundle path> | kextunload -b <bundle identifier>: asks the running kernel host to unload a
// kernel extension. Fails while the extension refuses to stop.

#include "kernelhost/ControlProtocol.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    KernelHost::ControlOperation operation;
    std::string argument;
    if (argc == 3 && std::strcmp(argv[1], "-b") == 0) {
        operation = KernelHost::kControlUnloadIdentifier;
        argument = argv[2];
    } else if (argc == 2 && argv[1][0] != '-') {
        operation = KernelHost::kControlUnloadPath;
        char resolved[PATH_MAX];
        argument = realpath(argv[1], resolved) ? resolved : argv[1];
    } else {
        std::fprintf(stderr, "usage: kextunload <bundle path> | kextunload -b <bundle identifier>\n");
        return 2;
    }
    int status = 0;
    std::string text;
    if (!KernelHost::controlRequest(operation, argument, &status, &text)) {
        std::fprintf(stderr, "kextunload: %s\n", text.c_str());
        return 1;
    }
    std::fprintf(status == 0 ? stdout : stderr, "%s%s\n", status == 0 ? "" : "kextunload: ", text.c_str());
    return status == 0 ? 0 : 1;
}
