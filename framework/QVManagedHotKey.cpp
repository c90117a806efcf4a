#include "QVManagedHotKey.h"

#include "QVHotKeyCenter.h"

#include "foundation/KeyValueCoding.h"

NS_DEFINE_CLASS(QVManagedHotKey, 0)

QVManagedHotKey::QVManagedHotKey(const QString& identifier, const QString& keyPath, const QString& enabledKeyPath,
                                 const NS::ObjectRef& source, const NS::ObjectRef& responder)
    : QVHotKey(identifier, nullptr, responder), m_source(source), m_keyPath(keyPath), m_enabledKeyPath(enabledKeyPath)
{
}

NS::Ref<QVManagedHotKey> QVManagedHotKey::make(const QString& identifier, const QString& keyPath,
                                               const QString& enabledKeyPath, const NS::ObjectRef& source,
                                               const NS::ObjectRef& responder)
{
    auto hotKey = NS::make<QVManagedHotKey>(identifier, keyPath, enabledKeyPath, source, responder);
    if (source) {
        source->addObserver(hotKey.get(), keyPath);
        if (!enabledKeyPath.isEmpty())
            source->addObserver(hotKey.get(), enabledKeyPath);
        hotKey->m_observed = source.get();
    }
    return hotKey;
}

QVManagedHotKey::~QVManagedHotKey()
{
    // A source that has gone took its registrations with it.
    if (auto source = m_source.lock(); source && source.get() == m_observed) {
        source->removeObserver(this, m_keyPath);
        if (!m_enabledKeyPath.isEmpty())
            source->removeObserver(this, m_enabledKeyPath);
    }
}

NS::Ref<QVKeyboardShortcut> QVManagedHotKey::shortcut() const
{
    auto source = m_source.lock();
    const QVariant value = source ? source->valueForKeyPath(m_keyPath) : QVariant();
    if (NS::detail::isNilValue(value))
        return QVKeyboardShortcut::clearShortcut();
    return QVKeyboardShortcut::shortcutWithStringRepresentation(value.toString());
}

bool QVManagedHotKey::enabled() const
{
    if (m_enabledKeyPath.isEmpty())
        return true;
    auto source = m_source.lock();
    const QVariant value = source ? source->valueForKeyPath(m_enabledKeyPath) : QVariant();
    if (NS::detail::isNilValue(value))
        return true;
    return NS::boolValue(value);
}

void QVManagedHotKey::observeValueForKeyPath(const QString&, NS::Object*, const QVariantMap&, void*)
{
    if (auto me = std::static_pointer_cast<QVHotKey>(weak_from_this().lock()))
        QVHotKeyCenter::defaultCenter()->registerHotKey(me);
}
