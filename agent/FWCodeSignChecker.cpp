#include "FWCodeSignChecker.h"

#include "foundation/DispatchQueue.h"
#include "foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>
#include <mutex>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

NS_DEFINE_CLASS(FWCodeSignChecker, 0)

namespace {

// A signature is small; a larger file is no signature of ours.
constexpr qint64 MaximumSignatureSize = 1 << 20;
const QString ErrorDomain = QStringLiteral("NSPOSIXErrorDomain");

std::mutex g_testingLock;
std::optional<QList<QByteArray>> g_testingCertificates;

template <class T, void (*F)(T*)> struct Deleter {
    void operator()(T* p) const { F(p); }
};
using X509Store = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Cms = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using StoreContext = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;

void addPEM(X509_STORE* store, const QByteArray& pem)
{
    Bio bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, cert);
        X509_free(cert);
    }
}

bool rootsAlone(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && st.st_uid == 0 && !(st.st_mode & 022);
}

// The trusted certificates: the folder and its files must be root's alone, as for the kernel's check.
X509Store trustedStore()
{
    X509Store store(X509_STORE_new());
    {
        std::lock_guard lock(g_testingLock);
        if (g_testingCertificates) {
            for (const QByteArray& pem : *g_testingCertificates)
                addPEM(store.get(), pem);
            return store;
        }
    }
    const QString folder = NS::Paths::resolve(QStringLiteral("/Library/Ferrowall/TrustedCertificates"));
    if (!rootsAlone(folder))
        return store;
    for (const QFileInfo& info : QDir(folder).entryInfoList({QStringLiteral("*.pem")}, QDir::Files)) {
        if (info.isSymLink() || !rootsAlone(info.filePath()) || info.size() > MaximumSignatureSize)
            continue;
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly))
            addPEM(store.get(), file.readAll());
    }
    return store;
}

QString nameText(X509_NAME* name, int nid)
{
    // The last entry of a label wins.
    int index = -1, last = -1;
    while ((index = X509_NAME_get_index_by_NID(name, nid, index)) >= 0)
        last = index;
    if (last < 0)
        return QString();
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, last)));
    if (length < 0)
        return QString();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(utf8), length);
    OPENSSL_free(utf8);
    return text;
}

QString displayString(X509_NAME* name)
{
    const QString organization = nameText(name, NID_organizationName);
    const QString country = nameText(name, NID_countryName);
    if (organization.isNull() || country.isNull())
        return QString();
    return organization + QStringLiteral(", ") + country;
}

QString sha1Hex(X509* cert)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, EVP_sha1(), digest, &length) != 1)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

quint64 certificateTypeOf(X509* signer, X509* root)
{
    static const std::pair<FWCodeSignChecker::CertificateType, const char*> markers[] = {
        {FWCodeSignChecker::Store, "1.2.840.113635.100.6.1.9"},
        {FWCodeSignChecker::DeveloperID, "1.2.840.113635.100.6.1.13"},
        {FWCodeSignChecker::DeveloperID, "1.2.840.113635.100.6.1.14"},
        {FWCodeSignChecker::Developer, "1.2.840.113635.100.6.1.12"},
    };
    for (const auto& [type, oid] : markers) {
        ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
        const bool present = object && X509_get_ext_by_OBJ(signer, object, -1) >= 0;
        ASN1_OBJECT_free(object);
        if (present)
            return type;
    }
    return root && sha1Hex(root) == QStringLiteral("611e5b662c593a08ff58d14ae22452d198df6c60")
               ? FWCodeSignChecker::VendorSoftware
               : FWCodeSignChecker::Other;
}

} // namespace

void FWCodeSignChecker::setTrustedCertificatesForTesting(std::optional<QList<QByteArray>> pems)
{
    std::lock_guard lock(g_testingLock);
    g_testingCertificates = std::move(pems);
}

void FWCodeSignChecker::checkWithCompletionHandler(std::function<void()> handler)
{
    if (m_checkFinished) {
        if (handler)
            handler();
        return;
    }
    if (m_running)
        return;
    m_running = true;
    auto self = std::static_pointer_cast<FWCodeSignChecker>(shared_from_this());
    NS::DispatchQueue::global()->async([self, handler = std::move(handler)] {
        self->_check();
        NS::DispatchQueue::main()->async([self, handler] {
            self->willChangeValueForKey(QStringLiteral("checkFinished"));
            self->m_checkFinished = true;
            self->m_running = false;
            self->didChangeValueForKey(QStringLiteral("checkFinished"));
            if (handler)
                handler();
        });
    });
}

void FWCodeSignChecker::_check()
{
    m_validity = Unknown;
    m_certificateType = NoCertificate;
    m_issuer.clear();
    m_subject.clear();
    m_error = nullptr;

    QFile executable(m_processPath);
    if (m_processPath.isEmpty() || !QFileInfo(m_processPath).isFile() || !executable.open(QIODevice::ReadOnly)) {
        m_error = NS::Error::errorWithDomain(ErrorDomain, ENOENT, {{QStringLiteral("path"), m_processPath}});
        return;
    }
    QFile signatureFile(m_processPath + QStringLiteral(".cms"));
    if (!signatureFile.exists()) {
        m_validity = NotSigned;
        return;
    }
    if (!signatureFile.open(QIODevice::ReadOnly) || signatureFile.size() > MaximumSignatureSize) {
        m_validity = CheckFailed;
        m_error = NS::Error::errorWithDomain(ErrorDomain, EIO, {{QStringLiteral("path"), signatureFile.fileName()}});
        return;
    }
    const QByteArray signature = signatureFile.readAll();
    Bio signatureBio(BIO_new_mem_buf(signature.constData(), int(signature.size())));
    Cms cms(d2i_CMS_bio(signatureBio.get(), nullptr));
    if (!cms) {
        ERR_clear_error();
        m_validity = CheckFailed;
        return;
    }
    // The file is read through the open file, not again by path.
    const QByteArray bytes = executable.readAll();
    const auto content = [&bytes] { return Bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size()))); };

    // First the signature over the bytes, then whether a trusted authority stands behind it.
    X509Store empty(X509_STORE_new());
    const bool intact = CMS_verify(cms.get(), nullptr, empty.get(), content().get(), nullptr,
                                   CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1;
    ERR_clear_error();
    if (!intact) {
        m_validity = SignatureInvalid;
    } else {
        X509Store store = trustedStore();
        const bool trusted = CMS_verify(cms.get(), nullptr, store.get(), content().get(), nullptr, CMS_BINARY) == 1;
        ERR_clear_error();
        m_validity = trusted ? Valid : Unknown;
    }

    // The signing certificate and its chain, as far as the signature and the trusted store give it.
    STACK_OF(X509)* certificates = CMS_get1_certs(cms.get());
    if (!certificates || sk_X509_num(certificates) == 0) {
        sk_X509_pop_free(certificates, X509_free);
        return;
    }
    X509* signer = sk_X509_value(certificates, 0);
    X509* root = sk_X509_value(certificates, sk_X509_num(certificates) - 1);
    X509Store store = trustedStore();
    StoreContext context(X509_STORE_CTX_new());
    STACK_OF(X509)* chain = nullptr;
    if (context && X509_STORE_CTX_init(context.get(), store.get(), signer, certificates) == 1 &&
        X509_verify_cert(context.get()) == 1) {
        chain = X509_STORE_CTX_get1_chain(context.get());
        if (chain && sk_X509_num(chain) > 0)
            root = sk_X509_value(chain, sk_X509_num(chain) - 1);
    }
    ERR_clear_error();
    m_certificateType = certificateTypeOf(signer, root);
    m_issuer = displayString(X509_get_issuer_name(signer));
    m_subject = displayString(X509_get_subject_name(signer));
    sk_X509_pop_free(chain, X509_free);
    sk_X509_pop_free(certificates, X509_free);
}
