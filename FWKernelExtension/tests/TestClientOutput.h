#pragma once
// Reading what fwkext_test_client prints: one line "<step> 0x<result>" for each step it ran.

#include "kernel/IOReturn.h"

#include <cstdio>
#include <string>

namespace fwtest {

// The result `step` printed in `output` ("0x..."); "missing" when the step printed none.
inline std::string resultOf(const std::string& output, const std::string& step)
{
    const size_t at = output.find(step + " 0x");
    if (at == std::string::npos)
        return "missing";
    return output.substr(at + step.size() + 1, output.find('\n', at) - at - step.size() - 1);
}

// `r` as the test client prints it.
inline std::string code(kern_return_t r)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", unsigned(r));
    return text;
}

} // namespace fwtest
