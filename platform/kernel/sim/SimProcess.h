#pragma once
// A simulated process: identity (pid, parent, group, credential, 64-bit flag, short name), its executable,
// code-signing flags, what exposes its code to other processes, a byte image of its process structure for
// the private-field discovery, and user memory made of mapped regions (copyin/copyout and memory descriptors
// read and write them). Made and owned by SimProcessWorld; tests change it through the setters at any time.

#include "kernel/Process.h"
#include "kernel/sim/SimExecStack.h"
#include "kernel/sim/SimExecutable.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace KPI {

class SimProcess : public proc {
public:
    explicit SimProcess(pid_t pid);

    pid_t ppid() const override;
    pid_t pgrpid() const override;
    bool is64bit() const override;
    bool exiting() const override;
    void name(char* buffer, size_t size) const override;
    vnode_t textVnode() const override;
    uint64_t textOffset() const override;
    uint32_t csFlags() const override;
    uint32_t codeExposure(char* detail, size_t size) const override;
    const uint8_t* structureImage(size_t* length) const override;
    int readMemory(user_addr_t address, void* buffer, size_t length, size_t* done) override;
    int writeMemory(user_addr_t address, const void* buffer, size_t length, size_t* done) override;

    void setParent(pid_t ppid);
    void setProcessGroup(pid_t pgid);
    void setUser(uid_t uid, gid_t gid = 20);
    void setGroups(const std::vector<gid_t>& groups); // supplementary groups
    void set64Bit(bool is64);
    void setExiting(bool exiting);
    void setName(const std::string& name); // cut to MAXCOMLEN characters
    std::string shortName() const;
    void setExecutable(SimExecutable* executable, uint64_t textOffset = 0); // takes a reference
    SimExecutable* executable() const;
    void setCodeSignFlags(uint32_t flags);
    // What exposes its code (PROC_EXPOSED_...; none at first) and the cause codeExposure names.
    void setCodeExposure(uint32_t exposure, const std::string& detail = {});

    // User memory. A region is readable and, when `writable`, writable; regions must not overlap (a new one
    // replaces those it overlaps).
    void mapMemory(user_addr_t address, std::vector<uint8_t> bytes, bool writable = true);
    void unmapAll();
    std::vector<uint8_t> memory(user_addr_t address, size_t length) const; // zeros where unmapped
    // Maps the exec strings so that they end at `stackTop`; answers the laid-out image.
    SimExecStack::Image placeExecStack(const SimExecStack& stack, user_addr_t stackTop);

    // The process-structure image (little-endian words). Writes grow it as needed.
    void setStructureSize(size_t bytes);
    void writeStructureBytes(size_t offset, const void* bytes, size_t length);
    void writeStructureWord64(size_t wordIndex, uint64_t value); // at byte wordIndex * 8
    void writeStructureWord32(size_t wordIndex, uint32_t value); // at byte wordIndex * 4

private:
    ~SimProcess() override;
    struct Region {
        std::vector<uint8_t> bytes;
        bool writable;
    };
    const Region* regionAt(user_addr_t address, user_addr_t* start) const;

    mutable std::mutex m_mutex;
    pid_t m_ppid = 1;
    pid_t m_pgid;
    bool m_is64 = true;
    bool m_exiting = false;
    char m_name[MAXCOMLEN + 1] = {};
    SimExecutable* m_executable = nullptr;
    uint64_t m_textOffset = 0;
    uint32_t m_csFlags = 0;
    uint32_t m_exposure = 0;
    std::string m_exposureDetail;
    std::vector<uint8_t> m_structure;
    std::map<user_addr_t, Region> m_regions; // by start address
};

} // namespace KPI
