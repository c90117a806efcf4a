#include "foundation/Progress.h"

#include "foundation/KeyValueCoding.h"

#include <algorithm>

namespace NS {

NS_DEFINE_CLASS(Progress, 0)
NS_PROPERTIES(Progress, NS::attribute("completedUnitCount", &Progress::completedUnitCount),
              NS::attribute("totalUnitCount", &Progress::totalUnitCount),
              NS::attribute("fractionCompleted", &Progress::fractionCompleted))

namespace {
thread_local std::vector<Ref<Progress>> t_current;
} // namespace

Ref<Progress> Progress::discreteProgressWithTotalUnitCount(qint64 total)
{
    auto progress = make<Progress>();
    progress->m_total = total;
    return progress;
}

Ref<Progress> Progress::progressWithTotalUnitCount(qint64 total)
{
    auto progress = discreteProgressWithTotalUnitCount(total);
    if (auto parent = currentProgress()) {
        std::lock_guard lock(parent->m_mutex);
        if (!parent->m_pendingTaken) {
            parent->m_pendingTaken = true;
            progress->m_parent = parent;
            progress->m_pendingInParent = parent->m_pending;
            parent->m_children.push_back(progress);
            if (parent->m_cancelled)
                progress->m_cancelled = true;
        }
    }
    return progress;
}

Ref<Progress> Progress::currentProgress()
{
    return t_current.empty() ? nullptr : t_current.back();
}

void Progress::becomeCurrentWithPendingUnitCount(qint64 pending)
{
    {
        std::lock_guard lock(m_mutex);
        m_pending = pending;
        m_pendingTaken = false;
    }
    t_current.push_back(std::static_pointer_cast<Progress>(self()));
}

void Progress::resignCurrent()
{
    if (t_current.empty() || t_current.back().get() != this)
        return; // not current on this thread
    t_current.pop_back();
    bool addPending = false;
    qint64 pending = 0;
    {
        std::lock_guard lock(m_mutex);
        addPending = !m_pendingTaken;
        pending = m_pending;
        m_pending = 0;
        m_pendingTaken = false;
    }
    if (addPending && pending)
        setCompletedUnitCount(completedUnitCount() + pending);
}

qint64 Progress::totalUnitCount() const
{
    std::lock_guard lock(m_mutex);
    return m_total;
}

void Progress::setTotalUnitCount(qint64 total)
{
    changeValue(QStringLiteral("totalUnitCount"), [&] {
        std::lock_guard lock(m_mutex);
        m_total = total;
    });
    notifyCountsChanged(QStringLiteral("fractionCompleted"));
}

qint64 Progress::completedUnitCount() const
{
    std::lock_guard lock(m_mutex);
    return m_completed;
}

void Progress::setCompletedUnitCount(qint64 completed)
{
    changeValue(QStringLiteral("completedUnitCount"), [&] {
        std::lock_guard lock(m_mutex);
        m_completed = completed;
    });
    notifyCountsChanged(QStringLiteral("fractionCompleted"));
}

double Progress::fractionCompleted() const
{
    std::lock_guard lock(m_mutex);
    if (m_total <= 0)
        return 0.0;
    double done = double(m_completed);
    for (const auto& child : m_children)
        done += double(child->m_pendingInParent) * child->fractionCompleted();
    return std::min(1.0, done / double(m_total));
}

bool Progress::isFinished() const
{
    std::lock_guard lock(m_mutex);
    return m_total > 0 && m_completed >= m_total;
}

void Progress::notifyCountsChanged(const QString& key)
{
    if (hasObservers()) {
        willChangeValueForKey(key);
        didChangeValueForKey(key);
    }
    // A finished child hands its units to its parent; an unfinished one changes the parent's fraction.
    Ref<Progress> parent;
    bool finishedNow = false;
    {
        std::lock_guard lock(m_mutex);
        parent = m_parent.lock();
        if (parent && !m_reportedFinished && m_total > 0 && m_completed >= m_total) {
            m_reportedFinished = true;
            finishedNow = true;
        }
    }
    if (!parent)
        return;
    if (finishedNow)
        parent->childFinished(this);
    else if (key == QLatin1String("fractionCompleted"))
        parent->childChanged();
}

void Progress::childChanged()
{
    notifyCountsChanged(QStringLiteral("fractionCompleted"));
}

void Progress::childFinished(Progress* child)
{
    qint64 units = 0;
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(m_children.begin(), m_children.end(), [&](const auto& c) { return c.get() == child; });
        if (it == m_children.end())
            return;
        units = child->m_pendingInParent;
        m_children.erase(it);
    }
    setCompletedUnitCount(completedUnitCount() + units);
}

QString Progress::kind() const
{
    std::lock_guard lock(m_mutex);
    return m_kind;
}

void Progress::setKind(const QString& kind)
{
    std::lock_guard lock(m_mutex);
    m_kind = kind;
}

QVariantMap Progress::userInfo() const
{
    std::lock_guard lock(m_mutex);
    return m_userInfo;
}

void Progress::setUserInfoObject(const QVariant& value, const QString& key)
{
    std::lock_guard lock(m_mutex);
    if (value.isValid())
        m_userInfo.insert(key, value);
    else
        m_userInfo.remove(key);
}

bool Progress::isCancellable() const
{
    std::lock_guard lock(m_mutex);
    return m_cancellable;
}

void Progress::setCancellable(bool cancellable)
{
    std::lock_guard lock(m_mutex);
    m_cancellable = cancellable;
}

bool Progress::isCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

void Progress::cancel()
{
    std::function<void()> handler;
    std::vector<Ref<Progress>> children;
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled)
            return;
        m_cancelled = true;
        handler = std::move(m_cancellationHandler);
        m_cancellationHandler = nullptr;
        children = m_children;
    }
    for (const auto& child : children)
        child->cancel();
    if (handler)
        handler();
}

void Progress::setCancellationHandler(std::function<void()> handler)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_cancelled) {
            m_cancellationHandler = std::move(handler);
            return;
        }
    }
    if (handler)
        handler();
}

std::vector<Ref<Progress>> Progress::children() const
{
    std::lock_guard lock(m_mutex);
    return m_children;
}

} // namespace NS
