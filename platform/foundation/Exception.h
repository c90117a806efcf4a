#pragma once
// Named exceptions: what the system raises, with a name, a reason and a user-info dictionary. The names are
// the platform's own texts, because callers and tests compare them.

#include <QString>
#include <QVariantMap>
#include <exception>
#include <string>

namespace NS {

class Exception : public std::exception {
public:
    Exception(QString name, QString reason, QVariantMap userInfo = {});

    const QString& name() const { return m_name; }
    const QString& reason() const { return m_reason; }
    const QVariantMap& userInfo() const { return m_userInfo; }
    const char* what() const noexcept override { return m_what.c_str(); }

    // Raises `name` with `reason` as given. For a printf-style reason use NS::format (Format.h):
    // raise(name, NS::format("%@ ...", x)), or NS::raise(name, "%@ ...", x).
    [[noreturn]] static void raise(const QString& name, const QString& reason, const QVariantMap& userInfo = {});

private:
    QString m_name;
    QString m_reason;
    QVariantMap m_userInfo;
    std::string m_what;
};

// The standard names.
inline const QString GenericException = QStringLiteral("NSGenericException");
inline const QString RangeException = QStringLiteral("NSRangeException");
inline const QString InvalidArgumentException = QStringLiteral("NSInvalidArgumentException");
inline const QString InternalInconsistencyException = QStringLiteral("NSInternalInconsistencyException");
inline const QString MallocException = QStringLiteral("NSMallocException");
inline const QString ObjectInaccessibleException = QStringLiteral("NSObjectInaccessibleException");
inline const QString ObjectNotAvailableException = QStringLiteral("NSObjectNotAvailableException");
inline const QString DestinationInvalidException = QStringLiteral("NSDestinationInvalidException");
inline const QString PortTimeoutException = QStringLiteral("NSPortTimeoutException");
inline const QString InvalidSendPortException = QStringLiteral("NSInvalidSendPortException");
inline const QString InvalidReceivePortException = QStringLiteral("NSInvalidReceivePortException");
inline const QString PortSendException = QStringLiteral("NSPortSendException");
inline const QString PortReceiveException = QStringLiteral("NSPortReceiveException");
inline const QString UndefinedKeyException = QStringLiteral("NSUnknownKeyException");
inline const QString InvalidArchiveOperationException = QStringLiteral("NSInvalidArchiveOperationException");
inline const QString InvalidUnarchiveOperationException = QStringLiteral("NSInvalidUnarchiveOperationException");
inline const QString ArchiverArchiveInconsistencyException = QStringLiteral("NSArchiverArchiveInconsistencyException");
inline const QString CharacterConversionException = QStringLiteral("NSCharacterConversionException");
inline const QString ParseErrorException = QStringLiteral("NSParseErrorException");
inline const QString FileHandleOperationException = QStringLiteral("NSFileHandleOperationException");

} // namespace NS
