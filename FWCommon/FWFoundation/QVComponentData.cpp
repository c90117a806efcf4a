#include "QVComponentData.h"

#include <QMessageAuthenticationCode>
#include <QtEndian>
#include <mutex>

namespace {

std::mutex& secretMutex()
{
    static std::mutex m;
    return m;
}

QByteArray& secretStorage()
{
    static QByteArray secret;
    return secret;
}

} // namespace

QByteArray FWAuthenticationSecret()
{
    std::lock_guard guard(secretMutex());
    return secretStorage();
}

void FWSetAuthenticationSecret(const QByteArray& secret)
{
    std::lock_guard guard(secretMutex());
    secretStorage() = QByteArray(secret.constData(), secret.size()); // a private copy
}

QByteArray FWAuthenticationDigestWithSecret(const QVariantList& components, const QByteArray& secret)
{
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, secret);
    for (const QVariant& component : components) {
        if (component.metaType().id() != QMetaType::QByteArray)
            continue;
        const QByteArray bytes = component.toByteArray();
        char length[4];
        qToBigEndian(quint32(bytes.size()), length);
        mac.addData(length, 4);
        mac.addData(bytes);
    }
    return mac.result();
}

QByteArray FWAuthenticationDigest(const QVariantList& components)
{
    return FWAuthenticationDigestWithSecret(components, FWAuthenticationSecret());
}

std::shared_ptr<QVComponentData> QVComponentData::sharedInstance()
{
    // Never destroyed: connections may still sign messages while the process exits.
    static const auto* instance = new std::shared_ptr<QVComponentData>(std::make_shared<QVComponentData>());
    return *instance;
}

std::optional<QByteArray> QVComponentData::authenticationDataForComponents(const QVariantList& components)
{
    return FWAuthenticationDigest(components);
}

std::optional<bool> QVComponentData::authenticateComponents(const QVariantList& components, const QByteArray& data)
{
    const QByteArray expected = FWAuthenticationDigest(components);
    if (data.size() != expected.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < expected.size(); ++i)
        difference |= static_cast<unsigned char>(expected[i] ^ data[i]);
    return difference == 0;
}
