#pragma once
// Digests of data as lower-case hexadecimal text ("%02x" per byte, no separators).

#include <QByteArray>
#include <QString>

namespace QVDigestExtensions {
QString sha1Digest(const QByteArray& data); // 40 characters
QString md5Digest(const QByteArray& data);  // 32 characters
} // namespace QVDigestExtensions
