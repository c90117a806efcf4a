#include "FWMLiveDataSource.h"

#include "FWKextClient.h"

#include "foundation/Clock.h"
#include "foundation/Log.h"
#include "foundation/Perform.h"
#include "foundation/RunLoop.h"
#include "foundation/Thread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

NS_DEFINE_CLASS(FWMLiveDataSource, 0)

FWMLiveDataSource::FWMLiveDataSource() : m_buffer(kSocketBufferSize, '\0')
{
    m_copier = [](QByteArray& buffer) { return FWKextCopySocketList(buffer); };
    m_processInfo = [](int32_t pid, FWMProcessInfo* info) { return readProcessInfo(pid, info); };
}

FWMLiveDataSource::~FWMLiveDataSource()
{
    ++m_threadGeneration;
    if (m_pollTimer)
        m_pollTimer->invalidate();
}

void FWMLiveDataSource::setIsEnabled(bool enabled)
{
    if (enabled == isEnabled())
        return;
    FWMDataSource::setIsEnabled(enabled);
    if (enabled) {
        if (m_startsThread)
            startNotificationThread();
    } else {
        ++m_threadGeneration; // the running thread stops at its next check
    }
}

void FWMLiveDataSource::startNotificationThread()
{
    const uint64_t generation = ++m_threadGeneration;
    m_latestThread = generation;
    NS::Weak<FWMLiveDataSource> weak = std::static_pointer_cast<FWMLiveDataSource>(self());
    NS::Thread::detachNewThread([this, weak, generation] {
        auto current = [&] { return m_threadGeneration.load() == generation; };
        try {
            FWKextSetMonitorInterest(1);
        } catch (...) {
            NS::Log("monitor: could not ask the kernel extension for socket list changes");
            return;
        }
        double previous = NS::Clock::uptime();
        while (current()) {
            if (!FWKextWaitForNotificationIgnoringValue() || !current())
                break;
            const double now = NS::Clock::uptime();
            const double interval = now - previous;
            NS::performOnMainThread([weak] {
                if (auto me = weak.lock())
                    me->socketDataAvailableNotification();
            }, true, NS::RunLoop::commonModes());
            if (interval < 1.0)
                NS::Clock::sleepUntilUptime(NS::Clock::uptime() + (1.0 - interval));
            if (!current())
                break;
            previous = now;
        }
        // A newer thread has set the interest already; only the latest thread clears it.
        if (m_latestThread.load() == generation)
            try {
                FWKextSetMonitorInterest(0);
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
    if (!m_processInfo || !m_processInfo(pid, &found))
        return; // the record stays as the caller gave it
    *info = found;
}

QStringList FWMLiveDataSource::_dnsReverseLookup(const NS::Ref<FWIPAddress>& address)
{
    return m_daemonNames ? m_daemonNames(address) : QStringList();
}

bool FWMLiveDataSource::readProcessInfo(int32_t pid, FWMProcessInfo* info, const QString& procRoot)
{
    if (pid <= 0)
        return false;
    const QString dir = procRoot + QLatin1Char('/') + QString::number(pid);
    QFile status(dir + QStringLiteral("/status"));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    FWMProcessInfo found;
    bool haveUid = false;
    // status is small; read a bounded amount.
    const QList<QByteArray> lines = status.read(64 * 1024).split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("PPid:")) {
            found.parentPID = line.mid(5).trimmed().toInt();
        } else if (line.startsWith("Uid:")) {
            const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
            bool ok = false;
            const uint32_t uid = ids.isEmpty() ? 0 : ids.first().toUInt(&ok);
            if (ok) {
                found.uid = uid;
                haveUid = true;
            }
        }
    }
    if (!haveUid)
        return false;
    found.path = QFileInfo(dir + QStringLiteral("/exe")).symLinkTarget();
    if (found.path.endsWith(QLatin1String(" (deleted)")))
        found.path.chop(10);
    // Applications are the executables of application bundles; everything else is another executable.
    found.executableType = found.path.contains(QLatin1String(".app/Contents/MacOS/")) ? 0 : 1;
    if (found.path.startsWith(QLatin1String("java.")))
        found.executableType = 2;
    else if (found.path.contains(QLatin1String(".xpc/Contents/MacOS/")))
        found.executableType = 3;
    *info = found;
    return true;
}
