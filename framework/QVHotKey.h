#pragma once
// A system-wide hot key: an identifier, a keyboard shortcut and a responder (not owned) told when the
// combination is pressed, held (key repeat) and released. Every hot key gets a process-wide sequence number
// when made (from 0, never reused); the sequence registry finds a live hot key by that number without
// keeping it alive, which is how pressed and released events find their hot key.

#include "QVKeyboardShortcut.h"

#include "foundation/Object.h"

#include <QString>
#include <cstdint>

class QVHotKey;

// All three operations are optional (the defaults do nothing).
class QVHotKeyResponder {
public:
    virtual ~QVHotKeyResponder() = default;
    virtual void hotKeyDown(QVHotKey* hotKey) { (void)hotKey; }
    virtual void hotKeyRepeat(QVHotKey* hotKey) { (void)hotKey; }
    virtual void hotKeyUp(QVHotKey* hotKey) { (void)hotKey; }
};

class QVHotKey : public NS::Object {
    NS_OBJECT(QVHotKey, NS::Object)
public:
    // The responder is found as a QVHotKeyResponder by a cross-cast of the object.
    QVHotKey(const QString& identifier, const NS::Ref<QVKeyboardShortcut>& shortcut, const NS::ObjectRef& responder);
    ~QVHotKey() override;
    static NS::Ref<QVHotKey> hotKeyWithIdentifier(const QString& identifier,
                                                  const NS::Ref<QVKeyboardShortcut>& shortcut,
                                                  const NS::ObjectRef& responder);
    // A managed hot key (QVManagedHotKey).
    static NS::Ref<QVHotKey> managedHotKeyWithIdentifier(const QString& identifier, const QString& keyPath,
                                                         const QString& enabledKeyPath, const NS::ObjectRef& source,
                                                         const NS::ObjectRef& responder);
    // The live hot key with that sequence id, or nil.
    static NS::Ref<QVHotKey> hotKeyForSequenceID(std::uint32_t sequenceID);

    std::uint32_t sequenceID() const { return m_sequenceID; }
    QString identifier() const { return m_identifier; }
    virtual NS::Ref<QVKeyboardShortcut> shortcut() const { return m_shortcut; }
    virtual bool enabled() const { return true; }
    NS::ObjectRef responder() const { return m_responder.lock(); }

    // Tell the responder, when there is one.
    void hotKeyDown();
    void hotKeyRepeat();
    void hotKeyUp();

    QString description() const override;

private:
    QVHotKeyResponder* responderInterface() const;
    std::uint32_t m_sequenceID;
    QString m_identifier;
    NS::Ref<QVKeyboardShortcut> m_shortcut;
    NS::Weak<NS::Object> m_responder;
};
