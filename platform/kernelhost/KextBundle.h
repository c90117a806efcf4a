#pragma once
// A kernel extension bundle on disk: X.kext/Contents/Info.plist (CFBundleIdentifier, CFBundleVersion,
// CFBundleExecutable) and the executable in X.kext/Contents/MacOS/. Reading checks what the loader relies
// on: the keys are present and plain, the executable stays inside the bundle, and no part of the bundle
// can be changed by anyone but its owner, who must be root or the kernel host's own user.

#include <string>

namespace KernelHost {

class KextBundle {
public:
    // False with a message in *error when the bundle is not loadable.
    static bool read(const std::string& path, KextBundle* bundle, std::string* error);

    const std::string& path() const { return m_path; } // canonical
    const std::string& identifier() const { return m_identifier; }
    const std::string& version() const { return m_version; }
    const std::string& executablePath() const { return m_executable; }

private:
    std::string m_path;
    std::string m_identifier;
    std::string m_version;
    std::string m_executable;
};

} // namespace KernelHost
