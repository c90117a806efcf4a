#include "FWTaskProperties.h"

#include "FWKernelInterface.h"
#include "FWKextClient.h"
#include "tLineEntry.h"

#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/NotificationCenter.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <cstring>
#include <vector>

NS_DEFINE_CLASS(FWTaskProperties, 0)

namespace {

void logLine(const QString& message) { NS::Log("%s: %@", "3.7.1 (4722)", message); }

// The registry of records of running processes, by pid; main thread only.
QHash<int32_t, NS::Ref<FWTaskProperties>>& registry()
{
    static auto* r = new QHash<int32_t, NS::Ref<FWTaskProperties>>; // lives as long as the process
    return *r;
}

tLineEntry& watcher()
{
    static auto* w = new tLineEntry([](qint32 pid) { FWTaskProperties::processDidExit(pid); },
                                    [](qint32 pid) { FWTaskProperties::tLineC(pid); });
    return *w;
}

FWTaskPropertiesHooks defaultHooks()
{
    FWTaskPropertiesHooks h;
    h.getProcessInfo = [](int32_t pid, char* buffer, uint32_t size, FWKTaskInfo* info) {
        return FWKextGetProcessInfo(pid, buffer, size, info);
    };
    h.processExists = [](int32_t pid) { return FWKextProcessExists(pid); };
    h.watch = [](int32_t pid) { watcher().tLineD(pid); };
    h.unwatch = [](int32_t pid) { watcher().tLineE(pid); };
    return h;
}

// The zero-terminated text at `from` within `size` bytes; `next` (optional) the offset after its zero.
QString pathAt(const char* buffer, uint32_t size, uint32_t from, uint32_t* next = nullptr)
{
    if (from >= size) {
        if (next)
            *next = size;
        return {};
    }
    const void* zero = std::memchr(buffer + from, 0, size - from);
    const uint32_t end = zero ? uint32_t(static_cast<const char*>(zero) - buffer) : size;
    if (next)
        *next = zero ? end + 1 : size;
    return QFile::decodeName(QByteArray(buffer + from, qsizetype(end - from)));
}

} // namespace

FWTaskPropertiesHooks& FWTaskProperties::hooks()
{
    static FWTaskPropertiesHooks h = defaultHooks();
    return h;
}

FWTaskProperties::FWTaskProperties(const FWKTaskInfo& info, const char* pathBuffer, uint32_t size)
    : m_pid(info.pid), m_parentPID(info.parentPID), m_parentAppPID(info.responsiblePID), m_uid(info.uid),
      m_flags(info.executableFlags), m_state(info.processFlags)
{
    if (!pathBuffer)
        size = 0;
    if (m_parentAppPID != 0) {
        uint32_t next = 0;
        m_path = pathAt(pathBuffer, size, 0, &next);
        m_parentAppPath = pathAt(pathBuffer, size, next);
        if (m_parentAppPath.isEmpty()) {
            logLine(NS::format("no path of the responsible process %d of process %d", m_parentAppPID, m_pid));
            m_parentAppPath = NS::format("pid:%d", m_parentAppPID);
        }
    } else {
        const uint32_t length = std::min(info.keyLength, size);
        m_path = pathAt(pathBuffer, length, 0);
    }
    const qsizetype macOS = m_path.indexOf(QLatin1String("Contents/MacOS/"));
    if (!m_path.isEmpty() && macOS >= 0) {
        const QString wrapper = m_path.left(macOS);
        m_wrapperExtension = QFileInfo(wrapper.endsWith(QLatin1Char('/')) ? wrapper.chopped(1) : wrapper).suffix();
    }
    if (m_path.isEmpty()) {
        logLine(NS::format("no executable path: pid %d parent %d responsible %d path %@", m_pid, m_parentPID,
                           m_parentAppPID, m_path));
        m_path = NS::format("UNIX pid:%d", m_pid);
    }
}

NS::Ref<FWTaskProperties> FWTaskProperties::fetch(int32_t pid)
{
    std::vector<char> buffer(kPathBufferSize, 0);
    FWKTaskInfo info{};
    if (!hooks().getProcessInfo || !hooks().getProcessInfo(pid, buffer.data(), kPathBufferSize, &info))
        return nullptr;
    return NS::make<FWTaskProperties>(info, buffer.data(), kPathBufferSize);
}

NS::Ref<FWTaskProperties> FWTaskProperties::taskForPid(int32_t pid)
{
    if (const auto found = registry().constFind(pid); found != registry().constEnd())
        return *found;
    const NS::Ref<FWTaskProperties> record = fetch(pid);
    if (!record)
        return nullptr;
    if (record->m_state & kStateEnded)
        return record;
    if (hooks().watch)
        hooks().watch(pid);
    if (hooks().processExists && hooks().processExists(pid)) {
        registry().insert(pid, record);
    } else {
        record->m_state |= kStateEnded;
        if (hooks().unwatch)
            hooks().unwatch(pid);
    }
    return record;
}

void FWTaskProperties::processDidExit(int32_t pid)
{
    if (pid == 0)
        return;
    if (hooks().unwatch)
        hooks().unwatch(pid);
    const NS::Ref<FWTaskProperties> record = registry().take(pid);
    if (!record) {
        logLine(NS::format("exit of process %d that is not registered", pid));
        return;
    }
    record->m_state |= kStateEnded;
    NS::NotificationCenter::defaultCenter().post(FWTaskDidExitNotification, record);
}

void FWTaskProperties::tLineC(int32_t pid)
{
    if (pid == 0)
        return;
    const NS::Ref<FWTaskProperties> record = registry().value(pid);
    const NS::Ref<FWTaskProperties> fresh = record ? fetch(pid) : nullptr;
    if (!fresh) {
        logLine(NS::format("new program of process %d that is %@", pid,
                           record ? QStringLiteral("unknown to the kernel extension") : QStringLiteral("not registered")));
        return;
    }
    record->execWith(*fresh);
    NS::NotificationCenter::defaultCenter().post(FWTaskDidExecNotification, record);
}

qsizetype FWTaskProperties::registeredCount() { return registry().size(); }

void FWTaskProperties::resetRegistryForTesting()
{
    registry().clear();
    hooks() = defaultHooks();
}

void FWTaskProperties::execWith(const FWTaskProperties& other)
{
    m_flags = other.m_flags;
    m_state = other.m_state;
    m_uid = other.m_uid;
    m_path = other.m_path;
    m_wrapperExtension = other.m_wrapperExtension;
    m_parentAppPath = other.m_parentAppPath;
}

bool FWTaskProperties::isEqual(const NS::Object* other) const
{
    const auto* o = dynamic_cast<const FWTaskProperties*>(other);
    return o && o->m_pid == m_pid;
}

QString FWTaskProperties::description() const
{
    const QString name = QFileInfo(m_path).fileName();
    const QString executable =
        m_parentAppPath.isEmpty() ? name : NS::format("%@ (%@)", QFileInfo(m_parentAppPath).fileName(), name);
    return NS::format("FWTaskProperties pid:%d, flags:%d, state:%d execName:%@\n", m_pid, int(m_flags), int(m_state),
                      executable);
}
