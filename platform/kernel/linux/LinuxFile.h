#pragma once
// A file of the Linux host as a vnode: the executable of a process, read through a descriptor opened when
// the vnode was made (so a file replaced on disk afterwards still reads as the one that was executed).

#include "kernel/Vnode.h"

#include <string>

namespace KPI {

class LinuxFile : public vnode {
public:
    // Opens `openPath` (for example /proc/<pid>/exe) and reports `path`; null when it cannot be opened.
    static LinuxFile* open(const std::string& openPath, const std::string& path);

    vtype type() const override { return m_type; }
    std::string path() const override { return m_path; }
    int read(uint64_t offset, void* buffer, size_t length, size_t* done) override;

private:
    LinuxFile(int fd, std::string path, vtype type);
    ~LinuxFile() override;
    int m_fd;
    std::string m_path;
    vtype m_type;
};

} // namespace KPI
