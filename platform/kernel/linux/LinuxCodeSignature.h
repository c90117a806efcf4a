#pragma once
// Code signatures of executables on Linux. A signed executable has a detached CMS signature (DER) beside it,
// "<executable>.cms", over the file's exact bytes. It is valid when it verifies against the certificates
// in the trusted folder (<root>/Library/Ferrowall/TrustedCertificates/*.pem, root's alone: the folder and
// every file owned by root and writable by nobody else; anything else is not trusted). The identity comes
// from the signing certificate: the identifier is its common name (CN), the team its organisational unit
// (OU).
//
// A valid signature gives the process the flags CS_VALID | CS_HARD | CS_KILL and its file a code directory
// (big-endian, version 0x20200) naming the identifier and the team, as the kernel layer reports them.
// The bytes verified are read from the open file the process runs, never again by path.

#include <cstdint>
#include <string>
#include <vector>

namespace KPI {

struct LinuxSignature {
    bool valid = false;
    std::string identifier;
    std::string team;
    std::string problem; // why it is not valid
};

class LinuxCodeSignature {
public:
    // Verifies the signature of the file open as `fd`, whose path (for the signature beside it) is `path`.
    static LinuxSignature check(int fd, const std::string& path);
    static std::string trustedFolder(); // under $FERROWALL_ROOT
};

} // namespace KPI
