#pragma once
// A rule that keeps its values itself (the stand-alone store's rules). It does not keep the factory
// identifier, the origin or the hidden, deleted and informational flags: they answer the defaults of FWCRule
// and writes to them are lost. A zeroed rule is approved and enabled. Accessors are atomic: a reader on
// another thread sees either the old or the new value.

#include "FWCRule.h"

#include <mutex>

class FWCConcreteRule : public FWCRule {
    NS_OBJECT(FWCConcreteRule, FWCRule)
public:
    // nil: a new temporary identifier. The identifier is kept for the rule's life.
    void initWithModelObjectIdentifier(const QVariant& identifier) override;
    QVariant modelObjectIdentifier() const override;

    QVariant userID() const override;
    void setUserID(const QVariant& userID) override;
    quint64 semanticIdentifier() const override;
    void setSemanticIdentifier(quint64 value) override;
    QString processPath() const override;
    void setProcessPath(const QString& value) override;
    QString viaProcessPath() const override;
    void setViaProcessPath(const QString& value) override;
    QString moduleName() const override;
    void setModuleName(const QString& value) override;
    QString helpText() const override;
    void setHelpText(const QString& value) override;
    QString customHelpText() const override;
    void setCustomHelpText(const QString& value) override;
    QString customRuleName() const override;
    void setCustomRuleName(const QString& value) override;
    QVariant creationDate() const override;
    void setCreationDate(const QVariant& value) override;
    QVariant modificationDate() const override;
    void setModificationDate(const QVariant& value) override;
    QVariant expiryDate() const override;
    void setExpiryDate(const QVariant& value) override;
    NS::ObjectRef destination() const override;
    void setDestination(const NS::ObjectRef& value) override;
    NS::Ref<FWCProfile> profile() const override;
    void setProfile(const NS::ObjectRef& value) override;
    quint64 protocol() const override;
    void setProtocol(quint64 value) override;
    NS::Range portRange() const override;
    void setPortRange(NS::Range value) override;
    bool isApproved() const override;
    void setApproved(bool value) override;
    bool isEnabled() const override;
    void setEnabled(bool value) override;
    bool isProtected() const override;
    void setProtected(bool value) override;
    qint64 action() const override;
    void setAction(qint64 value) override;
    qint64 direction() const override;
    void setDirection(qint64 value) override;
    qint64 lifetime() const override;
    void setLifetime(qint64 value) override;

    void renewSemanticIdentifier() override; // counts up by one

private:
    template <class T> T get(const T& field) const
    {
        std::lock_guard guard(m_lock);
        return field;
    }
    template <class T, class U> void put(const char* key, T& field, const U& value)
    {
        changeValue(QString::fromLatin1(key), [&] {
            std::lock_guard guard(m_lock);
            field = value;
        });
    }

    mutable std::mutex m_lock;
    QVariant m_identifier;
    quint64 m_semanticIdentifier = 0;
    QVariant m_userID;
    QString m_processPath, m_viaProcessPath, m_moduleName, m_helpText, m_customHelpText, m_customRuleName;
    QVariant m_creationDate, m_modificationDate, m_expiryDate;
    NS::ObjectRef m_destination;
    NS::Ref<FWCProfile> m_profile;
    quint64 m_protocol = 0;
    NS::Range m_portRange{0, AllPortsLength};
    bool m_unapproved = false;
    bool m_disabled = false;
    bool m_protected = false;
    qint64 m_action = 0;
    qint64 m_direction = 0;
    qint64 m_lifetime = 0;
};
