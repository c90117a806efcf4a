#pragma once
// The platform's error: a domain, an integer code and a user-info dictionary, whose user-visible texts come
// from the user info (or a generic text). The Foundation layer has no error class yet, so the model keeps
// this one; FWError and the other errors of the model derive from or are made of it. It is archived under
// the platform's class name "NSError".

#include "foundation/Coder.h"
#include "foundation/Object.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

class FWPlatformError : public NS::Object {
    NS_OBJECT(FWPlatformError, NS::Object)
public:
    // User-info keys of the texts.
    static inline const QString LocalizedDescriptionKey = QStringLiteral("NSLocalizedDescription");
    static inline const QString LocalizedFailureReasonErrorKey = QStringLiteral("NSLocalizedFailureReason");
    static inline const QString LocalizedRecoverySuggestionErrorKey = QStringLiteral("NSLocalizedRecoverySuggestion");
    static inline const QString LocalizedRecoveryOptionsErrorKey = QStringLiteral("NSLocalizedRecoveryOptions");

    FWPlatformError() = default;
    FWPlatformError(QString domain, qint64 code, QVariantMap userInfo = {});
    static NS::Ref<FWPlatformError> errorWithDomain(const QString& domain, qint64 code,
                                                    const QVariantMap& userInfo = {});

    QString domain() const { return m_domain; }
    qint64 code() const { return m_code; }
    QVariantMap userInfo() const { return m_userInfo; } // empty: none

    // The user info's description, else "The operation couldn’t be completed. (<domain> error <code>.)".
    virtual QString localizedDescription() const;
    // The user info's texts; a null string / nullopt when it has none.
    virtual QString localizedFailureReason() const;
    virtual QString localizedRecoverySuggestion() const;
    virtual std::optional<QStringList> localizedRecoveryOptions() const;

    QString description() const override;
    bool isEqual(const NS::Object* other) const override;
    size_t hash() const override;
    NS::ObjectRef copy() const override; // immutable: the same object

    // Keyed: "NSDomain", "NSCode", "NSUserInfo". Sequential: code (64-bit), domain, user info.
    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

protected:
    void setErrorFields(QString domain, qint64 code, QVariantMap userInfo);

private:
    QString m_domain;
    qint64 m_code = 0;
    QVariantMap m_userInfo;
};
