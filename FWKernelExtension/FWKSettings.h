#pragma once
// The settings of the kernel extension's client handshake and verification, read from a root-owned text file
// (kFWKSettingsPath under the root prefix) by the extension when its service starts and by the programs when
// they open their user client. Each line is "Key value"; blank lines and lines starting with "#" are skipped.
//
//     ChallengeConstant          32 hexadecimal digits (daemon, configuration app and agent)
//     MonitorChallengeConstant   32 hexadecimal digits (network monitor)
//     TeamIdentifier             10 characters
//     DigestSalt                 138 hexadecimal digits (69 bytes)
//     DaemonDigest, ConfigurationDigest, AgentDigest, MonitorDigest
//                                64 hexadecimal digits: SHA-256 over the salt and the shipped executable
//
// Keys not in the file keep their defaults (FWKernelInterface.h); there are no default digests, so a client
// type without one cannot be verified. A line that does not parse is reported and changes nothing. Plain C++
// without the kernel layer, so both sides build it.

#include "FWKernelInterface.h"

#include <cstddef>
#include <cstdint>

inline constexpr char kFWKSettingsPath[] = "/Library/Ferrowall/KernelExtension.settings";
inline constexpr size_t kFWKSettingsMaximumSize = 16384;

struct FWKSettings {
    uint8_t challengeConstant[16];
    uint8_t monitorChallengeConstant[16];
    char teamIdentifier[kFWKTeamIdentifierLength + 1];
    uint8_t digestSalt[kFWKDigestSaltSize];
    uint8_t digests[4][kFWKExecutableDigestSize]; // daemon, configuration app, agent, monitor
    bool hasDigest[4];
};

void FWKSettingsSetDefaults(FWKSettings* settings);
// Applies the lines of `text` to `settings`. Answers the number of lines that did not parse; `report` (may be
// null) is called with the 1-based line number of each.
int FWKSettingsParse(FWKSettings* settings, const char* text, size_t length, void (*report)(int line));
// 0 daemon, 1 configuration app, 2 agent, 3 monitor; -1 for other types.
int FWKSettingsDigestIndex(uint32_t clientType);
// The challenge constant of a client type (the monitor's for 37009, the shared one otherwise).
const uint8_t* FWKSettingsChallengeConstant(const FWKSettings* settings, uint32_t clientType);
