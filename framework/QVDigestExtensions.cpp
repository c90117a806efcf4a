#include "QVDigestExtensions.h"

#include <QCryptographicHash>

namespace QVDigestExtensions {

QString sha1Digest(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

QString md5Digest(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

} // namespace QVDigestExtensions
