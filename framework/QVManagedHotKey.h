#pragma once
// A hot key whose shortcut and enabled state are key paths of a source object (not owned): the shortcut is
// the string form of the key path's value (nil or empty: the clear shortcut), the hot key is enabled when
// there is no enabled key path or its value is nil or true. Any change of either value registers the hot key
// again with the default hot-key center.

#include "QVHotKey.h"

class QVManagedHotKey : public QVHotKey {
    NS_OBJECT(QVManagedHotKey, QVHotKey)
public:
    // Starts observing the key paths on the source (an empty enabled key path: none).
    static NS::Ref<QVManagedHotKey> make(const QString& identifier, const QString& keyPath, const QString& enabledKeyPath,
                                         const NS::ObjectRef& source, const NS::ObjectRef& responder);
    QVManagedHotKey(const QString& identifier, const QString& keyPath, const QString& enabledKeyPath,
                    const NS::ObjectRef& source, const NS::ObjectRef& responder);
    ~QVManagedHotKey() override;

    NS::Ref<QVKeyboardShortcut> shortcut() const override;
    bool enabled() const override;
    NS::ObjectRef source() const { return m_source.lock(); }
    QString keyPath() const { return m_keyPath; }
    QString enabledKeyPath() const { return m_enabledKeyPath; }

    void observeValueForKeyPath(const QString& keyPath, NS::Object* object, const QVariantMap& change,
                                void* context) override;

private:
    NS::Weak<NS::Object> m_source;
    NS::Object* m_observed = nullptr; // the source the registrations were made on
    QString m_keyPath, m_enabledKeyPath;
};
