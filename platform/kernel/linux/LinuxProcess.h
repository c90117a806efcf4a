#pragma once
// A process of the Linux host, read from /proc when it is first looked up: parent, group, effective
// credential, word size (from its executable's ELF class), name (the executable's file name, up to 16
// characters, which Linux's 15-character comm cannot give) and executable. Its memory is read and written
// with process_vm_readv/writev; a pidfd tells whether it still runs. Its code-signing flags are those of the
// detached signature of the file it runs (kernel/linux/LinuxCodeSignature.h); there is no structure image.
// What exposes its code to other processes is read afresh from /proc when asked.

#include "kernel/Process.h"

#include <algorithm>
#include <atomic>
#include <string>

namespace KPI {

class LinuxProcess : public proc {
public:
    // Null when no such process exists (or it is a zombie). pid 0 makes the kernel process.
    static LinuxProcess* load(pid_t pid);

    pid_t ppid() const override { return m_ppid; }
    pid_t pgrpid() const override { return m_pgid; }
    bool is64bit() const override { return m_is64; }
    bool exiting() const override;
    void name(char* buffer, size_t size) const override;
    vnode_t textVnode() const override;
    uint32_t csFlags() const override;
    // See kernel/linux/LinuxCodeExposure.h; unknown once the process has ended (or its pid is another's).
    uint32_t codeExposure(char* detail, size_t size) const override;
    // From /proc/<pid>/cmdline; 0 once the process has ended or its pid is another's.
    size_t arguments(char* buffer, size_t size) const override;
    int readMemory(user_addr_t address, void* buffer, size_t length, size_t* done) override;
    int writeMemory(user_addr_t address, const void* buffer, size_t length, size_t* done) override;

    // Whether the process still runs the program it ran when it was read: an exec replaces the executable
    // (/proc/<pid>/exe), whatever else stays. A process that has ended counts as unchanged.
    bool runsTheSameProgram() const;

    int pidfd() const { return m_pidfd; }
    // A descriptor of the process's directory in /proc (O_PATH), opened on first use while the pidfd shows
    // the process alive and kept with the record; -1 when it cannot be had. The kernel ties it to the process,
    // not to its pid: once the process has ended nothing below it can be opened or read, whoever has the pid.
    int procDirectory() const;
    // That descriptor where it has been opened already, else -1 (opening it is a first look at the process's
    // directory, dearer than a copy of one descriptor through the pidfd).
    int openedProcDirectory() const { return std::max(m_procDirectory.load(std::memory_order_acquire), -1); }
    // The backend's event epoch at which this record was last found alive (through its pidfd) and running
    // the program it was read with; 0 while never. See LinuxProcessBackend::lookUp.
    uint64_t verifiedEpoch() const { return m_verifiedEpoch.load(std::memory_order_acquire); }
    void setVerifiedEpoch(uint64_t epoch) const { m_verifiedEpoch.store(epoch, std::memory_order_release); }
    uint64_t startTime() const { return m_startTime; } // in clock ticks since boot, tells pid reuse apart
    std::string executablePath() const { return m_path; }

private:
    explicit LinuxProcess(pid_t pid);
    ~LinuxProcess() override;

    pid_t m_ppid = 0;
    pid_t m_pgid = 0;
    bool m_is64 = sizeof(void*) == 8;
    std::string m_name;
    std::string m_path;
    vnode_t m_text = nullptr;
    int m_pidfd = -1;
    mutable std::atomic<int> m_procDirectory{-2}; // -2 until procDirectory() is first asked
    mutable std::atomic<uint64_t> m_verifiedEpoch{0};
    uint64_t m_startTime = 0;
    // The executable's identity when the process was read; none when it could not be told (a kernel thread,
    // a process we may not look into).
    bool m_hasProgram = false;
    dev_t m_programDevice = 0;
    ino_t m_programInode = 0;
};

// Reads /proc/<pid>/stat: state, parent, group and start time; false when the process is gone.
bool readProcStat(pid_t pid, char* state, pid_t* ppid, pid_t* pgid, uint64_t* startTime);
// The whole of a status file (/proc/<pid>/status, or a thread's under task/; its group list can be long);
// false when it cannot be read.
bool readProcStatus(const std::string& path, std::string* text);
std::string procStatusPath(pid_t id);
// The text after "<key>:" on its line of a status file, up to the end of the line; empty when missing.
std::string procStatusField(const std::string& text, const char* key);

} // namespace KPI
