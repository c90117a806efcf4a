#include "kernel/IOWorkLoop.h"

#include "kernel/Worker.h"

#include <algorithm>

namespace KPI {

void IOEventSource::release()
{
    if (m_references.fetch_sub(1) == 1)
        delete this;
}

IOWorkLoop::IOWorkLoop() : m_worker(detail::Worker::create()) {}

IOWorkLoop::~IOWorkLoop() = default;

IOWorkLoop* IOWorkLoop::workLoop() { return new IOWorkLoop; }

void IOWorkLoop::release()
{
    if (m_references.fetch_sub(1) != 1)
        return;
    std::vector<IOEventSource*> sources;
    {
        std::lock_guard lock(m_sourcesMutex);
        sources.swap(m_sources);
    }
    for (IOEventSource* source : sources) {
        source->disable();
        source->setWorkLoop(nullptr);
        source->release();
    }
    m_worker->destroy(); // runs what is queued (sources without a loop skip their actions), then ends
    delete this;
}

IOReturn IOWorkLoop::addEventSource(IOEventSource* source)
{
    if (!source)
        return kIOReturnBadArgument;
    std::lock_guard lock(m_sourcesMutex);
    if (std::find(m_sources.begin(), m_sources.end(), source) != m_sources.end())
        return kIOReturnSuccess;
    source->retain();
    m_sources.push_back(source);
    source->setWorkLoop(this);
    return kIOReturnSuccess;
}

IOReturn IOWorkLoop::removeEventSource(IOEventSource* source)
{
    {
        std::lock_guard lock(m_sourcesMutex);
        auto it = std::find(m_sources.begin(), m_sources.end(), source);
        if (it == m_sources.end())
            return kIOReturnBadArgument;
        m_sources.erase(it);
    }
    {
        std::lock_guard gate(m_gate); // an action of the source that already runs finishes first
        source->disable();
        source->setWorkLoop(nullptr);
    }
    source->release();
    return kIOReturnSuccess;
}

IOReturn IOWorkLoop::runAction(Action action, void* target, void* arg0, void* arg1, void* arg2, void* arg3)
{
    if (!action)
        return kIOReturnBadArgument;
    std::lock_guard gate(m_gate);
    return action(target, arg0, arg1, arg2, arg3);
}

bool IOWorkLoop::onThread() const { return m_worker->onWorkerThread(); }

void IOWorkLoop::post(void (*function)(void*), void* argument) { m_worker->post(function, argument); }

} // namespace KPI
