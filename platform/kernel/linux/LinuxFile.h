#pragma once
// A file of the Linux host as a vnode: the executable of a process, read through a descriptor opened when
// the vnode was made (so a file replaced on disk afterwards still reads as the one that was executed).

#include "kernel/CodeSignature.h"
#include "kernel/Vnode.h"

#include <memory>
#include <mutex>
#include <string>

namespace KPI {

class LinuxFile : public vnode {
public:
    // Opens `openPath` (for example /proc/<pid>/exe) and reports `path`; null when it cannot be opened.
    static LinuxFile* open(const std::string& openPath, const std::string& path);

    vtype type() const override { return m_type; }
    std::string path() const override { return m_path; }
    int read(uint64_t offset, void* buffer, size_t length, size_t* done) override;
    bool owner(uid_t* uid, uint32_t* mode) const override;
    // The file's signature (kernel/linux/LinuxCodeSignature.h), checked once on first use.
    const cs_blob* codeSignature(uint64_t offset) const override;
    uint32_t signatureFlags() const; // CS_VALID | CS_HARD | CS_KILL when validly signed, else 0
    int fd() const { return m_fd; }

    // Opens `path` without following a symbolic link in its last component.
    static LinuxFile* openNoFollow(const std::string& path);
    static LinuxFile* make(int fd, std::string path, vtype type) { return new LinuxFile(fd, std::move(path), type); }

private:
    LinuxFile(int fd, std::string path, vtype type);
    ~LinuxFile() override;
    void checkSignature() const;

    int m_fd;
    std::string m_path;
    vtype m_type;
    mutable std::once_flag m_signatureChecked;
    mutable std::unique_ptr<cs_blob> m_signature;
};

} // namespace KPI
