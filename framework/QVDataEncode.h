#pragma once
// Base64 with a caller-given alphabet of 64 ASCII characters (the first stands for 0), without padding.
// An empty alphabet means the standard one.

#include <QByteArray>
#include <QString>
#include <optional>

namespace QVDataEncode {

inline const QByteArray StandardBase64Alphabet =
    QByteArrayLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");

// ceil(8n/6) characters; a null string when the alphabet is not 64 ASCII characters.
QString base64EncodeUsingTable(const QByteArray& data, const QByteArray& alphabet = QByteArray());
// nullopt when a character of the text is not in the alphabet (white space, "=" and non-ASCII included) or
// the alphabet is not 64 ASCII characters. Bits that do not fill a byte at the end are dropped.
std::optional<QByteArray> dataWithBase64EncodedString(const QString& text, const QByteArray& alphabet = QByteArray());

} // namespace QVDataEncode
