#pragma once
// The product's own error: domain "io.quorv.Ferrowall", an integer code and a list of arguments. It carries
// no texts: its description, failure reason, recovery suggestion and recovery options are looked up by code
// in a strings table when asked for, and the arguments are put into those texts at "%n" placeholders.
//
// Codes: 2 bad IP address, 3 bad address/range/prefix, 4 empty address list, 5 snapshot format too new,
// 6 snapshot format too old, 7 kernel extension unreachable (argument: the kernel's return code when it
// refused the client), 8 kernel extension of another build or its client failed to open, 9 daemon session
// failed or died.

#include "foundation/Error.h"

#include <QVariantList>
#include <initializer_list>

namespace NS {
class Bundle;
}

class FWError : public NS::Error {
    NS_OBJECT(FWError, NS::Error)
public:
    static inline const QString Domain = QStringLiteral("io.quorv.Ferrowall");
    static inline const QString ArgumentNotSupplied = QStringLiteral("<argument not supplied>");

    FWError();
    FWError(qint64 code, QVariantMap userInfo, QVariantList arguments);

    // Designated: domain, code and user info, then a copy of the arguments.
    static NS::Ref<FWError> initWithCode(qint64 code, const QVariantMap& userInfo, const QVariantList& argumentsArray);
    // The arguments before the first nil (an invalid QVariant) become the arguments; user info none.
    static NS::Ref<FWError> initWithCode(qint64 code, std::initializer_list<QVariant> arguments);
    static NS::Ref<FWError> errorWithCode(qint64 code, std::initializer_list<QVariant> arguments = {});
    // Refused: raises NSGenericException.
    [[noreturn]] static NS::Ref<FWError> initWithDomain(const QString& domain, qint64 code, const QVariantMap& userInfo);

    // The strings table (initially "FWError") and bundle (initially none: the main bundle) of every later
    // look-up, for the whole process.
    static void setLocalizationTable(const QString& table, const NS::Ref<NS::Bundle>& bundle);

    QVariantList arguments() const { return m_arguments; }

    // "Description_<code>"; without a text, that key itself.
    QString localizedDescription() const override;
    // "FailureReason_<code>", "RecoverySuggestion_<code>"; without a text, the user info's answer.
    QString localizedFailureReason() const override;
    QString localizedRecoverySuggestion() const override;
    // "Recovery_<code>_Option_<n>" for n = 0, 1, ... up to 9, stopping at the first option without a text;
    // when option 0 has none, the user info's answer.
    std::optional<QStringList> localizedRecoveryOptions() const override;

    // The text of key in the class-wide table with the arguments put in; a null string when the table has
    // no text for the key.
    QString localizedTextForKey(const QString& key) const;
    // Puts arguments into text: "%n" (up to two digits; none means 0) is replaced by the description of
    // argument n, or "<argument not supplied>"; "%%" gives "%" and the text after it is taken as it stands.
    static QString substituteArguments(const QString& text, const QVariantList& arguments);

    bool isEqual(const NS::Object* other) const override;

    // The platform error's coding (NS::Error), then the arguments: keyed as "arguments", sequentially as
    // one object.
    void encodeWithCoder(NS::Coder& coder) const override;
    bool initWithCoder(NS::Coder& coder) override;

private:
    QVariantList m_arguments;
};

using FWErrorRef = NS::Ref<FWError>;
