#include "FWDProcessInfo.h"

#include "FWDSettings.h"

#include "FWKernelInterface.h"
#include "FWKextClient.h"

#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Perform.h"
#include "foundation/Set.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <optional>
#include <sys/stat.h>
#include <cstring>
#include <unistd.h>
#include <vector>

NS_DEFINE_CLASS(FWDProcessInfo, 0)

namespace {

tLineEntry& watcher()
{
    // Made on first use; it lives as long as the process.
    static tLineEntry* entry = new tLineEntry([](qint32 pid) { FWDProcessInfo::processDidExit(pid); });
    return *entry;
}

FWDProcessInfoHooks makeProcessInfoHooks()
{
    FWDProcessInfoHooks h;
    h.getProcessInfo = [](qint32 pid, FWKTaskInfo* info) { return FWKextGetProcessInfo(pid, nullptr, 0, info); };
    h.processExists = [](qint32 pid) { return FWKextProcessExists(pid); };
    h.processDidExit = [](qint32 pid) { FWKextProcessDidExit(pid); };
    h.watchProcess = [](qint32 pid) { watcher().tLineD(pid); };
    return h;
}

using PairKey = QPair<qint32, qint32>;

QHash<PairKey, FWDProcessInfo::Ref>& processInfoRegistry()
{
    static QHash<PairKey, FWDProcessInfo::Ref> records;
    return records;
}

bool exists(qint32 pid)
{
    const FWDProcessInfoHooks& h = FWDProcessInfo::hooks();
    return !h.processExists || h.processExists(pid);
}

} // namespace

FWDProcessInfoHooks& FWDProcessInfo::hooks()
{
    static FWDProcessInfoHooks shared = makeProcessInfoHooks();
    return shared;
}

FWDProcessInfo::FWDProcessInfo(qint32 parentPid, qint32 childPid) : m_parentPid(parentPid), m_childPid(childPid) {}

FWDProcessInfo::Ref FWDProcessInfo::initWithParentPid(qint32 parentPid, qint32 childPid)
{
    Ref record = NS::make<FWDProcessInfo>(parentPid, childPid);
    FWKTaskInfo info{};
    if (hooks().getProcessInfo && hooks().getProcessInfo(parentPid, &info))
        record->m_taskFlags = info.executableFlags;
    processInfoRegistry().insert(PairKey(parentPid, childPid), record);
    if (hooks().watchProcess) {
        if (parentPid != 0)
            hooks().watchProcess(parentPid);
        if (childPid != 0)
            hooks().watchProcess(childPid);
    }
    return record;
}

FWDProcessInfo::Ref FWDProcessInfo::watchRule(const FWRuleRef& rule, qint32 parentPid, qint32 childPid)
{
    Ref record = processInfoRegistry().value(PairKey(parentPid, childPid));
    if (!record)
        record = initWithParentPid(parentPid, childPid);
    if (rule && rule->modelObjectID())
        record->addRuleIdentifier(rule->modelObjectID()->baseIdentifier());
    return record;
}

QList<quint64> FWDProcessInfo::untilQuitRuleIdentifiers() const
{
    QList<quint64> result;
    for (quint64 base : m_baseIdentifiers) {
        const auto rule = std::dynamic_pointer_cast<FWRule>(FWDModelObjectForBaseIdentifier(base));
        if (rule && rule->lifetime() == FWRuleLifetimeUntilQuit)
            result.append(base);
    }
    std::sort(result.begin(), result.end());
    return result;
}

bool FWDProcessInfo::isApplication() const { return m_taskFlags & kFWKExecutableApplication; }
bool FWDProcessInfo::isIOSSimulatorApplication() const { return m_taskFlags & kFWKExecutableIOSSimulatorApplication; }

bool FWDProcessInfo::isEqual(const NS::Object* other) const
{
    const auto* record = dynamic_cast<const FWDProcessInfo*>(other);
    return record && record->m_parentPid == m_parentPid && record->m_childPid == m_childPid;
}

size_t FWDProcessInfo::hash() const { return size_t(quint32(m_childPid) >> 16) ^ size_t(quint32(m_parentPid)); }

void FWDProcessInfo::processDidExit(qint32 pid)
{
    if (pid == 0)
        return;
    QList<Ref> selected;
    for (const Ref& record : processInfoRegistry()) {
        if ((record->m_parentPid == pid && (record->m_childPid == 0 || !exists(record->m_childPid))) ||
            (record->m_childPid == pid && !exists(record->m_parentPid)))
            selected.append(record);
    }
    if (selected.isEmpty())
        return;
    QVariantList objects;
    for (const Ref& record : selected)
        objects.append(NS::wrap(record));
    NS::NotificationCenter::defaultCenter().post(FWDProcessDidExitNotification,
                                                 NS::ObjectRef(NS::Set::setWithArray(objects)));
    for (const Ref& record : selected)
        processInfoRegistry().remove(PairKey(record->m_parentPid, record->m_childPid));
}

void FWDProcessInfo::processesDidExit(const QList<Ref>& records)
{
    const NS::Ref<FWDSettings> store = FWDSharedSettings();
    for (const Ref& record : records) {
        for (qint32 pid : {record->m_parentPid, record->m_childPid}) {
            if (pid == 0 || !hooks().processDidExit)
                continue;
            try {
                hooks().processDidExit(pid);
            } catch (const std::exception& e) {
                // The kernel may already have forgotten the process; the rules still end.
                FWDLogLine(NS::format("Telling the kernel that process %d ended failed: %@", pid,
                                      QString::fromUtf8(e.what())));
            }
        }
        // The rules end with their program, a tool's as an application's: the person was told "until quit",
        // and rules go by the executable, so a minute's grace would let every other run of the tool pass
        // (or be refused) without asking.
        const QList<quint64> identifiers = record->untilQuitRuleIdentifiers();
        if (!identifiers.isEmpty() && store)
            store->expireRulesWithBaseIdentifiers(identifiers);
    }
}

void FWDProcessInfo::processesDidExitNotification(const NS::Notification& notification)
{
    const auto set = std::dynamic_pointer_cast<NS::Set>(notification.object());
    if (!set)
        return;
    QList<Ref> records;
    for (const QVariant& value : set->allObjects())
        if (Ref record = NS::unwrap<FWDProcessInfo>(value))
            records.append(record);
    processesDidExit(records);
}

QList<FWDProcessInfo::Ref> FWDProcessInfo::registeredRecords() { return processInfoRegistry().values(); }

void FWDProcessInfo::resetRegistry() { processInfoRegistry().clear(); }

// --- FWDLinuxResponsibleProcessSource ----------------------------------------------------------------------------

namespace {

struct ProcessStat {
    qint32 parent = 0;
    qint32 session = 0;
    unsigned long long startTime = 0; // distinguishes a process from a later one with the same pid
};

std::optional<ProcessStat> readProcessStat(qint32 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.read(4096);
    // The name in parentheses may hold anything, blanks and parentheses included: the fields follow the last ")".
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // From the state on: state 0, parent 1, group 2, session 3, ..., start time 19.
    if (fields.size() < 20)
        return std::nullopt;
    bool parentOK = false, sessionOK = false, startOK = false;
    ProcessStat stat;
    stat.parent = fields[1].toInt(&parentOK);
    stat.session = fields[3].toInt(&sessionOK);
    stat.startTime = fields[19].toULongLong(&startOK);
    if (!parentOK || !sessionOK || !startOK)
        return std::nullopt;
    return stat;
}

// The executable file the process runs (device and inode, so that a deleted or replaced file still counts as
// itself); nullopt for a process without one (a kernel thread) or one that cannot be read.
std::optional<std::pair<dev_t, ino_t>> executableOf(qint32 pid)
{
    struct stat file {};
    if (::stat(QStringLiteral("/proc/%1/exe").arg(pid).toLocal8Bit().constData(), &file) != 0)
        return std::nullopt;
    return std::make_pair(file.st_dev, file.st_ino);
}

} // namespace

qint32 FWDLinuxResponsibleProcessSource::responsibleProcessForPid(qint32 pid)
{
    if (pid <= 1)
        return 0;
    const std::optional<ProcessStat> own = readProcessStat(pid);
    const auto ownExecutable = executableOf(pid);
    // Session 0 is a real answer inside a pid namespace (a container): the session began outside it. Along a chain
    // of parents it still only matches a process in that same session, because a process that starts a session
    // of its own leads it and shows its own pid.
    if (!own || !ownExecutable || own->session < 0)
        return 0;
    qint32 ancestor = own->parent;
    // Bounded: a chain of reused pids cannot keep the walk going.
    for (int step = 0; step < 256 && ancestor > 1; ++step) {
        const std::optional<ProcessStat> stat = readProcessStat(ancestor);
        if (!stat || stat->session != own->session)
            return 0;
        const auto executable = executableOf(ancestor);
        // The executable read belongs to this process only when it is still the same one afterwards.
        const std::optional<ProcessStat> again = readProcessStat(ancestor);
        if (!executable || !again || again->startTime != stat->startTime)
            return 0;
        if (*executable != *ownExecutable)
            return ancestor;
        ancestor = stat->parent;
    }
    return 0;
}

// --- FWDResponsibleProcessResolver -------------------------------------------------------------------------------

FWDResponsibleProcessResolverHooks FWDResponsibleProcessResolverHooks::kernelClient()
{
    FWDResponsibleProcessResolverHooks h;
    h.waitForUnattributedProcesses = [](FWKUnattributedProcesses* p) { return int(FWKextWaitForUnattributedProcesses(p)); };
    h.setResponsibleProcesses = [](const FWKResponsibleProcesses& p) { return FWKextSetResponsibleProcesses(p); };
    h.processExists = [](qint32 pid) { return FWKextProcessExists(pid); };
    return h;
}

FWDResponsibleProcessResolver::FWDResponsibleProcessResolver(std::shared_ptr<FWDResponsibleProcessSource> source,
                                                             FWDResponsibleProcessResolverHooks hooks)
    : m_source(std::move(source)), m_hooks(std::move(hooks))
{
    if (!m_source)
        m_source = std::make_shared<FWDLinuxResponsibleProcessSource>();
}

FWDResponsibleProcessResolver::~FWDResponsibleProcessResolver()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_stopped.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

FWDResponsibleProcessResolver& FWDResponsibleProcessResolver::sharedResolver()
{
    // The daemon's one resolver; it and its thread live as long as the daemon.
    static FWDResponsibleProcessResolver* shared = new FWDResponsibleProcessResolver(
        std::make_shared<FWDLinuxResponsibleProcessSource>(), FWDResponsibleProcessResolverHooks::kernelClient());
    return *shared;
}

void FWDResponsibleProcessResolver::start()
{
    static std::once_flag once;
    std::call_once(once, [] { sharedResolver().startThread(); });
}

void FWDResponsibleProcessResolver::startThread()
{
    if (!m_thread.joinable())
        m_thread = std::thread([this] { resolveLoop(); });
}

FWKResponsibleProcesses FWDResponsibleProcessResolver::resolve(const FWKUnattributedProcesses& processes) const
{
    FWKResponsibleProcesses answer{};
    const uint32_t count = std::min<uint32_t>(processes.count, kFWKProcessListCapacity);
    answer.count = count;
    for (uint32_t i = 0; i < count; ++i) {
        const qint32 pid = processes.pid[i];
        answer.pid[i] = pid;
        const bool alive = !m_hooks.processExists || m_hooks.processExists(pid);
        answer.responsiblePID[i] = alive ? m_source->responsibleProcessForPid(pid) : 0;
    }
    return answer;
}

void FWDResponsibleProcessResolver::resolveLoop()
{
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                return;
        }
        FWKUnattributedProcesses processes{};
        const int code = m_hooks.waitForUnattributedProcesses ? m_hooks.waitForUnattributedProcesses(&processes)
                                                              : int(kIOReturnNotReady);
        if (code != 0) {
            std::unique_lock lock(m_mutex);
            if (!m_loggedWaitFailure) {
                m_loggedWaitFailure = true;
                // Said once: the wait is tried again after every pause for as long as the daemon runs.
                FWDLogLine(NS::format("Cannot ask the kernel extension which processes need their responsible "
                                      "program found (%s, 0x%x): such processes are shown as themselves until it "
                                      "answers; trying again every %g s",
                                      IOReturnDescription(code), unsigned(code), m_retryPause));
            }
            m_stopped.wait_for(lock, std::chrono::duration<double>(m_retryPause), [this] { return m_stop; });
            continue;
        }
        const FWKResponsibleProcesses answer = resolve(processes);
        if (m_hooks.setResponsibleProcesses)
            m_hooks.setResponsibleProcesses(answer);
    }
}
