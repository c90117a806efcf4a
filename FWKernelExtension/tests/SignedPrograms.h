#pragma once
// Building blocks for programs that pass client verification: a code directory naming a signing identifier
// and team, the bytes of a program executable, and the digest line the settings file names it by (SHA-256
// over the default salt and the file, in lowercase hex). Plain C++ so that benchmarks can use them too.

#include "FWKSettings.h"

#include "kernel/CodeSignature.h"
#include "kernel/Crypto.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace uctest {

// The code-signing flags of a process that runs validly signed, hardened code.
constexpr uint32_t kSignedFlags = KPI::CS_VALID | KPI::CS_HARD | KPI::CS_KILL;
// A signing identifier under the product's prefix.
inline const char* kTestSigningIdentifier = "io.quorv.Ferrowall.test";

// A code directory (version 0x20200) naming `identifier` and `team`.
inline std::vector<uint8_t> codeDirectory(const std::string& identifier, const std::string& team)
{
    return KPI::makeCodeDirectory(identifier, team);
}

// The product's signing identity.
inline std::vector<uint8_t> productCodeDirectory()
{
    return codeDirectory(kTestSigningIdentifier, kFWKDefaultTeamIdentifier);
}

// The executable of a program: distinct bytes for each name.
inline std::vector<uint8_t> programBytes(const std::string& name)
{
    std::vector<uint8_t> bytes(20000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 31 + name.size());
    std::copy(name.begin(), name.end(), bytes.begin());
    return bytes;
}

inline std::string hex(const uint8_t* bytes, size_t length)
{
    std::string s;
    char two[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        s += two;
    }
    return s;
}

// The digest of an executable's bytes as the settings file names it.
inline std::string digestOf(const std::vector<uint8_t>& bytes)
{
    KPI::SHA256_CTX c;
    KPI::SHA256_Init(&c);
    KPI::SHA256_Update(&c, kFWKDefaultDigestSalt, kFWKDigestSaltSize);
    KPI::SHA256_Update(&c, bytes.data(), bytes.size());
    uint8_t d[32];
    KPI::SHA256_Final(d, &c);
    return hex(d, 32);
}

} // namespace uctest
