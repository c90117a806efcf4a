#pragma once
// The records and constants that cross the boundary between the kernel extension and the programs that talk
// to it (external methods, the rule-table upload, the socket list, the capture queue, the kernel message).
// Both sides include this header, so it is plain C++ on <cstdint>: no Qt, no kernel layer.
//
// Every record is little-endian with fixed offsets; the static_asserts at the end pin sizes and offsets.
// Socket addresses inside records are kept as 28 raw bytes in the platform's layout: 0 length, 1 family
// (2 IPv4, 30 IPv6), 2 port (network order), 4 IPv4 address or IPv6 flow information, 8 IPv6 address,
// 24 IPv6 scope id.

#include <cstddef>
#include <cstdint>

// --- build ---------------------------------------------------------------------------------------------------
inline constexpr int kFWKBuildNumber = 4722;
inline constexpr char kFWKBuildVersion[] = "4722"; // method 20 answers it NUL-padded to 128 bytes
inline constexpr uint32_t kFWKBuildVersionSize = 128;

// --- address families as the records carry them ------------------------------------------------------------------
inline constexpr uint8_t kFWKFamilyIPv4 = 2;
inline constexpr uint8_t kFWKFamilyIPv6 = 30;
inline constexpr uint32_t kFWKSocketAddressSize = 28;

// --- client types and external methods -------------------------------------------------------------------------
enum FWKClientType : uint32_t {
    kFWKClientTypeDaemon = 37002,
    kFWKClientTypeConfiguration = 37003,
    kFWKClientTypeAgent = 37004,
    kFWKClientTypeMonitor = 37009,
    kFWKClientTypePacketCapture = 37010,
};

enum FWKMethod : uint32_t {
    kFWKMethodReserved0 = 0,
    kFWKMethodReserved1 = 1,
    kFWKMethodReserved2 = 2,
    kFWKMethodReserved3 = 3,
    kFWKMethodReserved4 = 4,
    kFWKMethodPing = 5,
    kFWKMethodWaitForNotification = 6,
    kFWKMethodCopyNextPendingRequest = 7,
    kFWKMethodAnswerPendingRequest = 8,
    kFWKMethodGetChallenge = 9,
    kFWKMethodReserved10 = 10,
    kFWKMethodReserved11 = 11,
    kFWKMethodUploadRuleTables = 12,
    kFWKMethodAuthenticate = 13,
    kFWKMethodIsFilterActive = 14,
    kFWKMethodFetchConnectionNameSeed = 15,
    kFWKMethodSetFilterActive = 16,
    kFWKMethodProcessDidExit = 17,
    kFWKMethodFetchSessionSecret = 18,
    kFWKMethodCreateSessionSecret = 19,
    kFWKMethodCopyBuildVersion = 20,
    kFWKMethodClose = 21,
    kFWKMethodProcessExists = 22,
    kFWKMethodCopySocketList = 23,
    kFWKMethodGetProcessInfo = 24,
    kFWKMethodWaitForUnattributedProcesses = 25,
    kFWKMethodSetResponsibleProcesses = 26,
    kFWKMethodSetMonitorInterest = 27,
    kFWKMethodReplaceExecutableRuleTables = 28,
};
inline constexpr uint32_t kFWKMethodCount = 29;

// --- handshake, session secret, executable digests -----------------------------------------------------------
// The kernel extension and the programs read the settings file (FWKSettings.h) for the values below; these are
// the values that hold when the file does not set them. A program answers a challenge with MD5 over the
// 16-byte challenge followed by the constant of its client type (one for the daemon, the configuration app
// and the agent, another for the monitor).
inline constexpr uint32_t kFWKChallengeSize = 16;
inline constexpr uint32_t kFWKSessionSecretSize = 16;
inline constexpr uint8_t kFWKDefaultChallengeConstant[16] = {0x5c, 0x1e, 0x93, 0x27, 0xa4, 0x0d, 0x68, 0xf1,
                                                             0x3b, 0xc2, 0x7e, 0x45, 0x96, 0x0a, 0xd8, 0x22};
inline constexpr uint8_t kFWKDefaultMonitorChallengeConstant[16] = {0xe7, 0x42, 0x0b, 0x9d, 0x31, 0xc8, 0x56, 0x7a,
                                                                    0x14, 0xaf, 0x60, 0xdb, 0x2e, 0x89, 0xf3, 0x05};
// The code-signing identity of the product's programs.
inline constexpr char kFWKSigningIdentifierPrefix[] = "io.quorv.Ferrowall";
inline constexpr uint32_t kFWKTeamIdentifierLength = 10;
inline constexpr char kFWKDefaultTeamIdentifier[] = "QV47FW22LX";
// Executables whose file name begins with this (ignoring case) get their digest taken at exec: SHA-256 over
// the salt followed by the file's contents.
inline constexpr char kFWKDigestedNamePrefix[] = "Ferrowall ";
inline constexpr uint32_t kFWKExecutableDigestSize = 32;
inline constexpr uint32_t kFWKDigestSaltSize = 69;
inline constexpr char kFWKDefaultDigestSalt[kFWKDigestSaltSize + 1] =
    "Ferrowall executable digest salt 4722: daemon, agent, app and monitor";
static_assert(sizeof(kFWKDefaultDigestSalt) == kFWKDigestSaltSize + 1);

enum FWKCaptureMethod : uint32_t {
    kFWKCaptureMethodLoaded = 0,
    kFWKCaptureMethodSetMatchPattern = 1,
    kFWKCaptureMethodAcknowledge = 2,
    // No arguments; one scalar out: 1 when the packets a pattern matches carry the bytes of their data, 0
    // when the host hands the network filter only their length (it may not capture packets).
    kFWKCaptureMethodDataBytesSeen = 3,
    // No arguments; one scalar out: the packets of this client's sockets lost since it opened (its queue was
    // full, or the host's packet capture dropped them), so that a capture can say what it is missing.
    kFWKCaptureMethodPacketsLost = 4,
};

// --- pending requests (methods 7 and 8) ----------------------------------------------------------------------
// Verdicts of the kernel's pending-request answer. The agent's reply verdicts are another enumeration; the
// daemon maps between them and never sends 0 for an answered attempt.
enum FWKVerdict : uint32_t {
    kFWKVerdictRequeue = 0,
    kFWKVerdictAllow = 1,
    kFWKVerdictDeny = 2,
    kFWKVerdictEvaluateAgain = 3,
};

// Direction codes of a decision; bit 0 set means outgoing.
enum FWKDirection : uint32_t {
    kFWKDirectionDataOut = 1,
    kFWKDirectionDataIn = 2,
    kFWKDirectionConnectOut = 5,
    kFWKDirectionConnectIn = 6,
};
inline constexpr bool FWKDirectionIsOutgoing(uint32_t direction) { return (direction & 1u) != 0; }

// Request flags (low 16 bits of a pending request's flags; `EPi13` carries them).
enum : uint16_t {
    kFWKRequestApplication = 0x01,
    kFWKRequestIOSSimulatorApplication = 0x02,
    kFWKRequestIncoming = 0x04,
    kFWKRequestNonBlocking = 0x08,
    kFWKRequestAbandoned = 0x10,
};

inline constexpr uint32_t kFWKPendingRequestPathSize = 2048; // key bytes and their terminator

#pragma pack(push, 4)
// The pending request as method 7 copies it out (2116 bytes).
struct EPi13 {
    int32_t valid; // 1 when a request was copied; 0 for an empty queue (nothing else written)
    uint32_t uid;  // of the socket's process
    uint64_t time; // absolute time filed or last merged
    uint64_t requestIdentifier;
    uint8_t remoteAddress[kFWKSocketAddressSize];
    int32_t pid;
    int32_t responsiblePID; // 0 when none
    uint32_t responsibleUID;
    uint16_t flags;
    uint16_t protocol;
    char path[kFWKPendingRequestPathSize]; // executable key, NUL-terminated; an attributed key holds an inner NUL
};
#pragma pack(pop)

#pragma pack(push, 1)
// Input of method 8 (12 bytes).
struct FWKPendingRequestAnswer {
    uint64_t requestIdentifier;
    uint32_t verdict; // FWKVerdict
};
#pragma pack(pop)

// --- rule tables (method 12) ---------------------------------------------------------------------------------
#pragma pack(push, 1)
// Input of method 12 (24 bytes): two buffers in the caller's memory.
struct FWKRuleTableUpload {
    uint64_t globalAddress;
    uint32_t globalLength;
    uint64_t executableAddress;
    uint32_t executableLength;
};

// Input of method 28 (40 bytes): replaces the tables a change touches, in one commit: the listed executables'
// tables and, with kFWKReplaceGlobalTables, the global tables; every other table stays as it is. The key
// list holds one entry per executable: a u16 length and the key's bytes (no terminator, no padding). The
// rule blocks have the per-executable format of method 12 and each names a listed key; a listed executable
// without blocks loses its tables. The global buffer has the format of method 12's global buffer (an empty
// one clears the global tables).
struct FWKRuleTableReplacement {
    uint64_t keysAddress;
    uint32_t keysLength;
    uint64_t executableAddress;
    uint32_t executableLength;
    uint64_t globalAddress;
    uint32_t globalLength;
    uint32_t flags; // kFWKReplaceGlobalTables
};
#pragma pack(pop)
enum : uint32_t {
    kFWKReplaceGlobalTables = 0x1,
};

// Direction and scope flags of a rule block (byte 34).
enum : uint8_t {
    kFWKRuleIncoming = 0x01,
    kFWKRuleOutgoing = 0x02,
    kFWKRuleAnyUser = 0x04,
    kFWKRuleAnyProcess = 0x08,
};
// Actions (byte 36): the values of the rule's filter action.
enum : uint8_t {
    kFWKRuleActionAllow = 1,
    kFWKRuleActionDeny = 2,
    kFWKRuleActionAsk = 3,
};
// Block flags (bytes 38-39); in the per-executable buffer the low byte is merged into the executable's flags.
enum : uint16_t {
    kFWKRuleBlockViaProcess = 0x0008, // the key names a via process (and marks it as an attributed key)
};

#pragma pack(push, 4)
// The fixed part of a rule block (44 bytes); the key follows at offset 44: the process path, or the via path,
// one 0 byte and the process path. The whole header is FWKRuleBlockHeaderSize() bytes, the address ranges
// follow it directly.
struct FWKRuleBlockHeader {
    uint64_t baseIdentifier;
    uint64_t version;
    uint32_t count;    // FWKAddressRange entries behind the header
    uint32_t priority; // smaller numbers are consulted first
    uint32_t userID;   // 0 with kFWKRuleAnyUser
    uint16_t firstPort; // host order
    uint16_t lastPort;  // host order, inclusive
    uint16_t protocol;  // 0 any
    uint8_t flags;      // kFWKRuleIncoming ...
    uint8_t reserved1;
    uint8_t action;     // kFWKRuleActionAllow ...
    uint8_t reserved2;
    uint16_t blockFlags;
    uint16_t pathLength; // without terminator
    uint16_t viaLength;  // without terminator; 0 when none
};
#pragma pack(pop)
inline constexpr uint32_t kFWKRuleBlockKeyOffset = 44;
inline constexpr uint32_t kFWKRuleBlockMinimumSize = 48;
// Both sides use this size: the fixed bytes, the key with its terminators, padded to a multiple of 8.
inline constexpr uint32_t FWKRuleBlockHeaderSize(uint32_t pathLength, uint32_t viaLength)
{
    return (pathLength + viaLength + 55u) & ~7u;
}

// One inclusive address range of a rule (36 bytes). IPv4: the 32-bit address in host order at 0 (first) and
// 16 (last), the other bytes 0. IPv6: the 128-bit number of the address in host order, that is the low 64
// bits at 0 and the high 64 bits at 8 of each 16-byte field.
struct FWKAddressRange {
    uint8_t first[16];
    uint8_t last[16];
    uint8_t family; // kFWKFamilyIPv4 or kFWKFamilyIPv6
    uint8_t reserved[3];
};

// --- socket list (method 23) -----------------------------------------------------------------------------------
#pragma pack(push, 1)
struct FWKSocketListRequest {
    uint64_t address;
    uint32_t size; // at least 20
};
#pragma pack(pop)

struct FWKSocketConnectionGroup {
    uint32_t ownerPID;
    uint32_t socketIdentifier; // 0 marks the end of the list
    uint32_t count;            // entries that follow
    uint16_t protocol;
    uint16_t localPort; // network order
    uint8_t socketType;
    uint8_t reserved[3];
};

#pragma pack(push, 4)
struct FWKSocketConnectionEntry {
    uint64_t receivedBytes;
    uint64_t sentBytes;
    uint64_t ruleBaseIdentifier; // 0 when no rule decided
    uint64_t ruleVersion;
    uint8_t remoteAddress[kFWKSocketAddressSize];
    uint32_t pid;
    uint8_t kindFlags;
    uint8_t tcpState;
    uint8_t direction; // 1 incoming, 2 outgoing
    uint8_t reserved;
};
#pragma pack(pop)

// Kind and event flags of a peer.
enum : uint8_t {
    kFWKPeerTraffic = 0x01,
    kFWKPeerBlocked = 0x02,
    kFWKPeerConnection = 0x04,
    kFWKPeerClosed = 0x08,
    kFWKPeerCountersRestarted = 0x10,
};
// TCP connection states of a socket record.
enum : uint8_t {
    kFWKTCPStateNone = 0,
    kFWKTCPStateInAllowed = 1,
    kFWKTCPStateOutAllowed = 2,
    kFWKTCPStateAcceptedUndecided = 3,
    kFWKTCPStateInRefused = 4,
    kFWKTCPStateOutRefused = 5,
    kFWKTCPStateConnectedOut = 6,
    kFWKTCPStateConnectedIn = 7,
    kFWKTCPStateAcceptedAllowed = 8,
};
enum : uint8_t {
    kFWKPeerDirectionIncoming = 1,
    kFWKPeerDirectionOutgoing = 2,
};
// Method 23's answer when the kernel extension tracks no socket (nothing copied).
inline constexpr int32_t kFWKSocketListNothingToReport = -9;
// Method 23's answer when the caller's buffer leaves no room for the end of the list (nothing copied).
inline constexpr int32_t kFWKSocketListBufferTooSmall = 19;

// --- processes (methods 24, 25, 26) ------------------------------------------------------------------------------
struct FWKProcessInfoRequest {
    uint64_t pathAddress; // 0: no path wanted
    uint32_t pathSize;
    int32_t pid;
};

struct FWKTaskInfo {
    int32_t pid;
    int32_t parentPID;
    int32_t responsiblePID; // 0 when none
    uint32_t keyLength;     // 0 when no path was copied
    uint32_t uid;
    uint8_t executableFlags;
    uint8_t processFlags;
    uint8_t reserved[2];
};

// Executable flags.
enum : uint8_t {
    kFWKExecutableApplication = 0x01,
    kFWKExecutableXPCService = 0x02,
    kFWKExecutableIOSSimulatorApplication = 0x04,
    kFWKExecutableAttributedKey = 0x08,
    kFWKExecutableKindSet = 0x10,
};
// Process flags.
enum : uint8_t {
    kFWKProcessSeenByMonitor = 0x01,
    kFWKProcessGone = 0x02,
    kFWKProcessPendingXPC = 0x04,
    kFWKProcessSpecial = 0x08,
    kFWKProcessVerified = 0x10,
};

inline constexpr uint32_t kFWKProcessListCapacity = 10;
inline constexpr uint32_t kFWKExecutableKeyMaximum = 2049; // longest executable key, attributed keys included

struct FWKUnattributedProcesses {
    uint32_t count;
    int32_t pid[kFWKProcessListCapacity];
};

struct FWKResponsibleProcesses {
    uint32_t count; // more than 10: the whole record is ignored
    int32_t pid[kFWKProcessListCapacity];
    int32_t responsiblePID[kFWKProcessListCapacity]; // 0: none
};

// --- kernel message to the daemon's notification port ------------------------------------------------------
inline constexpr uint32_t kFWKMessageSetupAssistantLaunched = 0x101001;

#pragma pack(push, 4)
// As the kernel builds it (36 bytes).
struct FWKextMessage {
    uint32_t bits; // 19: copy-send right for the remote port
    uint32_t size; // 36
    uint64_t remotePort;
    uint64_t localPort; // none
    uint32_t voucher;   // 0
    uint32_t identifier;
    uint32_t value;
};
#pragma pack(pop)
// As user space receives it: the 24-byte message header followed by the value (28 bytes).
struct FWKextMessageReceived {
    uint32_t bits;
    uint32_t size;
    uint32_t remotePort;
    uint32_t localPort;
    uint32_t voucher;
    uint32_t identifier;
    uint32_t value;
};
inline constexpr uint32_t kFWKextMessageBits = 19;

// --- packet capture (type 37010) ---------------------------------------------------------------------------
inline constexpr uint32_t kFWSniffPathSize = 1024;

#pragma pack(push, 4)
struct FWSniffMatchPattern {
    uint32_t socketIdent; // 0 any
    uint32_t msd;         // hold matching data this many ms until acknowledged; 0 do not hold
    uint16_t protocol;    // 0 any
    uint16_t port;        // remote port in host order; 0 any
    uint8_t family;       // 2 or 30; 0 any
    uint8_t padding[3];
    int32_t pid; // 0 any
    char processPath[kFWSniffPathSize];
    char parentApplicationPath[kFWSniffPathSize];
};

struct FWSniffedPacketHeader {
    uint32_t magic; // kFWSniffedPacketMagic
    uint64_t id;    // increasing from 1 per load
    uint32_t socketIdent;
    uint8_t addr[kFWKSocketAddressSize];
    int32_t pid;
    uint16_t protocol;
    uint8_t padding[2];
    uint32_t mode; // kFWSniffMode...
    // The socket's own address and port, in the layout of `addr` (all zero when the socket has none yet):
    // a capture shows both ends as they are.
    uint8_t localAddr[kFWKSocketAddressSize];
    // The data's length as the socket layer had it. The payload entries that follow carry fewer bytes when
    // the host saw only the length of some of them (it missed those packets) or the queue was full.
    uint32_t length;
};
#pragma pack(pop)

inline constexpr uint32_t kFWSniffedPacketMagic = 0x4fe938a3;
enum : uint32_t {
    kFWSniffModeOutgoing = 0x1,
    kFWSniffModeIncoming = 0x2,
    kFWSniffModeRefused = 0x8,
    kFWSniffModeConnectEvent = 0x400,
    kFWSniffModeCloseEvent = 0x800,
};

struct FWKCaptureAcknowledgement {
    uint64_t highestHandledID;
    uint64_t reserved; // 0
};

// --- layout checks ---------------------------------------------------------------------------------------------
static_assert(sizeof(EPi13) == 2116);
static_assert(offsetof(EPi13, uid) == 4);
static_assert(offsetof(EPi13, time) == 8);
static_assert(offsetof(EPi13, requestIdentifier) == 16);
static_assert(offsetof(EPi13, remoteAddress) == 24);
static_assert(offsetof(EPi13, pid) == 52);
static_assert(offsetof(EPi13, responsiblePID) == 56);
static_assert(offsetof(EPi13, responsibleUID) == 60);
static_assert(offsetof(EPi13, flags) == 64);
static_assert(offsetof(EPi13, protocol) == 66);
static_assert(offsetof(EPi13, path) == 68);

static_assert(sizeof(FWKPendingRequestAnswer) == 12);
static_assert(offsetof(FWKPendingRequestAnswer, verdict) == 8);

static_assert(sizeof(FWKRuleTableUpload) == 24);
static_assert(offsetof(FWKRuleTableUpload, globalLength) == 8);
static_assert(offsetof(FWKRuleTableUpload, executableAddress) == 12);
static_assert(offsetof(FWKRuleTableUpload, executableLength) == 20);
static_assert(sizeof(FWKRuleTableReplacement) == 40);
static_assert(offsetof(FWKRuleTableReplacement, executableAddress) == 12);
static_assert(offsetof(FWKRuleTableReplacement, globalAddress) == 24);
static_assert(offsetof(FWKRuleTableReplacement, flags) == 36);

static_assert(sizeof(FWKRuleBlockHeader) == kFWKRuleBlockKeyOffset);
static_assert(offsetof(FWKRuleBlockHeader, version) == 8);
static_assert(offsetof(FWKRuleBlockHeader, count) == 16);
static_assert(offsetof(FWKRuleBlockHeader, priority) == 20);
static_assert(offsetof(FWKRuleBlockHeader, userID) == 24);
static_assert(offsetof(FWKRuleBlockHeader, firstPort) == 28);
static_assert(offsetof(FWKRuleBlockHeader, lastPort) == 30);
static_assert(offsetof(FWKRuleBlockHeader, protocol) == 32);
static_assert(offsetof(FWKRuleBlockHeader, flags) == 34);
static_assert(offsetof(FWKRuleBlockHeader, action) == 36);
static_assert(offsetof(FWKRuleBlockHeader, blockFlags) == 38);
static_assert(offsetof(FWKRuleBlockHeader, pathLength) == 40);
static_assert(offsetof(FWKRuleBlockHeader, viaLength) == 42);
static_assert(FWKRuleBlockHeaderSize(0, 0) == kFWKRuleBlockMinimumSize);

static_assert(sizeof(FWKAddressRange) == 36);
static_assert(offsetof(FWKAddressRange, last) == 16);
static_assert(offsetof(FWKAddressRange, family) == 32);

static_assert(sizeof(FWKSocketListRequest) == 12);
static_assert(offsetof(FWKSocketListRequest, size) == 8);
static_assert(sizeof(FWKSocketConnectionGroup) == 20);
static_assert(offsetof(FWKSocketConnectionGroup, count) == 8);
static_assert(offsetof(FWKSocketConnectionGroup, protocol) == 12);
static_assert(offsetof(FWKSocketConnectionGroup, localPort) == 14);
static_assert(offsetof(FWKSocketConnectionGroup, socketType) == 16);
static_assert(sizeof(FWKSocketConnectionEntry) == 68);
static_assert(offsetof(FWKSocketConnectionEntry, ruleBaseIdentifier) == 16);
static_assert(offsetof(FWKSocketConnectionEntry, ruleVersion) == 24);
static_assert(offsetof(FWKSocketConnectionEntry, remoteAddress) == 32);
static_assert(offsetof(FWKSocketConnectionEntry, pid) == 60);
static_assert(offsetof(FWKSocketConnectionEntry, kindFlags) == 64);
static_assert(offsetof(FWKSocketConnectionEntry, tcpState) == 65);
static_assert(offsetof(FWKSocketConnectionEntry, direction) == 66);

static_assert(sizeof(FWKProcessInfoRequest) == 16);
static_assert(offsetof(FWKProcessInfoRequest, pathSize) == 8);
static_assert(offsetof(FWKProcessInfoRequest, pid) == 12);
static_assert(sizeof(FWKTaskInfo) == 24);
static_assert(offsetof(FWKTaskInfo, keyLength) == 12);
static_assert(offsetof(FWKTaskInfo, uid) == 16);
static_assert(offsetof(FWKTaskInfo, executableFlags) == 20);
static_assert(offsetof(FWKTaskInfo, processFlags) == 21);
static_assert(sizeof(FWKUnattributedProcesses) == 44);
static_assert(sizeof(FWKResponsibleProcesses) == 84);
static_assert(offsetof(FWKResponsibleProcesses, responsiblePID) == 44);

static_assert(sizeof(FWKextMessage) == 36);
static_assert(offsetof(FWKextMessage, remotePort) == 8);
static_assert(offsetof(FWKextMessage, localPort) == 16);
static_assert(offsetof(FWKextMessage, voucher) == 24);
static_assert(offsetof(FWKextMessage, identifier) == 28);
static_assert(offsetof(FWKextMessage, value) == 32);
static_assert(sizeof(FWKextMessageReceived) == 28);
static_assert(offsetof(FWKextMessageReceived, value) == 24);

static_assert(sizeof(FWSniffMatchPattern) == 2068);
static_assert(offsetof(FWSniffMatchPattern, port) == 10);
static_assert(offsetof(FWSniffMatchPattern, family) == 12);
static_assert(offsetof(FWSniffMatchPattern, pid) == 16);
static_assert(offsetof(FWSniffMatchPattern, processPath) == 20);
static_assert(offsetof(FWSniffMatchPattern, parentApplicationPath) == 1044);
static_assert(sizeof(FWSniffedPacketHeader) == 88);
static_assert(offsetof(FWSniffedPacketHeader, id) == 4);
static_assert(offsetof(FWSniffedPacketHeader, socketIdent) == 12);
static_assert(offsetof(FWSniffedPacketHeader, addr) == 16);
static_assert(offsetof(FWSniffedPacketHeader, pid) == 44);
static_assert(offsetof(FWSniffedPacketHeader, protocol) == 48);
static_assert(offsetof(FWSniffedPacketHeader, mode) == 52);
static_assert(offsetof(FWSniffedPacketHeader, localAddr) == 56);
static_assert(offsetof(FWSniffedPacketHeader, length) == 84);
static_assert(sizeof(FWKCaptureAcknowledgement) == 16);
