#include "kernel/sim/SimExecStack.h"

#include <cstring>

namespace KPI {

SimExecStack::Image SimExecStack::build(user_addr_t stackTop) const
{
    const size_t word = is64 ? 8 : 4;
    static const std::string kPrefix = "executable_path=";

    // String area, in order, with the offset of each string inside it.
    std::string strings;
    auto add = [&](const std::string& s) {
        const size_t at = strings.size();
        strings += s;
        strings.push_back('\0');
        return at;
    };
    const size_t pathAt = add(kPrefix + executablePath);
    std::vector<size_t> argAt, envAt, appleAt;
    for (const auto& s : arguments)
        argAt.push_back(add(s));
    for (const auto& s : environment)
        envAt.push_back(add(s));
    appleAt.push_back(appleHeadPointsAtPath ? pathAt + kPrefix.size() : pathAt);
    for (const auto& s : appleStrings)
        appleAt.push_back(add(s));

    const size_t topPad = 16;
    size_t stringsSize = strings.size();
    const size_t vectorWords = 1 + argAt.size() + 1 + envAt.size() + 1 + appleAt.size() + 1;
    size_t total = vectorWords * word + stringsSize + topPad;
    total = (total + 15) & ~size_t(15);
    Image image;
    image.base = stackTop - total;
    image.bytes.assign(total, 0);
    const size_t stringsOffset = total - topPad - stringsSize;
    std::memcpy(image.bytes.data() + stringsOffset, strings.data(), stringsSize);
    const user_addr_t stringsBase = image.base + stringsOffset;

    size_t at = 0;
    auto putWord = [&](uint64_t value) {
        if (is64)
            std::memcpy(image.bytes.data() + at, &value, 8);
        else {
            const uint32_t v = uint32_t(value);
            std::memcpy(image.bytes.data() + at, &v, 4);
        }
        at += word;
    };
    putWord(arguments.size());
    for (size_t a : argAt)
        putWord(stringsBase + a);
    putWord(0);
    for (size_t e : envAt)
        putWord(stringsBase + e);
    putWord(0);
    image.appleVector = image.base + at;
    for (size_t a : appleAt)
        putWord(stringsBase + a);
    putWord(0);
    image.pathString = stringsBase + pathAt + kPrefix.size();
    return image;
}

} // namespace KPI
