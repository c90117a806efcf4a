#pragma once
// The strings an exec leaves at the top of a new process's user stack, laid out as the kernel does (from low
// to high addresses): argc, the argument pointers and a null word, the environment pointers and a null word,
// the "apple" pointers and a null word, then the string area: "executable_path=" with the path, the argument
// strings, the environment strings and the other apple strings, each terminated, padded up to the stack top.
// Pointer words are 8 bytes for 64-bit processes and 4 for 32-bit ones; apple[0] names the executable path.

#include "kernel/Types.h"

#include <string>
#include <vector>

namespace KPI {

struct SimExecStack {
    std::string executablePath;
    std::vector<std::string> arguments;   // argv[0] first
    std::vector<std::string> environment; // "NAME=value"
    std::vector<std::string> appleStrings; // further apple strings after executable_path
    bool is64 = true;
    // apple[0] points at the path itself, past its "executable_path=" prefix (instead of at the prefix).
    bool appleHeadPointsAtPath = false;

    struct Image {
        user_addr_t base = 0;       // lowest address (argc)
        std::vector<uint8_t> bytes; // ends at the stack top
        user_addr_t appleVector = 0; // address of apple[0]
        user_addr_t pathString = 0;  // address of the path (after the prefix)
    };
    Image build(user_addr_t stackTop) const;
};

} // namespace KPI
