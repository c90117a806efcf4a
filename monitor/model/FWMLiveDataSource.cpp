#include "FWMLiveDataSource.h"

#include "FWDaemonProxy.h"
#include "FWIPAddress.h"
#include "FWKextClient.h"
#include "FWMiscFoundationFunctions.h"
#include "FWTaskProperties.h"

#include "appkit/Application.h"
#include "foundation/Bundle.h"

#include "FWKernelInterface.h"

#include "foundation/Clock.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Perform.h"
#include "foundation/RunLoop.h"
#include "foundation/Thread.h"

#include <cstdlib>


NS_DEFINE_CLASS(FWMLiveDataSource, 0)

FWMLiveDataSource::FWMLiveDataSource() : m_buffer(kSocketBufferSize, '\0')
{
    m_copier = [](QByteArray& buffer) { return FWKextCopySocketList(buffer); };
    m_processInfo = [](int32_t pid, FWMProcessInfo* info) { return taskInfo(pid, info); };
}

FWMLiveDataSource::~FWMLiveDataSource()
{
    NS::NotificationCenter::defaultCenter().removeObserver(this);
    ++m_generations->current; // a thread still waiting in the extension ends when it wakes
    if (m_pollTimer)
        m_pollTimer->invalidate();
}

void FWMLiveDataSource::setIsEnabled(bool enabled)
{
    if (enabled == isEnabled())
        return;
    FWMDataSource::setIsEnabled(enabled);
    auto& center = NS::NotificationCenter::defaultCenter();
    if (enabled) {
        const auto pidOf = [](const NS::Notification& n) {
            const auto record = std::dynamic_pointer_cast<FWTaskProperties>(n.object());
            return record ? record->pid() : 0;
        };
        center.addObserver(this, FWTaskDidExitNotification, nullptr,
                           [this, pidOf](const NS::Notification& n) { taskDidExit(pidOf(n)); });
        center.addObserver(this, FWTaskDidExecNotification, nullptr,
                           [this, pidOf](const NS::Notification& n) { taskDidExec(pidOf(n)); });
        if (m_startsThread)
            startNotificationThread();
    } else {
        center.removeObserver(this, FWTaskDidExitNotification);
        center.removeObserver(this, FWTaskDidExecNotification);
        ++m_generations->current; // the running thread stops at its next check
    }
}

void FWMLiveDataSource::startNotificationThread()
{
    auto generations = m_generations;
    const uint64_t generation = ++generations->current;
    generations->latest = generation;
    NS::Weak<FWMLiveDataSource> weak = std::static_pointer_cast<FWMLiveDataSource>(self());
    KernelNotifications kernel = m_notifications;
    if (!kernel.setInterest)
        kernel.setInterest = [](bool interested) { FWKextSetMonitorInterest(interested ? 1 : 0); };
    if (!kernel.wait)
        kernel.wait = [] { return FWKextWaitForNotificationIgnoringValue(); };
    // The thread holds nothing of the source but a weak reference: it may still wait in the extension when
    // the source is gone.
    NS::Thread::detachNewThread([weak, generations, generation, kernel] {
        auto current = [&] { return generations->current.load() == generation; };
        try {
            kernel.setInterest(true);
        } catch (...) {
            NS::Log("monitor: could not ask the kernel extension for socket list changes");
            return;
        }
        double previous = NS::Clock::uptime();
        while (current()) {
            if (!kernel.wait() || !current())
                break;
            const double now = NS::Clock::uptime();
            const double interval = now - previous;
            NS::performOnMainThread([weak] {
                if (auto me = weak.lock())
                    me->socketDataAvailableNotification();
            }, true, NS::RunLoop::commonModes());
            if (interval < 1.0)
                NS::Clock::sleepUntilUptime(now + (1.0 - interval)); // a second after the previous wake-up
            if (!current())
                break;
            previous = now;
        }
        // A newer thread has set the interest already; only the latest thread clears it.
        if (generations->latest.load() == generation)
            try {
                kernel.setInterest(false);
            } catch (...) {
            }
    });
}

void FWMLiveDataSource::socketDataAvailableNotification()
{
    m_pollCount = 0;
    if (!isEnabled())
        return;
    if (!m_pollTimer) {
        NS::Weak<FWMLiveDataSource> weak = std::static_pointer_cast<FWMLiveDataSource>(self());
        m_pollTimer = NS::Timer::timer(0.1, true, [weak](NS::Timer&) {
            if (auto me = weak.lock())
                me->pollTimerTick();
        });
        NS::RunLoop::main()->addTimer(m_pollTimer, NS::DefaultRunLoopMode);
    }
    pollSocketData();
}

void FWMLiveDataSource::pollTimerTick()
{
    if (isEnabled() && ++m_pollCount <= uint32_t(kPollsPerBurst - 1)) {
        pollSocketData();
        return;
    }
    if (m_pollTimer) {
        m_pollTimer->invalidate();
        m_pollTimer.reset();
    }
}

void FWMLiveDataSource::pollSocketData()
{
    if (!m_copier || !m_copier(m_buffer))
        return;
    m_pollDate = NS::Date::now();
    m_lastRead = FWMReadSocketList(reinterpret_cast<const uint8_t*>(m_buffer.constData()), size_t(m_buffer.size()), *this);
}

void FWMLiveDataSource::socketListEntry(const FWMConnectionID& id, const FWMConnectionUpdate& update)
{
    connection(id, update, m_pollDate);
}

void FWMLiveDataSource::taskDidExit(int32_t pid)
{
    if (isEnabled())
        processDidTerminate(pid, NS::Date::now());
}

void FWMLiveDataSource::taskDidExec(int32_t pid)
{
    if (isEnabled())
        processDidExec(pid, NS::Date::now());
}

void FWMLiveDataSource::_getProcessInfo(int32_t pid, FWMProcessInfo* info)
{
    FWMProcessInfo found;
    if (!m_processInfo || !m_processInfo(pid, &found)) {
        info->ended = true; // the record stays as the caller gave it, of a process that is not there
        return;
    }
    *info = found;
}

QStringList FWMLiveDataSource::_dnsReverseLookup(const NS::Ref<FWIPAddress>& address)
{
    return m_daemonNames ? m_daemonNames(address) : QStringList();
}

bool FWMLiveDataSource::taskInfo(int32_t pid, FWMProcessInfo* info)
{
    const NS::Ref<FWTaskProperties> task = FWTaskProperties::taskForPid(pid);
    if (!task)
        return false;
    info->uid = task->uid();
    info->path = task->path();
    info->parentPID = task->p_pid();
    info->parentApplicationPID = task->parentAppPID();
    if (task->flags() & kFWKExecutableIOSSimulatorApplication)
        info->executableType = 4;
    else
        info->executableType = (task->flags() & kFWKExecutableApplication) ? 0 : 1;
    info->ended = task->state() & FWTaskProperties::kStateEnded;
    if (info->path.startsWith(QLatin1String("java.")))
        info->executableType = 2;
    else if (task->wrapperExtension() == QLatin1String("xpc"))
        info->executableType = 3;
    return true;
}

bool FWMLiveDataSource::openLiveLinks()
{
    FWSetClientType(kClientType);
    NS::NotificationCenter::defaultCenter().addObserver(
        this, FWDaemonConnectionDidDieNotification, nullptr, [](const NS::Notification&) {
            const auto bundle = NS::Bundle::mainBundle();
            NS::Log("%s: %@", qPrintable(FWBundleVersionDescription(bundle ? bundle->infoDictionary() : QVariantMap())),
                    QStringLiteral("fwd died"));
            // Without the daemon the kernel connection is gone too: nothing left to show.
            if (auto app = NS::Application::sharedApplicationIfExists(); app && app->isRunning())
                app->terminate(nullptr);
            else
                std::exit(1);
        });
    if (FWDaemonConnectionError()) {
        NS::Log("*** Could not connect to daemon!");
        return false;
    }
    m_daemonNames = [](const NS::Ref<FWIPAddress>& address) {
        QStringList names;
        const auto daemon = FWDaemonProxy();
        if (!daemon)
            return names;
        try {
            for (const QVariant& name : daemon->DNSNamesForAddress(address))
                if (name.typeId() == QMetaType::QString)
                    names.append(name.toString());
        } catch (const NS::Exception& e) {
            NS::Log("monitor: the daemon's names for an address: %@", e.reason());
        }
        return names;
    };
    m_startsThread = true;
    return true;
}

FWMDataSource* FWMLiveDataSource::openSharedInstance()
{
    if (FWMDataSource* existing = sharedInstanceIfAny())
        return existing;
    auto source = NS::make<FWMLiveDataSource>();
    if (!source->openLiveLinks())
        return nullptr;
    setSharedInstance(source);
    source->setIsEnabled(true);
    return source.get();
}

FWMDataSource* FWMLiveDataSource::sharedInstance()
{
    FWMDataSource* source = openSharedInstance();
    if (!source)
        std::exit(1);
    return source;
}
