#pragma once
// The monitor's record of one process as the kernel extension knows it (pid, parent, responsible
// application, user, executable path and flags), and the registry of the records of running processes.
//
// taskForPid answers a registered record, or fetches one from the kernel extension (process information
// with a 2048-byte path buffer); a running process's record is registered and its process watched for exit
// and for running a new program. An exit marks the record ended (process flag 0x02), posts
// FWTaskDidExitNotification with it and drops it from the registry; an exec refreshes the record's program
// facts (pids stay) from the kernel and posts FWTaskDidExecNotification. Both on the default notification
// centre, main thread only. Records of ended processes stay valid for whoever holds them.

#include "foundation/Object.h"

#include <QString>
#include <cstdint>
#include <functional>

struct FWKTaskInfo;

inline const QString FWTaskDidExitNotification = QStringLiteral("FWTaskDidExitNotification");
inline const QString FWTaskDidExecNotification = QStringLiteral("FWTaskDidExecNotification");

// The kernel and watcher calls of the registry; the defaults are the kernel client's functions and the
// shared process watch.
struct FWTaskPropertiesHooks {
    std::function<bool(int32_t pid, char* pathBuffer, uint32_t size, FWKTaskInfo* info)> getProcessInfo;
    std::function<bool(int32_t pid)> processExists;
    std::function<void(int32_t pid)> watch;   // exit and exec
    std::function<void(int32_t pid)> unwatch;
};

class FWTaskProperties : public NS::Object {
    NS_OBJECT(FWTaskProperties, NS::Object)
public:
    static constexpr uint32_t kPathBufferSize = 2048;
    static constexpr uint8_t kStateEnded = 0x02;

    FWTaskProperties() = default;
    // From the kernel's record and its path buffer (`size` bytes).
    FWTaskProperties(const FWKTaskInfo& info, const char* pathBuffer, uint32_t size);

    static NS::Ref<FWTaskProperties> taskForPid(int32_t pid);
    // The watcher's reports (main thread).
    static void processDidExit(int32_t pid);
    static void tLineC(int32_t pid);

    static FWTaskPropertiesHooks& hooks();
    static qsizetype registeredCount();
    static void resetRegistryForTesting();

    // Takes the other record's program facts; the pids stay.
    void execWith(const FWTaskProperties& other);

    int32_t pid() const { return m_pid; }
    int32_t p_pid() const { return m_parentPID; }
    int32_t parentAppPID() const { return m_parentAppPID; }
    uint32_t uid() const { return m_uid; }
    QString path() const { return m_path; }
    QString wrapperExtension() const { return m_wrapperExtension; }
    QString parentAppPath() const { return m_parentAppPath; }
    uint8_t flags() const { return m_flags; }
    uint8_t state() const { return m_state; }
    void addFlags(uint8_t bits) { m_flags |= bits; }
    void clearFlags(uint8_t bits) { m_flags &= uint8_t(~bits); }

    bool isEqual(const NS::Object* other) const override;
    size_t hash() const override { return size_t(uint32_t(m_pid) ^ (uint32_t(m_pid) >> 5) ^ (uint32_t(m_pid) >> 10)); }
    QString description() const override;

private:
    static NS::Ref<FWTaskProperties> fetch(int32_t pid);

    int32_t m_pid = 0;
    int32_t m_parentPID = 0;
    int32_t m_parentAppPID = 0;
    uint32_t m_uid = 0;
    QString m_path;
    QString m_wrapperExtension;
    QString m_parentAppPath;
    uint8_t m_flags = 0;
    uint8_t m_state = 0;
};
