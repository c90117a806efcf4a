#pragma once
// A development signing identity for tests that run real programs against Ferrowall.kext in kernelhost: a
// certificate the host trusts (in <root>/Library/Ferrowall/TrustedCertificates) with its key in <root>/keys,
// and detached signatures made with it, as the Linux code-signature check reads them.

#include "FWKSettings.h"
#include "testsupport/ChildProcess.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace uctest {

inline std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ::chmod(path.c_str(), mode);
}

// Makes the identity and <root>/Applications; answers "" or what the failing step printed.
inline std::string makeTestSigningIdentity(const std::string& root)
{
    ::chmod(root.c_str(), 0755);
    const std::string trusted = root + "/Library/Ferrowall/TrustedCertificates";
    std::string out;
    if (fwtest::run({"/bin/mkdir", "-p", trusted, root + "/Applications", root + "/keys"}, &out) != 0)
        return "mkdir: " + out;
    ::chmod((root + "/Library").c_str(), 0755);
    if (fwtest::run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                     std::string("/CN=io.quorv.Ferrowall.test/OU=") + kFWKDefaultTeamIdentifier, "-keyout",
                     root + "/keys/dev.key", "-out", trusted + "/dev.pem"},
                    &out)
        != 0)
        return "openssl req: " + out;
    ::chmod((trusted + "/dev.pem").c_str(), 0644);
    return {};
}

// Signs the program at `path` with the identity of makeTestSigningIdentity (its signature beside it);
// answers "" or what openssl printed.
inline std::string signWithTestIdentity(const std::string& root, const std::string& path)
{
    std::string out;
    if (fwtest::run({"/usr/bin/openssl", "cms", "-sign", "-binary", "-outform", "DER", "-in", path, "-signer",
                     root + "/Library/Ferrowall/TrustedCertificates/dev.pem", "-inkey", root + "/keys/dev.key", "-out",
                     path + ".cms"},
                    &out)
        != 0)
        return "openssl cms: " + out;
    return {};
}

} // namespace uctest
