#pragma once
// The records a data source hands over for each kernel report: the identity of the reported connection,
// what the report says about it, and the process facts asked for by pid.

#include <QString>
#include <cstdint>

struct FWMConnectionID {
    int32_t family = 0;            // 2 (IPv4) or 30 (IPv6)
    int32_t protocol = 0;          // IP protocol number
    int32_t socketID = 0;          // the kernel extension's socket identifier
    const uint8_t* address = nullptr; // peer address, 4 or 16 bytes in network order
    int32_t port = 0;              // host order: the local port of an incoming connection, else the peer's
};

enum FWMTrafficKind : int32_t {
    FWMTrafficDelta = 0,        // add the counts
    FWMTrafficRunningTotals = 1,
    FWMTrafficFinalTotals = 2,  // the counters restart after this report
    FWMTrafficCountersReset = 3,
};

struct FWMConnectionUpdate {
    bool hasConnectedState = false;
    bool hasDirection = false;
    bool hasRuleID = false;
    bool hasTraffic = false;
    bool hasPID = false;
    bool blocked = false;
    bool connected = false;
    bool incoming = false;
    int32_t trafficKind = 0;
    uint64_t received = 0;
    uint64_t sent = 0;
    uint64_t ruleBaseIdentifier = 0;
    uint64_t ruleVersion = 0;
    int32_t pid = 0;
};

enum FWMExecutableType : int32_t {
    FWMExecutableApplication = 0,
    FWMExecutableOther = 1,
    FWMExecutableJava = 2,
    FWMExecutableXPCService = 3,
    FWMExecutableSimulatorApplication = 4,
};

struct FWMProcessInfo {
    uint32_t uid = 0;
    QString path;
    int32_t parentPID = 0;
    int32_t parentApplicationPID = 0;
    int32_t executableType = 0;
    // The process had ended when it was asked about, or nothing is known of it: the model does not keep it
    // as running (no exit would ever be reported for it).
    bool ended = false;
};
