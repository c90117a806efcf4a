#pragma once
// The hot-key center of the process: a table from identifier to entry (the hot key and, when the system
// took it, its system registration). Registering an identifier again replaces its entry; an invalid, disabled
// or refused hot key still holds its identifier, without a system registration. The pressed/released
// handler is installed exactly while some entry's hot key is enabled and has a valid shortcut. Pressed
// hot keys repeat on the main run loop (default mode) with the system's key-repeat thresholds until
// released. Main thread only.

#include "QVHotKey.h"

#include "appkit/HotKeyCenter.h"
#include "foundation/Object.h"

#include <QString>
#include <QVariant>
#include <cstdint>
#include <map>
#include <optional>

class QVHotKeyCenter : public NS::Object {
    NS_OBJECT(QVHotKeyCenter, NS::Object)
public:
    // 'QVHK', the signature of every system registration.
    static constexpr std::uint32_t HotKeySignature = 0x5156484B;

    ~QVHotKeyCenter() override;
    // Made on first use, never destroyed.
    static NS::Ref<QVHotKeyCenter> defaultCenter();

    void registerHotKey(const NS::Ref<QVHotKey>& hotKey);
    void unregisterHotKeyWithIdentifier(const QString& identifier);
    void unregisterHotKeyResponder(const NS::ObjectRef& responder);
    void registerManagedHotKeyWithIdentifier(const QString& identifier, const QString& keyPath,
                                             const QString& enabledKeyPath, const NS::ObjectRef& source,
                                             const NS::ObjectRef& responder);
    // Identifier = key; key paths "values.<key>" and "values.<key>Enabled" of the shared user-defaults
    // controller.
    void registerManagedHotKeyWithUserDefaultsKey(const QString& key, const NS::ObjectRef& responder);

    // Switches every system hot key on or off, where the system can (not on this one: nothing happens).
    static void setHotKeysEnabled(bool enabled);

    // Inspection.
    NS::Ref<QVHotKey> hotKeyForIdentifier(const QString& identifier) const;
    bool isRegisteredWithSystem(const QString& identifier) const;
    bool hasEventHandler() const { return m_eventHandler != 0; }

    // The installed handler passes every hot-key event here; answers the status (0: handled).
    int handleHotKeyEvent(NS::HotKeyEventKind kind, NS::HotKeyID id);

    QVHotKeyCenter() = default;

private:
    struct Entry {
        NS::Ref<QVHotKey> hotKey;
        std::optional<NS::HotKeyRef> systemRef;
    };
    void unregisterIdentifier(const QString& identifier, bool updateHandler);
    void updateEventHandler();
    void startRepeat(QVHotKey* hotKey);
    void stopRepeat(QVHotKey* hotKey);
    void repeatHotKey(const QVariant& sequenceID);

    std::map<QString, Entry> m_hotKeys;
    std::uint64_t m_eventHandler = 0;
};
