#include "QVSUSignature.h"

#include "foundation/Log.h"

#include <QFile>

#include <memory>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct MdFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

QString opensslError()
{
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (!e)
        return QStringLiteral("verification failed");
    char buffer[256];
    ERR_error_string_n(e, buffer, sizeof buffer);
    return QString::fromUtf8(buffer);
}

bool isBase64Character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

} // namespace

bool QVSUVerifyFileSignature(const QString& filePath, const QByteArray& publicKeyPEM, const QString& signatureBase64)
{
    ERR_clear_error();
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(publicKeyPEM.constData(), int(publicKeyPEM.size())));
    std::unique_ptr<EVP_PKEY, KeyFree> key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key) {
        ERR_clear_error();
        NS::logMessage(QStringLiteral("Software Update: Cannot verify digital signature because public key cannot be parsed."));
        return false;
    }

    QByteArray filtered;
    for (char c : signatureBase64.toLatin1())
        if (isBase64Character(c))
            filtered.append(c);
    auto decoded = QByteArray::fromBase64Encoding(filtered, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) {
        NS::logMessage(QStringLiteral("Software Update: Cannot verify digital signature because signature cannot be parsed."));
        return false;
    }

    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        NS::Log("Software Update: Cannot verify digital signature because digest of file cannot be computed: %@", filePath);
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        NS::Log("Software Update: Cannot verify digital signature because an error occurred during verification: %@",
                opensslError());
        return false;
    }
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    for (;;) {
        qint64 n = file.read(chunk.data(), chunk.size());
        if (n < 0) {
            NS::Log("Software Update: Cannot verify digital signature because digest of file cannot be computed: %@", filePath);
            return false;
        }
        if (n == 0)
            break;
        if (EVP_DigestVerifyUpdate(ctx.get(), chunk.constData(), size_t(n)) != 1) {
            NS::Log("Software Update: Cannot verify digital signature because an error occurred during verification: %@",
                    opensslError());
            return false;
        }
    }
    const QByteArray& signature = decoded.decoded;
    int result = EVP_DigestVerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                       size_t(signature.size()));
    if (result == 1)
        return true;
    if (result < 0)
        NS::Log("Software Update: Cannot verify digital signature because an error occurred during verification: %@",
                opensslError());
    ERR_clear_error();
    return false;
}
