#pragma once
// What every fuzz target shares: a private FERROWALL_ROOT (so nothing touches the machine's files), quiet
// logs (a fuzzer runs each input thousands of times a second, and decoders log what they refuse), and the
// model's decoding allow-list.

#include "foundation/Log.h"
#include "kernel/KernelLog.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace FWFuzz {

// A private directory for the targets' Unix sockets, short enough for any socket name whatever the checkout
// path (FERROWALL_ROOT lies in the build tree).
inline std::string socketDirectory()
{
    static std::string dir = [] {
        char name[] = "/tmp/fwfuzz-XXXXXX";
        if (!::mkdtemp(name))
            abort();
        static std::string made = name;
        std::atexit([] { std::filesystem::remove_all(made); });
        return made;
    }();
    return dir;
}

// Call once from LLVMFuzzerInitialize.
inline void quietSetUp()
{
    if (!std::getenv("FERROWALL_ROOT"))
        ::setenv("FERROWALL_ROOT", socketDirectory().c_str(), 1);
    if (!std::getenv("FW_FUZZ_VERBOSE")) {
        NS::setLogSink([](const NS::LogRecord&) {});
        KPI::KernelLog::setCapacity(16);
    }
}

// Reads the input as a sequence of chunks, each a 16-bit little-endian length and that many bytes (the
// last one gets what is left). Lets one input carry several packets or buffers.
class Chunks {
public:
    Chunks(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_at >= m_size; }
    std::string next()
    {
        if (m_size - m_at < 2) {
            std::string rest(reinterpret_cast<const char*>(m_data + m_at), m_size - m_at);
            m_at = m_size;
            return rest;
        }
        size_t length = m_data[m_at] | (size_t(m_data[m_at + 1]) << 8);
        m_at += 2;
        if (length > m_size - m_at)
            length = m_size - m_at;
        std::string chunk(reinterpret_cast<const char*>(m_data + m_at), length);
        m_at += length;
        return chunk;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

inline std::string chunk(const std::string& bytes)
{
    std::string out;
    out.push_back(char(bytes.size() & 0xff));
    out.push_back(char((bytes.size() >> 8) & 0xff));
    return out + bytes;
}

} // namespace FWFuzz
