#pragma once
// Builds rule-table buffers in the upload format, as the daemon's encoder writes them: one block per rule
// (header, key, padding to the header size, then the address ranges). Addresses are given as text.
// Header-only, shared by the tests and the rule-lookup benchmark.

#include "FWKernelInterface.h"

#include "kernel/sim/SimProcess.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace FWKTest {

struct AddressRange {
    AddressRange(const char* single) : first(single) {}
    AddressRange(std::string from, std::string to = {}) : first(std::move(from)), last(std::move(to)) {}
    std::string first;
    std::string last; // empty: same as first
};

struct RuleBlock {
    uint64_t baseIdentifier = 1;
    uint64_t version = 1;
    uint32_t priority = 100;
    uint32_t userID = 0;
    uint16_t firstPort = 0;
    uint16_t lastPort = 65535;
    uint16_t protocol = 0;
    uint8_t flags = kFWKRuleOutgoing | kFWKRuleAnyUser;
    uint8_t action = kFWKRuleActionAllow;
    uint16_t blockFlags = 0;
    std::string path; // per-executable blocks
    std::string via;  // when not empty, the key is via NUL path
    std::vector<AddressRange> ranges;
    int64_t countOverride = -1; // >= 0: header count written instead of the real one
};

// The 36-byte range record of one address range; false for text that is no address.
inline bool encodeRange(const AddressRange& range, uint8_t out[36])
{
    std::memset(out, 0, 36);
    const std::string& last = range.last.empty() ? range.first : range.last;
    in_addr v4a{};
    in_addr v4b{};
    if (inet_pton(AF_INET, range.first.c_str(), &v4a) == 1 && inet_pton(AF_INET, last.c_str(), &v4b) == 1) {
        uint32_t a = ntohl(v4a.s_addr);
        uint32_t b = ntohl(v4b.s_addr);
        std::memcpy(out, &a, 4);
        std::memcpy(out + 16, &b, 4);
        out[32] = kFWKFamilyIPv4;
        return true;
    }
    uint8_t a6[16];
    uint8_t b6[16];
    if (inet_pton(AF_INET6, range.first.c_str(), a6) == 1 && inet_pton(AF_INET6, last.c_str(), b6) == 1) {
        // The address as a number in host order: the 16 bytes reversed.
        for (int i = 0; i < 16; ++i) {
            out[i] = a6[15 - i];
            out[16 + i] = b6[15 - i];
        }
        out[32] = kFWKFamilyIPv6;
        return true;
    }
    return false;
}

class RuleBufferBuilder {
public:
    void add(const RuleBlock& rule)
    {
        size_t at = m_bytes.size();
        uint32_t headerSize = FWKRuleBlockHeaderSize(uint32_t(rule.path.size()), uint32_t(rule.via.size()));
        m_bytes.resize(at + headerSize + rule.ranges.size() * sizeof(FWKAddressRange), 0);
        FWKRuleBlockHeader h{};
        h.baseIdentifier = rule.baseIdentifier;
        h.version = rule.version;
        h.count = rule.countOverride >= 0 ? uint32_t(rule.countOverride) : uint32_t(rule.ranges.size());
        h.priority = rule.priority;
        h.userID = rule.userID;
        h.firstPort = rule.firstPort;
        h.lastPort = rule.lastPort;
        h.protocol = rule.protocol;
        h.flags = rule.flags;
        h.action = rule.action;
        h.blockFlags = rule.blockFlags;
        h.pathLength = uint16_t(rule.path.size());
        h.viaLength = uint16_t(rule.via.size());
        std::memcpy(&m_bytes[at], &h, sizeof h);
        size_t key = at + kFWKRuleBlockKeyOffset;
        if (!rule.via.empty()) {
            std::memcpy(&m_bytes[key], rule.via.data(), rule.via.size());
            key += rule.via.size() + 1; // its terminator
        }
        if (!rule.path.empty())
            std::memcpy(&m_bytes[key], rule.path.data(), rule.path.size());
        size_t r = at + headerSize;
        for (const AddressRange& range : rule.ranges) {
            encodeRange(range, &m_bytes[r]);
            r += sizeof(FWKAddressRange);
        }
    }
    // Appends raw bytes (for malformed buffers).
    void addBytes(const std::vector<uint8_t>& bytes) { m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end()); }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    std::vector<uint8_t>& bytes() { return m_bytes; }
    size_t size() const { return m_bytes.size(); }

private:
    std::vector<uint8_t> m_bytes;
};

// Maps the buffers into the daemon's memory (each at its address; an empty one is left out) and returns the
// upload record that names them, as the daemon hands it to the extension.
inline FWKRuleTableUpload mapRuleBuffers(KPI::SimProcess* daemon, KPI::user_addr_t globalAddress,
                                         const std::vector<uint8_t>& global, KPI::user_addr_t executableAddress,
                                         const std::vector<uint8_t>& perExecutable)
{
    daemon->unmapAll();
    FWKRuleTableUpload record{};
    if (!global.empty()) {
        daemon->mapMemory(globalAddress, global, false);
        record.globalAddress = globalAddress;
        record.globalLength = uint32_t(global.size());
    }
    if (!perExecutable.empty()) {
        daemon->mapMemory(executableAddress, perExecutable, false);
        record.executableAddress = executableAddress;
        record.executableLength = uint32_t(perExecutable.size());
    }
    return record;
}

} // namespace FWKTest
