// kextstat [-l] [-k] [-b <bundle identifier>]...: lists the kernel extensions the running kernel host has
// loaded, one line each: Index Refs Address Size Wired Name (Version). -l leaves out the header line, -b
// limits the list to the named extensions, -k is accepted (there are no built-in components to hide).

#include "kernelhost/ControlProtocol.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

int main(int argc, char** argv)
{
    bool header = true;
    std::set<std::string> only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-l") == 0) {
            header = false;
        } else if (std::strcmp(argv[i], "-k") == 0) {
        } else if (std::strcmp(argv[i], "-b") == 0 && i + 1 < argc) {
            only.insert(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: kextstat [-l] [-k] [-b bundle_id]...\n");
            return 2;
        }
    }
    int status = 0;
    std::string text;
    if (!KernelHost::controlRequest(KernelHost::kControlStat, {}, &status, &text) || status != 0) {
        std::fprintf(stderr, "kextstat: %s\n", text.c_str());
        return 1;
    }
    if (header)
        std::printf("%s\n", KernelHost::kextstatHeader().c_str());
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        KernelHost::LoadedKext k;
        std::istringstream fields(line);
        std::string tag, refs, address, size;
        if (!std::getline(fields, tag, '\t') || !std::getline(fields, refs, '\t') ||
            !std::getline(fields, address, '\t') || !std::getline(fields, size, '\t') ||
            !std::getline(fields, k.identifier, '\t') || !std::getline(fields, k.version, '\t'))
            continue;
        if (!only.empty() && !only.count(k.identifier))
            continue;
        k.tag = static_cast<uint32_t>(std::strtoul(tag.c_str(), nullptr, 10));
        k.references = static_cast<uint32_t>(std::strtoul(refs.c_str(), nullptr, 10));
        k.address = static_cast<uintptr_t>(std::strtoull(address.c_str(), nullptr, 10));
        k.size = static_cast<size_t>(std::strtoull(size.c_str(), nullptr, 10));
        std::printf("%s\n", KernelHost::kextstatLine(k).c_str());
    }
    return 0;
}
