#include "QVHotKey.h"

#include "QVManagedHotKey.h"

#include <map>

NS_DEFINE_CLASS(QVHotKey, 0)

namespace {

// The sequence registry: main thread only, like everything about hot keys. It holds plain pointers that the
// hot keys remove when they go, so it never keeps one alive.
std::map<std::uint32_t, QVHotKey*>& registry()
{
    static std::map<std::uint32_t, QVHotKey*> map;
    return map;
}
std::uint32_t g_nextSequenceID = 0;

} // namespace

QVHotKey::QVHotKey(const QString& identifier, const NS::Ref<QVKeyboardShortcut>& shortcut,
                   const NS::ObjectRef& responder)
    : m_sequenceID(g_nextSequenceID++), m_identifier(identifier), m_shortcut(shortcut), m_responder(responder)
{
    registry()[m_sequenceID] = this;
}

QVHotKey::~QVHotKey() { registry().erase(m_sequenceID); }

NS::Ref<QVHotKey> QVHotKey::hotKeyWithIdentifier(const QString& identifier, const NS::Ref<QVKeyboardShortcut>& shortcut,
                                                 const NS::ObjectRef& responder)
{
    return NS::make<QVHotKey>(identifier, shortcut, responder);
}

NS::Ref<QVHotKey> QVHotKey::managedHotKeyWithIdentifier(const QString& identifier, const QString& keyPath,
                                                        const QString& enabledKeyPath, const NS::ObjectRef& source,
                                                        const NS::ObjectRef& responder)
{
    return QVManagedHotKey::make(identifier, keyPath, enabledKeyPath, source, responder);
}

NS::Ref<QVHotKey> QVHotKey::hotKeyForSequenceID(std::uint32_t sequenceID)
{
    auto it = registry().find(sequenceID);
    if (it == registry().end())
        return nullptr;
    // Nil while the hot key is being destroyed.
    return std::static_pointer_cast<QVHotKey>(it->second->weak_from_this().lock());
}

QVHotKeyResponder* QVHotKey::responderInterface() const
{
    return dynamic_cast<QVHotKeyResponder*>(m_responder.lock().get());
}

void QVHotKey::hotKeyDown()
{
    auto keep = m_responder.lock();
    if (auto* r = responderInterface())
        r->hotKeyDown(this);
}

void QVHotKey::hotKeyRepeat()
{
    auto keep = m_responder.lock();
    if (auto* r = responderInterface())
        r->hotKeyRepeat(this);
}

void QVHotKey::hotKeyUp()
{
    auto keep = m_responder.lock();
    if (auto* r = responderInterface())
        r->hotKeyUp(this);
}

QString QVHotKey::description() const
{
    auto s = shortcut();
    return QStringLiteral("<%1: %2 %3>")
        .arg(objectClassInfo().name, m_identifier, s ? s->stringRepresentation() : QString());
}
