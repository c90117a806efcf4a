// kextload <bundle path>: asks the running kernel host to load a kernel extension bundle.

#include "kernelhost/ControlProtocol.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kextload <bundle path>\n");
        return 2;
    }
    char resolved[PATH_MAX];
    if (!realpath(argv[1], resolved)) {
        std::fprintf(stderr, "kextload: %s: no such bundle\n", argv[1]);
        return 1;
    }
    int status = 0;
    std::string text;
    if (!KernelHost::controlRequest(KernelHost::kControlLoad, resolved, &status, &text)) {
        std::fprintf(stderr, "kextload: %s\n", text.c_str());
        return 1;
    }
    std::fprintf(status == 0 ? stdout : stderr, "%s%s\n", status == 0 ? "" : "kextload: ", text.c_str());
    return status == 0 ? 0 : 1;
}
