#include "QVHotKeyCenter.h"

#include "QVManagedHotKey.h"

#include "appkit/UserDefaultsController.h"
#include "foundation/Log.h"
#include "foundation/Perform.h"

#include <vector>

NS_DEFINE_CLASS(QVHotKeyCenter, 0)

namespace {

bool isValidForSystem(const QVKeyboardShortcut* shortcut)
{
    return shortcut && shortcut->keyCode() >= 0 && shortcut->modifiers() >= 0;
}

// Thresholds are ticks of 1/60 s; above 200 ticks counts as "no value".
constexpr std::uint16_t kMaximumThresholdTicks = 200;
constexpr double kDefaultRepeatInterval = 1.0 / 12.0;

} // namespace

QVHotKeyCenter::~QVHotKeyCenter()
{
    std::vector<QString> identifiers;
    for (const auto& [identifier, entry] : m_hotKeys)
        identifiers.push_back(identifier);
    for (const auto& identifier : identifiers)
        unregisterIdentifier(identifier, false);
    updateEventHandler();
}

NS::Ref<QVHotKeyCenter> QVHotKeyCenter::defaultCenter()
{
    // Never destroyed: unregistering at exit would reach run loops and connections already gone.
    static const auto* center = new NS::Ref<QVHotKeyCenter>(NS::make<QVHotKeyCenter>());
    return *center;
}

void QVHotKeyCenter::registerHotKey(const NS::Ref<QVHotKey>& hotKey)
{
    if (!hotKey)
        return;
    const QString identifier = hotKey->identifier();
    const auto shortcut = hotKey->shortcut();
    Entry entry{hotKey, std::nullopt};
    unregisterIdentifier(identifier, false);
    if (isValidForSystem(shortcut.get()) && hotKey->enabled()) {
        NS::HotKeyRef ref = 0;
        const int status = NS::HotKeyCenter::shared().registerHotKey(
            shortcut->keyCode(), shortcut->modifiers(), NS::HotKeyID{HotKeySignature, hotKey->sequenceID()}, &ref);
        if (status == NS::HotKeyNoError)
            entry.systemRef = ref;
        else if (status == NS::HotKeyExistsError)
            NS::Log("Unable to register hotkey: %@ (%@)", shortcut->displayName(),
                    QStringLiteral("this hotkey is already registered"));
        else
            NS::Log("Unable to register hotkey: %@ (%@)", shortcut->displayName(),
                    QStringLiteral("Error %1").arg(status));
    }
    m_hotKeys[identifier] = entry;
    updateEventHandler();
}

void QVHotKeyCenter::unregisterHotKeyWithIdentifier(const QString& identifier) { unregisterIdentifier(identifier, true); }

void QVHotKeyCenter::unregisterHotKeyResponder(const NS::ObjectRef& responder)
{
    std::vector<QString> identifiers;
    for (const auto& [identifier, entry] : m_hotKeys)
        if (entry.hotKey->responder() == responder)
            identifiers.push_back(identifier);
    for (const auto& identifier : identifiers)
        unregisterIdentifier(identifier, false);
    updateEventHandler();
}

void QVHotKeyCenter::registerManagedHotKeyWithIdentifier(const QString& identifier, const QString& keyPath,
                                                         const QString& enabledKeyPath, const NS::ObjectRef& source,
                                                         const NS::ObjectRef& responder)
{
    registerHotKey(QVHotKey::managedHotKeyWithIdentifier(identifier, keyPath, enabledKeyPath, source, responder));
}

void QVHotKeyCenter::registerManagedHotKeyWithUserDefaultsKey(const QString& key, const NS::ObjectRef& responder)
{
    registerManagedHotKeyWithIdentifier(key, QStringLiteral("values.") + key,
                                        QStringLiteral("values.") + key + QStringLiteral("Enabled"),
                                        NS::UserDefaultsController::sharedUserDefaultsController(), responder);
}

void QVHotKeyCenter::setHotKeysEnabled(bool enabled)
{
    if (NS::HotKeyCenter::hasSystemHotKeyOperatingMode())
        NS::HotKeyCenter::setSystemHotKeysEnabled(enabled);
}

NS::Ref<QVHotKey> QVHotKeyCenter::hotKeyForIdentifier(const QString& identifier) const
{
    auto it = m_hotKeys.find(identifier);
    return it == m_hotKeys.end() ? nullptr : it->second.hotKey;
}

bool QVHotKeyCenter::isRegisteredWithSystem(const QString& identifier) const
{
    auto it = m_hotKeys.find(identifier);
    return it != m_hotKeys.end() && it->second.systemRef.has_value();
}

void QVHotKeyCenter::unregisterIdentifier(const QString& identifier, bool updateHandler)
{
    auto it = m_hotKeys.find(identifier);
    if (it == m_hotKeys.end())
        return;
    // Keep the hot key until its registration is gone; a repeat of a combination that is held down while
    // it is unregistered stops with it, so that no repeat outlives the registration.
    const Entry entry = it->second;
    if (entry.systemRef)
        NS::HotKeyCenter::shared().unregisterHotKey(*entry.systemRef);
    stopRepeat(entry.hotKey.get());
    m_hotKeys.erase(it);
    if (updateHandler)
        updateEventHandler();
}

void QVHotKeyCenter::updateEventHandler()
{
    for (const auto& [identifier, entry] : m_hotKeys) {
        if (entry.hotKey->enabled() && isValidForSystem(entry.hotKey->shortcut().get())) {
            if (!m_eventHandler) {
                NS::Weak<NS::Object> weakSelf = weak_from_this();
                m_eventHandler = NS::HotKeyCenter::shared().installHandler(
                    [weakSelf](NS::HotKeyEventKind kind, NS::HotKeyID id) {
                        auto center = std::static_pointer_cast<QVHotKeyCenter>(weakSelf.lock());
                        return center ? center->handleHotKeyEvent(kind, id) : NS::HotKeyNoError;
                    });
            }
            return;
        }
    }
    if (m_eventHandler) {
        NS::HotKeyCenter::shared().removeHandler(m_eventHandler);
        m_eventHandler = 0;
    }
}

int QVHotKeyCenter::handleHotKeyEvent(NS::HotKeyEventKind kind, NS::HotKeyID id)
{
    // The signature is not compared: the sequence number alone finds the hot key.
    auto hotKey = QVHotKey::hotKeyForSequenceID(id.id);
    if (!hotKey)
        return NS::HotKeyNoError;
    switch (kind) {
    case NS::HotKeyEventKind::Pressed:
        startRepeat(hotKey.get());
        hotKey->hotKeyDown();
        break;
    case NS::HotKeyEventKind::Released:
        stopRepeat(hotKey.get());
        hotKey->hotKeyUp();
        break;
    }
    return NS::HotKeyNoError;
}

void QVHotKeyCenter::startRepeat(QVHotKey* hotKey)
{
    stopRepeat(hotKey); // one pending repeat per hot key
    const std::uint16_t ticks = NS::HotKeyCenter::shared().initialKeyRepeatThreshold();
    if (ticks > kMaximumThresholdTicks)
        return;
    const double delay = ticks / 60.0;
    if (delay > 0)
        NS::performSelector(this, &QVHotKeyCenter::repeatHotKey, QVariant(hotKey->sequenceID()), delay);
}

void QVHotKeyCenter::stopRepeat(QVHotKey* hotKey)
{
    NS::cancelPreviousPerformRequests(this, &QVHotKeyCenter::repeatHotKey, QVariant(hotKey->sequenceID()));
}

void QVHotKeyCenter::repeatHotKey(const QVariant& sequenceID)
{
    auto hotKey = QVHotKey::hotKeyForSequenceID(sequenceID.toUInt());
    if (!hotKey)
        return;
    hotKey->hotKeyRepeat();
    // The responder may have unregistered the hot key meanwhile: then the repeat ends here.
    auto it = m_hotKeys.find(hotKey->identifier());
    if (it == m_hotKeys.end() || it->second.hotKey != hotKey)
        return;
    const std::uint16_t ticks = NS::HotKeyCenter::shared().keyRepeatThreshold();
    // A threshold of 0 would repeat without pause and starve the loop: it counts as "no value" as well.
    const double interval = ticks > kMaximumThresholdTicks || ticks == 0 ? kDefaultRepeatInterval : ticks / 60.0;
    NS::performSelector(this, &QVHotKeyCenter::repeatHotKey, sequenceID, interval);
}
