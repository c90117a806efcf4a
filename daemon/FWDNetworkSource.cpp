#include "FWDNetworkSource.h"
#include "FWDLinuxNetworkSource.h"

#include <vector>

const FWDNetworkLink* FWDNetworkState::linkWithIndex(quint32 index) const
{
    for (const FWDNetworkLink& link : links)
        if (link.index == index)
            return &link;
    return nullptr;
}

const FWDNetworkLink* FWDNetworkState::linkNamed(const QString& name) const
{
    for (const FWDNetworkLink& link : links)
        if (link.name == name)
            return &link;
    return nullptr;
}

FWDNetworkSource::~FWDNetworkSource() = default;

int FWDNetworkSource::addObserver(Observer observer)
{
    const int token = m_nextToken++;
    m_observers.emplace(token, std::move(observer));
    return token;
}

void FWDNetworkSource::removeObserver(int token) { m_observers.erase(token); }

void FWDNetworkSource::notifyObservers(unsigned changes)
{
    if (!changes)
        return;
    // An observer may add or remove observers while it runs: call a copy of the current list.
    std::vector<Observer> observers;
    for (const auto& [token, observer] : m_observers)
        observers.push_back(observer);
    for (const Observer& observer : observers)
        observer(changes);
}

namespace {
std::shared_ptr<FWDNetworkSource>& sharedSource()
{
    static std::shared_ptr<FWDNetworkSource> source;
    return source;
}
} // namespace

std::shared_ptr<FWDNetworkSource> FWDNetworkSource::shared()
{
    if (!sharedSource())
        sharedSource() = std::make_shared<FWDLinuxNetworkSource>();
    return sharedSource();
}

void FWDNetworkSource::setShared(std::shared_ptr<FWDNetworkSource> source) { sharedSource() = std::move(source); }
