#include "appkit/HotKeyCenter.h"

#include "foundation/RunLoop.h"

#include <QGuiApplication>

namespace NS {

// --- the in-process stand-in ------------------------------------------------------------------------------

int InProcessHotKeyBackend::grab(std::uint16_t keyCode, std::uint32_t carbonModifiers, std::uint64_t token)
{
    const auto combination = std::make_pair(keyCode, carbonModifiers);
    if (m_others.count(combination) || m_grabs.count(combination))
        return HotKeyExistsError;
    m_grabs[combination] = token;
    return HotKeyNoError;
}

void InProcessHotKeyBackend::ungrab(std::uint64_t token)
{
    for (auto it = m_grabs.begin(); it != m_grabs.end(); ++it)
        if (it->second == token) {
            m_grabs.erase(it);
            return;
        }
}

void InProcessHotKeyBackend::claimForOtherClient(std::uint16_t keyCode, std::uint32_t carbonModifiers)
{
    m_others.insert({keyCode, carbonModifiers});
}

bool InProcessHotKeyBackend::isGrabbed(std::uint16_t keyCode, std::uint32_t carbonModifiers) const
{
    return m_grabs.count({keyCode, carbonModifiers}) != 0;
}

bool InProcessHotKeyBackend::pressKey(std::uint16_t keyCode, std::uint32_t carbonModifiers)
{
    return post(keyCode, carbonModifiers, HotKeyEventKind::Pressed);
}

bool InProcessHotKeyBackend::releaseKey(std::uint16_t keyCode, std::uint32_t carbonModifiers)
{
    return post(keyCode, carbonModifiers, HotKeyEventKind::Released);
}

bool InProcessHotKeyBackend::post(std::uint16_t keyCode, std::uint32_t carbonModifiers, HotKeyEventKind kind)
{
    auto it = m_grabs.find({keyCode, carbonModifiers});
    if (it == m_grabs.end())
        return false;
    const std::uint64_t token = it->second;
    // Like the server's events, the press arrives through the loop, not inside the caller.
    std::weak_ptr<int> alive = m_alive; // the backend may be replaced before the loop gets there
    RunLoop::main()->perform({RunLoopCommonModes}, [this, alive, token, kind] {
        if (alive.lock() && deliver)
            deliver(token, kind);
    });
    return true;
}

// --- the center -------------------------------------------------------------------------------------------

HotKeyCenter& HotKeyCenter::shared()
{
    static HotKeyCenter* center = new HotKeyCenter; // lives as long as the process
    return *center;
}

void HotKeyCenter::setBackend(std::unique_ptr<HotKeyBackend> backend)
{
    m_registrations.clear();
    m_backend = std::move(backend);
    if (m_backend)
        m_backend->deliver = [this](std::uint64_t token, HotKeyEventKind kind) { dispatch(token, kind); };
}

HotKeyBackend& HotKeyCenter::backend()
{
    if (!m_backend) {
        std::unique_ptr<HotKeyBackend> chosen;
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && QGuiApplication::platformName() == u"xcb") {
            QString error;
            chosen = makeX11HotKeyBackend(QString(), &error);
            if (!chosen)
                qWarning("Global hot keys are not available: %s", qPrintable(error));
        }
        if (!chosen)
            chosen = std::make_unique<InProcessHotKeyBackend>();
        setBackend(std::move(chosen));
    }
    return *m_backend;
}

InProcessHotKeyBackend* HotKeyCenter::inProcessBackend()
{
    return dynamic_cast<InProcessHotKeyBackend*>(&backend());
}

int HotKeyCenter::registerHotKey(int keyCode, int carbonModifiers, HotKeyID id, HotKeyRef* ref)
{
    if (keyCode < 0 || keyCode > 0xFFFF || carbonModifiers < 0 || !ref)
        return HotKeyParameterError;
    const auto code = std::uint16_t(keyCode);
    const auto modifiers = std::uint32_t(carbonModifiers);
    // One process cannot hold a combination twice, whatever the backend's server allows its own client.
    for (const auto& [existing, registration] : m_registrations)
        if (registration.keyCode == code && registration.modifiers == modifiers)
            return HotKeyExistsError;
    const HotKeyRef token = m_nextRef++;
    if (const int status = backend().grab(code, modifiers, token); status != HotKeyNoError)
        return status;
    m_registrations[token] = Registration{id, code, modifiers};
    *ref = token;
    return HotKeyNoError;
}

int HotKeyCenter::unregisterHotKey(HotKeyRef ref)
{
    auto it = m_registrations.find(ref);
    if (it == m_registrations.end())
        return HotKeyInvalidError;
    m_registrations.erase(it);
    backend().ungrab(ref);
    return HotKeyNoError;
}

std::uint64_t HotKeyCenter::installHandler(Handler handler)
{
    const std::uint64_t id = m_nextHandler++;
    m_handlers.emplace_back(id, std::move(handler));
    return id;
}

void HotKeyCenter::removeHandler(std::uint64_t handler)
{
    std::erase_if(m_handlers, [handler](const auto& entry) { return entry.first == handler; });
}

std::uint16_t HotKeyCenter::initialKeyRepeatThreshold() { return backend().keyRepeatThresholds().first; }
std::uint16_t HotKeyCenter::keyRepeatThreshold() { return backend().keyRepeatThresholds().second; }

void HotKeyCenter::dispatch(std::uint64_t token, HotKeyEventKind kind)
{
    auto it = m_registrations.find(token);
    if (it == m_registrations.end())
        return; // unregistered while the event was on its way
    const HotKeyID id = it->second.id;
    // A handler may install or remove handlers: work on a copy.
    const auto handlers = m_handlers;
    for (const auto& [handlerId, handler] : handlers)
        if (handler(kind, id) == HotKeyNoError)
            return;
}

} // namespace NS
