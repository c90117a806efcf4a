#pragma once
// An error: a domain, an integer code and a user-info dictionary. Its user-visible texts come from the user
// info (or, for the description, a generic text); subclasses that look their texts up elsewhere override
// the localized... accessors. Errors are immutable values: copy answers the same object. They are archived
// under the class name "NSError":
//   keyed       "NSDomain" (string), "NSCode" (int64), "NSUserInfo" (dictionary, nil when empty)
//   sequential  code (int64), domain (object), user info (object, nil when empty)
// Decoding refuses a value of the wrong type, an error without a domain, and user info that is not a property
// list (errors may stand for values, as an underlying error does, but none may lead back to the error).

#include "foundation/Coder.h"
#include "foundation/Object.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace NS {

// Domains.
inline const QString CocoaErrorDomain = QStringLiteral("NSCocoaErrorDomain");
inline const QString POSIXErrorDomain = QStringLiteral("NSPOSIXErrorDomain");
inline const QString URLErrorDomain = QStringLiteral("NSURLErrorDomain");

// User-info keys.
inline const QString LocalizedDescriptionKey = QStringLiteral("NSLocalizedDescription");
inline const QString LocalizedFailureReasonErrorKey = QStringLiteral("NSLocalizedFailureReason");
inline const QString LocalizedRecoverySuggestionErrorKey = QStringLiteral("NSLocalizedRecoverySuggestion");
inline const QString LocalizedRecoveryOptionsErrorKey = QStringLiteral("NSLocalizedRecoveryOptions");
inline const QString UnderlyingErrorKey = QStringLiteral("NSUnderlyingError");
inline const QString FilePathErrorKey = QStringLiteral("NSFilePath");
inline const QString URLErrorKey = QStringLiteral("NSURL");

class Error : public Object {
    NS_OBJECT(Error, Object)
public:
    Error() = default;
    Error(QString domain, qint64 code, QVariantMap userInfo = {});
    static Ref<Error> errorWithDomain(const QString& domain, qint64 code, const QVariantMap& userInfo = {});

    QString domain() const { return m_domain; }
    qint64 code() const { return m_code; }
    QVariantMap userInfo() const { return m_userInfo; } // empty: none

    // The user info's description, else "The operation couldn’t be completed. (<domain> error <code>.)".
    virtual QString localizedDescription() const;
    // The user info's texts; a null string / nullopt when it has none (entries that are no strings are
    // ignored).
    virtual QString localizedFailureReason() const;
    virtual QString localizedRecoverySuggestion() const;
    virtual std::optional<QStringList> localizedRecoveryOptions() const;

    // "Error Domain=<domain> Code=<code> \"<localized description>\" UserInfo=<user info or (null)>"
    QString description() const override;
    // An error (of this class or a subclass) with the same domain, code and user info.
    bool isEqual(const Object* other) const override;
    size_t hash() const override;
    ObjectRef copy() const override; // immutable: the same object

    void encodeWithCoder(Coder& coder) const override;
    bool initWithCoder(Coder& coder) override;

protected:
    void setErrorFields(QString domain, qint64 code, QVariantMap userInfo);

private:
    QString m_domain;
    qint64 m_code = 0;
    QVariantMap m_userInfo;
};

} // namespace NS
